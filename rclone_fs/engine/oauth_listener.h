// The local listener of an authorisation flow: a small HTTP/1.1 server on 127.0.0.1 that takes
// one request per connection and answers it on one serving thread.
//
// Its peers are a browser and this process's own hand-over, each sending a few hundred bytes at
// once, while any local user may connect too. So every request lives under hard limits (below),
// counted from its connection's acceptance and never renewed: a connection that passes them is
// answered with an error or dropped. Clients that hold connections open cannot keep a genuine
// request out: a new connection beyond the cap takes the place of an unfinished one. Stop closes
// every connection at once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/fd.h"

namespace rclone_fs::engine {

struct ListenerLimits {
  size_t max_head = 32 * 1024;  // request line and fields, as a whole
  size_t max_body = 64 * 1024;
  // From the connection's acceptance until its head is whole: a browser on loopback sends it in
  // one packet.
  std::chrono::milliseconds head_deadline{std::chrono::seconds(1)};
  // From the connection's acceptance until its reply is written.
  std::chrono::milliseconds request_deadline{std::chrono::seconds(10)};
  // Connections held at once. When all are taken, a new connection is still accepted, and the
  // one open longest without a whole head (else without a whole request, else of all) is closed
  // for it: connections queued in the kernel cannot starve a genuine one either.
  size_t max_connections = 16;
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
  std::string Param(const std::string& key) const;
};

struct ListenerReply {
  int status = 200;
  std::string location;  // a "Location" header when not empty
  std::string content_type;
  std::string body;
};

// Called on the serving thread; must not block.
using ListenerHandler = std::function<ListenerReply(const ListenerRequest&)>;

class LoopbackListener {
 public:
  LoopbackListener(ListenerHandler handler, ListenerLimits limits);
  // Stops.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Binds 127.0.0.1:`port` (plain SO_REUSEADDR: a port another socket listens on stays refused)
  // and serves on a thread of its own. Call once.
  platform::Error Start(int port);
  // Closes the listening socket and every connection, and waits for the serving thread. A reply
  // already handed to the kernel still reaches its client.
  void Stop();

 private:
  void Serve();

  const ListenerHandler handler_;
  const ListenerLimits limits_;
  platform::Fd listen_fd_;
  platform::Fd wake_fd_;  // an eventfd: Stop's signal to the serving thread
  std::thread thread_;
};

}  // namespace rclone_fs::engine
