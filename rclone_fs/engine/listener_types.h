// What the authorisation listener is given and hands over: its limits, a request as it read it,
// the reply to write, and the handler between the two. The listener's pieces (oauth_listener.h,
// listener_connections.h, listener_request.h) share these and nothing else of each other.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace rclone_fs::engine {

struct ListenerLimits {
  size_t max_head = 32 * 1024;  // request line and fields, as a whole
  size_t max_body = 64 * 1024;
  // From the connection's acceptance until its head is whole: a browser on loopback sends it in
  // one packet.
  std::chrono::milliseconds head_deadline{std::chrono::seconds(1)};
  // From the connection's acceptance until its reply is written.
  std::chrono::milliseconds request_deadline{std::chrono::seconds(10)};
  // Connections held at once. When all are taken, the one open longest gives way to a newcomer,
  // whatever it has sent, once it is older than `grace`; while only younger ones are held,
  // newcomers wait in the kernel's queue. Running out of descriptors makes room the same way.
  size_t max_connections = 64;
  // A connection this young is never closed to make room: time for a client that connects and
  // then sends, as this process's own do, to be read.
  std::chrono::milliseconds grace{std::chrono::milliseconds(100)};
  // The kernel's queue of connections not yet accepted: deep enough to hold a crowd while the
  // slots are young, so that a genuine connection waits in it rather than being dropped.
  int listen_backlog = 1024;
  // After a refusal the listener stops writing but reads on, for at most this long and this
  // many bytes, or until the client closes: a connection closed with unread bytes ends in a
  // reset, which may reach the client before the refusal does.
  std::chrono::milliseconds drain_time{std::chrono::milliseconds(500)};
  size_t max_drain = 64 * 1024;
};

struct ListenerRequest {
  std::string method;
  std::string path;  // decoded, without the query
  // The pairs of an urlencoded form body first, then those of the query, each decoded.
  std::multimap<std::string, std::string> params;

  // The first value of `key`, or the empty text.
  std::string Param(const std::string& key) const {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  }
};

struct ListenerReply {
  int status = 200;
  std::string location;  // a "Location" header when not empty
  std::string content_type;
  std::string body;
};

// Called on the serving thread; must not block.
using ListenerHandler = std::function<ListenerReply(const ListenerRequest&)>;

}  // namespace rclone_fs::engine
