#include "rclone_fs/engine/oauth_listener.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "rclone_fs/engine/listener_connections.h"

namespace rclone_fs::engine {

using platform::Error;

std::string ListenerRequest::Param(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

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
      ::listen(fd.get(), 64) != 0) {
    return Error::FromErrno(fmt::format("cannot listen on 127.0.0.1:{}", port), errno);
  }
  platform::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return Error::FromErrno("cannot open the authorisation listener", errno);
  listen_fd_ = std::move(fd);
  wake_fd_ = std::move(wake);
  thread_ = std::thread([this] { Serve(); });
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

void LoopbackListener::Serve() {
  using Clock = ListenerConnections::Clock;
  ListenerConnections conns(limits_, handler_);
  // After the system refused a connection (out of descriptors, say): a pause rather than a spin.
  auto accept_pause_end = Clock::time_point::min();
  for (;;) {
    auto now = Clock::now();
    const bool accepting = now >= accept_pause_end;
    std::vector<pollfd> fds = {{wake_fd_.get(), POLLIN, 0},
                               {listen_fd_.get(), static_cast<short>(accepting ? POLLIN : 0), 0}};
    conns.AppendPollFds(fds);
    const auto next =
        std::min(conns.NextDeadline(), accepting ? Clock::time_point::max() : accept_pause_end);
    int wait_ms = -1;
    if (next != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;  // stopped: the connections close with `conns`
    now = Clock::now();
    conns.Serve(std::span(fds).subspan(2), now);
    // One connection a turn, taken even when every slot is held: the kernel's queue cannot fill
    // up ahead of a genuine client, and the connections held are read between two accepts, so a
    // request that has arrived is answered before newer connections can push it out.
    if (!(fds[1].revents & POLLIN)) continue;
    conns.MakeRoom();
    platform::Fd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd) {
      conns.Add(std::move(fd), now);
    } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
      accept_pause_end = now + std::chrono::milliseconds(50);
    }
  }
}

}  // namespace rclone_fs::engine
