/*
 * Finds the device's outbound IPv4 address by connecting a UDP socket towards the probe address
 * and asking the system which local address it chose. Each failure along the way collapses into
 * one error text.
 */
#include "baidupan/command/command.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/settings.h"

namespace baidupan::command {
namespace {

platform::Error IpFail() { return platform::Error::New("IP Acquisition fail"); }

// The local address of a UDP socket connected to `probe`, as "address:port".
bool LocalAddressTowards(const std::string& probe, std::string* local) {
  const size_t colon = probe.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = probe.substr(0, colon);
  const std::string port = probe.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // never a name lookup
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // From here `ok` carries the first failure through the remaining steps without an early return,
  // so the address list and the socket are released on each path.
  bool ok = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  char text[INET_ADDRSTRLEN] = {};
  ok = ok && ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) != nullptr;
  if (fd >= 0) ::close(fd);
  if (ok) *local = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
  return ok;
}

}  // namespace

platform::Result<std::string> GetIp() {
  std::string local;
  if (!LocalAddressTowards(platform::settings::IpProbeAddress(), &local)) return IpFail();
  return local.substr(0, local.find(':'));
}

}  // namespace baidupan::command
