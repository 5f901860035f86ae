/*
 * Takes each held connection from reading its request to writing one reply, then closes it or,
 * after a refusal, drains it first. A round starts with AppendPollFds; the caller polls and hands
 * the results to Serve, which pairs them with connections by index, so none may be removed in
 * between. Read and Write only mark a connection as done, and Serve or Add removes it afterwards,
 * which keeps references and indices valid while they are in use. Connections stay in order of
 * acceptance, and GiveWay relies on that to find the oldest at the front.
 */
#include "rclone_fs/engine/listener_connections.h"

#include <fmt/core.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "rclone_fs/engine/listener_request.h"

namespace rclone_fs::engine {
namespace {

// A status outside the table still yields a well-formed status line, with "Unknown" as its text.
const char* Reason(int status) {
  static constexpr std::pair<int, const char*> kReasons[] = {
      {200, "OK"},
      {307, "Temporary Redirect"},
      {400, "Bad Request"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {413, "Payload Too Large"},
      {431, "Request Header Fields Too Large"},
      {501, "Not Implemented"},
  };
  for (const auto& [code, text] : kReasons) {
    if (code == status) return text;
  }
  return "Unknown";
}

// Content-Length counts the bytes of the body, and "Connection: close" tells the client that no
// second request is read here.
std::string Serialise(const ListenerReply& r) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, Reason(r.status));
  if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
  if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", r.body.size());
  return out + r.body;
}

ListenerReply Refusal(int status) {
  return {status, "", "text/plain; charset=utf-8", Reason(status)};
}

}  // namespace

struct ListenerConnections::Conn {
  enum class Phase { kReading, kWriting, kDraining, kDone };

  Conn(platform::Fd socket, Clock::time_point now, const ListenerLimits& limits)
      : fd(std::move(socket)), accepted(now), reader(limits.max_head, limits.max_body) {}

  // True also once the request is refused, since the reader has then left the head for good.
  bool HeadWhole() const { return reader.state() != RequestReader::State::kHead; }

  platform::Fd fd;
  Clock::time_point accepted;
  RequestReader reader;
  Phase phase = Phase::kReading;
  // The part of the reply not yet sent; Write cuts off the front what the kernel took.
  std::string out;
  // Tells Finish to drain rather than close at once.
  bool refused = false;
  Clock::time_point drain_end;
  size_t drained = 0;
};

ListenerConnections::ListenerConnections(const ListenerLimits& limits,
                                         const ListenerHandler& handler)
    : limits_(limits), handler_(handler) {}

ListenerConnections::~ListenerConnections() = default;

void ListenerConnections::AppendPollFds(std::vector<pollfd>& fds) const {
  for (const Conn& c : conns_) {
    const bool writing = c.phase == Conn::Phase::kWriting;
    fds.push_back({c.fd.get(), static_cast<short>(writing ? POLLOUT : POLLIN), 0});
  }
}

// Counted from the connection's acceptance (from its refusal while it drains), never moved.
ListenerConnections::Clock::time_point ListenerConnections::Deadline(const Conn& c) const {
  if (c.phase == Conn::Phase::kDraining) return c.drain_end;
  // With the default limits, a connection accepted at 0 s must have its whole head in by 1 s and
  // its reply out by 10 s. The smaller of the two applies here, so a head deadline set longer than
  // the request deadline has no effect.
  if (c.phase == Conn::Phase::kReading && !c.HeadWhole()) {
    return c.accepted + std::min(limits_.head_deadline, limits_.request_deadline);
  }
  return c.accepted + limits_.request_deadline;
}

ListenerConnections::Clock::time_point ListenerConnections::NextDeadline() const {
  auto next = Clock::time_point::max();
  for (const Conn& c : conns_) next = std::min(next, Deadline(c));
  return next;
}

void ListenerConnections::Serve(std::span<const pollfd> polled, Clock::time_point now) {
  // Bounded by both sizes, so a connection without a poll entry is left for the next round.
  for (size_t i = 0; i < conns_.size() && i < polled.size(); ++i) {
    const short revents = polled[i].revents;
    Conn& c = conns_[i];
    if (revents & POLLNVAL) {
      c.phase = Conn::Phase::kDone;
    } else if (c.phase == Conn::Phase::kWriting && (revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Errors and hang-ups go through send or recv as well, whose result then decides the phase.
      Write(c, now);
    } else if (c.phase != Conn::Phase::kWriting && (revents & (POLLIN | POLLERR | POLLHUP))) {
      Read(c, now);
    }
  }
  // Erased only after the loop, as an earlier removal would shift later connections away from
  // their poll entries. A connection past its deadline goes even if it made progress just now.
  std::erase_if(conns_,
                [&](const Conn& c) { return c.phase == Conn::Phase::kDone || now >= Deadline(c); });
}

bool ListenerConnections::Full() const { return conns_.size() >= limits_.max_connections; }

// The connections are kept in the order of their acceptance: the first is the one open longest.
ListenerConnections::Clock::time_point ListenerConnections::GiveWayAt() const {
  return conns_.empty() ? Clock::time_point::max() : conns_.front().accepted + limits_.grace;
}

bool ListenerConnections::GiveWay(Clock::time_point now) {
  // With a grace of 100 ms, a connection accepted at 0 ms stays at 99 ms and may be closed from
  // 100 ms on.
  if (conns_.empty() || now < GiveWayAt()) return false;
  conns_.erase(conns_.begin());
  return true;
}

void ListenerConnections::Add(platform::Fd fd, Clock::time_point now) {
  // Only a limit of zero is handled here; for other limits the caller asks Full and makes room
  // before adding.
  if (limits_.max_connections == 0) return;
  conns_.emplace_back(std::move(fd), now, limits_);
  // A browser's request is usually there already.
  Read(conns_.back(), now);
  if (conns_.back().phase == Conn::Phase::kDone) conns_.pop_back();
}

void ListenerConnections::Read(Conn& c, Clock::time_point now) {
  char chunk[8192];
  // One recv per call, so a busy client cannot hold up the others; poll reports the connection
  // again while bytes remain.
  ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
  if (n <= 0) {
    // Zero means that the client has ended its sending. EAGAIN and EINTR leave the phase as it is,
    // and the next poll tries again.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) c.phase = Conn::Phase::kDone;
    return;
  }
  if (c.phase == Conn::Phase::kDraining) {
    c.drained += static_cast<size_t>(n);
    if (c.drained >= limits_.max_drain) c.phase = Conn::Phase::kDone;
    return;
  }
  const auto state = c.reader.Feed(std::string_view(chunk, static_cast<size_t>(n)));
  if (state == RequestReader::State::kComplete) {
    c.out = Serialise(handler_(c.reader.Request()));
  } else if (state == RequestReader::State::kRefused) {
    c.out = Serialise(Refusal(c.reader.refusal()));
    c.refused = true;
  } else {
    return;
  }
  c.phase = Conn::Phase::kWriting;
  // Written at once, before any Stop is seen: it is small, and the kernel takes it whole.
  Write(c, now);
}

void ListenerConnections::Write(Conn& c, Clock::time_point now) {
  ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
  // After a partial send the rest stays in `out` and the phase stays kWriting, so poll waits for
  // POLLOUT.
  if (n > 0) c.out.erase(0, static_cast<size_t>(n));
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    c.phase = Conn::Phase::kDone;
  } else if (c.out.empty()) {
    Finish(c, now);
  }
}

// A served connection closes once its reply is out. A refused one may still be sending: it is
// half-closed and drained, since a close with unread bytes would reset it before its client
// reads the refusal.
void ListenerConnections::Finish(Conn& c, Clock::time_point now) {
  if (!c.refused || ::shutdown(c.fd.get(), SHUT_WR) != 0) {
    c.phase = Conn::Phase::kDone;
    return;
  }
  c.phase = Conn::Phase::kDraining;
  // Fixed once: a refusal written at 3 s with a drain time of 500 ms ends at 3.5 s, however much
  // still arrives.
  c.drain_end = now + limits_.drain_time;
}

}  // namespace rclone_fs::engine
