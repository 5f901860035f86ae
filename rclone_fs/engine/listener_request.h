// The reading of one request on a connection of the authorisation listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/head.h"
#include "rclone_fs/engine/listener_types.h"

namespace rclone_fs::engine {

// Reads a request as its bytes arrive, looking at each byte once however it is split: the head
// line by line, then the body that its Content-Length declares. No transfer coding is taken.
class RequestReader {
 public:
  enum class State { kHead, kBody, kComplete, kRefused };

  // The head, request line to blank line, holds at most `max_head` bytes; the body `max_body`.
  RequestReader(size_t max_head, size_t max_body) : max_head_(max_head), max_body_(max_body) {}

  // Takes the next bytes the client sent. Bytes past a complete or refused request are ignored.
  State Feed(std::string_view bytes);
  State state() const { return state_; }
  // When refused, the status to answer with: 400 for a malformed head, 413 for a body past its
  // limit, 431 for a head past its limit, 501 for a transfer coding.
  int refusal() const { return refusal_; }
  // When complete, the request with its path and parameters decoded.
  ListenerRequest Request() const;

 private:
  void TakeLine(std::string_view line);
  void EndHead();
  void Refuse(int status) {
    state_ = State::kRefused;
    refusal_ = status;
  }

  size_t max_head_, max_body_;
  State state_ = State::kHead;
  int refusal_ = 0;
  size_t head_bytes_ = 0;
  std::string line_;  // the head's line being received
  bool request_line_seen_ = false;
  std::string method_, target_, content_type_;
  bool transfer_coding_ = false;
  platform::http::ContentLength content_length_;
  uint64_t body_length_ = 0;
  std::string body_;
};

}  // namespace rclone_fs::engine
