// The local listener of an authorisation flow: a small HTTP/1.1 server on 127.0.0.1 that takes
// one request per connection and answers it on one serving thread.
//
// Its genuine clients are this process's own (the code hand-over, the callback handler's
// forward, the cancel), each sending a few hundred bytes soon after its connect, while any local
// user may connect too. What holds:
// - A connection whose peer socket belongs to another user is closed at its accept and holds no
//   slot. (When the kernel cannot say whose the peer is, the connection is kept: see Serve.)
// - Every request lives under hard limits (listener_types.h), counted from its connection's
//   acceptance and never renewed: a connection that passes them is answered with an error or
//   dropped.
// - Clients that hold connections open cannot keep a genuine request out: when every slot is
//   taken, or the process is out of descriptors, the connection open longest gives way to a
//   newcomer, whatever it has sent, but never one younger than the grace. While only young ones
//   are held, newcomers wait in the kernel's queue (deep enough for a crowd), so a genuine client
//   is accepted in its turn and read before it could be pushed out.
// - Stop closes every connection at once.
#pragma once

#include <thread>

#include "platform/error.h"
#include "platform/fd.h"
#include "rclone_fs/engine/listener_types.h"

namespace rclone_fs::engine {

class LoopbackPeers;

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
  // `spare` is a descriptor held in reserve, closed to accept when the process has none left.
  void Serve(LoopbackPeers& peers, platform::Fd& spare);

  const ListenerHandler handler_;
  const ListenerLimits limits_;
  platform::Fd listen_fd_;
  platform::Fd wake_fd_;  // an eventfd: Stop's signal to the serving thread
  std::thread thread_;
};

}  // namespace rclone_fs::engine
