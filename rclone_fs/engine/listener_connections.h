// The connections that the authorisation listener holds, each reading its request, writing its
// reply or, after a refusal, reading and dropping what its client still sends. Used by the
// listener's serving thread alone.
#pragma once

#include <poll.h>

#include <chrono>
#include <span>
#include <vector>

#include "platform/fd.h"
#include "rclone_fs/engine/listener_types.h"

namespace rclone_fs::engine {

class ListenerConnections {
 public:
  using Clock = std::chrono::steady_clock;

  // Both must outlive this.
  ListenerConnections(const ListenerLimits& limits, const ListenerHandler& handler);
  ~ListenerConnections();
  ListenerConnections(const ListenerConnections&) = delete;
  ListenerConnections& operator=(const ListenerConnections&) = delete;

  // Appends what poll is to wait for on each connection, in their order.
  void AppendPollFds(std::vector<pollfd>& fds) const;
  // The earliest deadline of a connection; Clock::time_point::max() with none.
  Clock::time_point NextDeadline() const;
  // Serves what poll found on the connections (`polled` in the order of AppendPollFds), then
  // closes those that are done or past their deadline.
  void Serve(std::span<const pollfd> polled, Clock::time_point now);

  bool empty() const { return conns_.empty(); }
  // Whether every slot is taken.
  bool Full() const;
  // When the connection open longest passes the grace and may give way to a newcomer (it may
  // already have); Clock::time_point::max() with none held.
  Clock::time_point GiveWayAt() const;
  // Closes the connection open longest, whatever it has sent, if it is past the grace: false
  // when none is. How much a holder has sent earns it nothing, and a young connection (a client
  // between its connect and its request) is never pushed out.
  bool GiveWay(Clock::time_point now);
  // Takes a newly accepted connection (nonblocking) and reads what it has sent already.
  void Add(platform::Fd fd, Clock::time_point now);

 private:
  struct Conn;

  void Read(Conn& c, Clock::time_point now);
  void Write(Conn& c, Clock::time_point now);
  void Finish(Conn& c, Clock::time_point now);
  Clock::time_point Deadline(const Conn& c) const;

  const ListenerLimits& limits_;
  const ListenerHandler& handler_;
  std::vector<Conn> conns_;
};

}  // namespace rclone_fs::engine
