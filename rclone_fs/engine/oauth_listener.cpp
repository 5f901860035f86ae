#include "rclone_fs/engine/oauth_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "rclone_fs/engine/listener_connections.h"
#include "rclone_fs/engine/listener_peer.h"

namespace rclone_fs::engine {

using platform::Error;

namespace {

// A descriptor kept in reserve: closed to accept one connection when the process has none left.
platform::Fd OpenSpare() { return platform::Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

platform::Fd Accept(int listen_fd) {
  return platform::Fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

}  // namespace

LoopbackListener::LoopbackListener(ListenerHandler handler, ListenerLimits limits)
    : handler_(std::move(handler)), limits_(limits) {}

LoopbackListener::~LoopbackListener() { Stop(); }

Error LoopbackListener::Start(int port) {
  platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return Error::FromErrno("cannot open the authorisation listener", errno);
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), limits_.listen_backlog) != 0) {
    return Error::FromErrno(fmt::format("cannot listen on 127.0.0.1:{}", port), errno);
  }
  platform::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return Error::FromErrno("cannot open the authorisation listener", errno);
  listen_fd_ = std::move(fd);
  wake_fd_ = std::move(wake);
  // Opened here, so that the serving thread needs no descriptor beyond those it accepts.
  thread_ = std::thread([this, peers = LoopbackPeers(), spare = OpenSpare()]() mutable {
    Serve(peers, spare);
  });
  return {};
}

void LoopbackListener::Stop() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  (void)!::write(wake_fd_.get(), &one, sizeof one);
  thread_.join();
  listen_fd_.reset();
  wake_fd_.reset();
}

void LoopbackListener::Serve(LoopbackPeers& peers, platform::Fd& spare) {
  using Clock = ListenerConnections::Clock;
  ListenerConnections conns(limits_, handler_);
  // Set when an accept failed for want of descriptors while a held connection could give way
  // later: until one can, newcomers wait in the kernel's queue as when every slot is taken.
  bool short_of_descriptors = false;
  // After the system refused a connection with nothing of ours to close: a pause, not a spin.
  auto accept_pause_end = Clock::time_point::min();
  for (;;) {
    auto now = Clock::now();
    const bool full = conns.Full() || (short_of_descriptors && !conns.empty());
    // With every slot taken a newcomer is accepted once a held connection may give way to it.
    const auto room_at = std::max(full ? conns.GiveWayAt() : now, accept_pause_end);
    const bool accepting = now >= room_at;
    std::vector<pollfd> fds = {{wake_fd_.get(), POLLIN, 0},
                               {listen_fd_.get(), static_cast<short>(accepting ? POLLIN : 0), 0}};
    conns.AppendPollFds(fds);
    const auto next = std::min(conns.NextDeadline(), accepting ? Clock::time_point::max() : room_at);
    int wait_ms = -1;
    if (next != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;  // stopped: the connections close with `conns`
    now = Clock::now();
    conns.Serve(std::span(fds).subspan(2), now);
    // One connection a turn: the connections held are read between two accepts, so a request
    // that has arrived is answered before newer connections could take its place.
    if (!(fds[1].revents & POLLIN)) continue;
    bool room_needed = conns.Full();
    platform::Fd fd = Accept(listen_fd_.get());
    if (fd) {
      short_of_descriptors = false;
    } else if (errno == EMFILE || errno == ENFILE) {
      // Out of descriptors: room is made as when every slot is taken. The spare lets the
      // newcomer in first, so that no connection gives way to a stranger's.
      if (conns.empty()) {
        accept_pause_end = now + std::chrono::milliseconds(50);  // the descriptors are not ours
      } else if (now < conns.GiveWayAt()) {
        short_of_descriptors = true;  // only young connections held: wait for the oldest
      } else if (spare) {
        spare.reset();
        fd = Accept(listen_fd_.get());
        room_needed = true;
      } else if (conns.GiveWay(now)) {
        fd = Accept(listen_fd_.get());
        room_needed = false;  // made already
      }
    } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
      accept_pause_end = now + std::chrono::milliseconds(50);
    }
    // A peer socket that the kernel names as another user's, or as held by no process, is
    // turned away. When the kernel cannot say (no diagnostic support, a filtered netlink, no
    // such socket), the connection is kept under the same limits as any other: closing what
    // cannot be placed would shut this process's own clients out on such a system, while a kept
    // stranger holds a slot only until it gives way.
    const auto owner = fd ? peers.OwnerOf(fd.get()) : LoopbackPeers::Owner::kUnknown;
    if (fd && (owner == LoopbackPeers::Owner::kThisUser ||
               owner == LoopbackPeers::Owner::kUnknown)) {
      if (room_needed) conns.GiveWay(now);
      conns.Add(std::move(fd), now);
    }
    fd.reset();
    if (!spare) spare = OpenSpare();
  }
}

}  // namespace rclone_fs::engine
