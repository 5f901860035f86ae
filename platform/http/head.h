// The pieces of an HTTP/1.1 message head, read strictly: the engine's remote-control client reads
// reply heads with them and the authorisation listener request heads. Both peers send a head in
// a form that needs no leniency, and leniency is where two readers of the same bytes start to
// disagree (a field one of them ignores, a length each takes differently). The HTTP clients check
// what they are asked to send with the same token test.
//
// Lines are given without their line end.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::http {

// A non-empty run of the characters HTTP allows in method and field names: letters, digits and
// "!#$%&'*+-.^_`|~", in ASCII whatever the locale.
bool IsToken(std::string_view text);

// An origin-form request target: "/" and then no blank, control character or DEL.
bool IsOriginForm(std::string_view target);

struct Field {
  std::string_view name;
  std::string_view value;  // without the blanks and tabs around it
};

// "name: value". Nothing when the name is not a token (a blank before the colon, a folded
// continuation line, no colon at all) or the value holds a control character other than a tab.
std::optional<Field> ReadField(std::string_view line);

struct RequestLine {
  std::string_view method;  // a token
  std::string_view target;  // origin form
  int minor_version = 1;    // of HTTP/1.x
};

// Exactly "METHOD SP TARGET SP HTTP/1.x"; nothing for any other form.
std::optional<RequestLine> ReadRequestLine(std::string_view line);

// The length that the Content-Length fields of one head declare.
class ContentLength {
 public:
  enum class Verdict { kOk, kMalformed, kConflicting };

  // Takes the value of one more Content-Length field: a decimal number of at most 18 digits,
  // equal to any value taken before.
  Verdict Add(std::string_view value);
  // Nothing while no field was taken.
  std::optional<uint64_t> value() const { return value_; }

 private:
  std::optional<uint64_t> value_;
};

}  // namespace platform::http
