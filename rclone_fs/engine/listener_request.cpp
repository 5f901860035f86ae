/*
 * Splits the arriving bytes into head lines, gathers what the fields say about the body, then
 * collects exactly that many body bytes. Feed drives TakeLine for each whole line, and the blank
 * line leads to EndHead, which picks the next state. Request decodes the stored text and is meant
 * for a complete request.
 */
#include "rclone_fs/engine/listener_request.h"

#include "platform/http/form.h"
#include "platform/text.h"

namespace rclone_fs::engine {

RequestReader::State RequestReader::Feed(std::string_view bytes) {
  while (state_ == State::kHead && !bytes.empty()) {
    const size_t eol = bytes.find('\n');
    const size_t take = eol == std::string_view::npos ? bytes.size() : eol + 1;
    // Checked before the bytes are stored, so a line without an end cannot grow past the limit.
    // With 60 of 64 bytes used, 4 more fit and 5 are refused; the subtraction cannot wrap, as the
    // count never passes the limit.
    if (take > max_head_ - head_bytes_) {
      Refuse(431);
      break;
    }
    head_bytes_ += take;
    line_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (eol == std::string_view::npos) break;
    std::string_view line(line_);
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    TakeLine(line);
    line_.clear();
  }
  if (state_ == State::kBody) {
    // Takes only what the body still lacks; anything beyond it is dropped.
    body_.append(bytes.substr(0, static_cast<size_t>(body_length_ - body_.size())));
    if (body_.size() == body_length_) state_ = State::kComplete;
  }
  return state_;
}

// One line of the head without its line end: the request line, a field, or the blank line that
// ends the head.
void RequestReader::TakeLine(std::string_view line) {
  if (!request_line_seen_) {
    request_line_seen_ = true;
    auto request = platform::http::ReadRequestLine(line);
    if (!request) return Refuse(400);
    method_ = request->method;
    target_ = request->target;
    return;
  }
  if (line.empty()) return EndHead();
  auto field = platform::http::ReadField(line);
  if (!field) return Refuse(400);
  if (platform::EqualFoldAscii(field->name, "Transfer-Encoding")) transfer_coding_ = true;
  if (platform::EqualFoldAscii(field->name, "Content-Type") && content_type_.empty()) {
    content_type_ = field->value;
  }
  if (platform::EqualFoldAscii(field->name, "Content-Length") &&
      content_length_.Add(field->value) != platform::http::ContentLength::Verdict::kOk) {
    Refuse(400);
  }
}

void RequestReader::EndHead() {
  // Judged at the end of the head, so a malformed field anywhere in it gives 400 first.
  if (transfer_coding_) return Refuse(501);
  body_length_ = content_length_.value().value_or(0);
  if (body_length_ > max_body_) return Refuse(413);
  state_ = body_length_ == 0 ? State::kComplete : State::kBody;
}

ListenerRequest RequestReader::Request() const {
  ListenerRequest req;
  req.method = method_;
  const size_t q = target_.find('?');
  // Cut at the question mark before decoding, so an escaped one stays part of the path.
  req.path = platform::http::PathUnescape(std::string_view(target_).substr(0, q));
  const std::string_view type = std::string_view(content_type_).substr(0, content_type_.find(';'));
  if (platform::EqualFoldAscii(platform::Trim(type, " \t"), "application/x-www-form-urlencoded")) {
    // Inserted before the query's pairs: a multimap keeps equal keys in order of insertion, so the
    // form's value comes first.
    for (auto& pair : platform::http::DecodeForm(body_)) req.params.insert(std::move(pair));
  }
  if (q != std::string::npos) {
    for (auto& pair : platform::http::DecodeForm(std::string_view(target_).substr(q + 1))) {
      req.params.insert(std::move(pair));
    }
  }
  return req;
}

}  // namespace rclone_fs::engine
