// Whose is the other end of a connection accepted on the loopback listener. On loopback the peer
// socket is a socket of this machine, and the kernel knows who opened it: it is asked for that
// one socket by its address pair, which costs one round trip however many sockets exist.
#pragma once

#include <cstdint>

#include "platform/fd.h"

namespace rclone_fs::engine {

class LoopbackPeers {
 public:
  enum class Owner {
    kThisUser,   // opened under this process's effective user id
    kOtherUser,  // opened under another user id
    kGone,       // no process holds the peer socket any more: nobody reads a reply
    kUnknown,    // the kernel did not say
  };

  // Opens the query socket; when that fails, every owner is kUnknown.
  LoopbackPeers();

  // The owner of the peer of `connection`, an accepted IPv4 TCP socket. Never blocks.
  Owner OwnerOf(int connection);

 private:
  platform::Fd diag_;
  uint32_t sequence_ = 0;
};

}  // namespace rclone_fs::engine
