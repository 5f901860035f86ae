#include "rclone_fs/engine/listener_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rclone_fs::engine {

LoopbackPeers::LoopbackPeers()
    : diag_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG)) {}

LoopbackPeers::Owner LoopbackPeers::OwnerOf(int connection) {
  if (!diag_) return Owner::kUnknown;
  sockaddr_in ours{}, theirs{};
  socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
      ::getpeername(connection, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0 ||
      ours.sin_family != AF_INET || theirs.sin_family != AF_INET) {
    return Owner::kUnknown;
  }
  // The peer socket is the one whose own address is our peer's and whose peer is us. No cookie:
  // the socket is named by its addresses alone.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = ++sequence_;
  query.req.sdiag_family = AF_INET;
  query.req.sdiag_protocol = IPPROTO_TCP;
  query.req.idiag_states = ~0u;
  query.req.id.idiag_sport = theirs.sin_port;
  query.req.id.idiag_dport = ours.sin_port;
  query.req.id.idiag_src[0] = theirs.sin_addr.s_addr;
  query.req.id.idiag_dst[0] = ours.sin_addr.s_addr;
  query.req.id.idiag_cookie[0] = query.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag_.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
    return Owner::kUnknown;
  }
  // The kernel answers within the send: the reply is queued by now. Answers to earlier queries
  // that were never read (none should be) are passed over by their sequence number.
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(diag_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return Owner::kUnknown;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != sequence_) continue;
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // A socket closed by every process has no file left, and the kernel then gives root as
        // its owner, whoever opened it.
        if (found->idiag_inode == 0) return Owner::kGone;
        return found->idiag_uid == ::geteuid() ? Owner::kThisUser : Owner::kOtherUser;
      }
      // An error (no such socket, or no answer for TCP at all) or anything else.
      return Owner::kUnknown;
    }
  }
}

}  // namespace rclone_fs::engine
