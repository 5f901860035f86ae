// JSON reading shared by the Baidu client: parsing without exceptions, and filling a record's
// fields from an object the way the client's peers expect (keys matched exactly first, else
// ignoring the case of ASCII letters; unknown keys ignored; missing keys leave fields alone).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace baidupan::conf {

using Json = nlohmann::ordered_json;

// Parses `text` as exactly one JSON value (blanks around it allowed). The error carries the
// parser's message.
platform::Result<Json> ParseJson(std::string_view text);

// Parses the first JSON value of `text`; whatever follows that value is not looked at.
platform::Result<Json> ParseFirstJson(std::string_view text);

// Describes which fields of a record take which keys, then fills them from a JSON value.
// The pointers must outlive the decoder's use.
//
// Example:
//   FieldDecoder fields;
//   fields.String("code", &rec.Code).Int64("errno", &rec.ErrorCode);
//   platform::Error err = fields.DecodeText(body);
class FieldDecoder {
 public:
  FieldDecoder& String(std::string key, std::string* out);
  FieldDecoder& Int64(std::string key, int64_t* out);
  FieldDecoder& Uint64(std::string key, uint64_t* out);
  FieldDecoder& Bool(std::string key, bool* out);

  // Fills the fields from `value`. An object sets the field of each known key in the order of
  // the keys (a JSON null leaves its field alone); a null value sets nothing. A value of the
  // wrong JSON type leaves its field alone: the other keys are still applied and the first such
  // mismatch is returned. Anything but an object or null is an error and sets nothing.
  platform::Error Decode(const Json& value) const;

  // ParseJson followed by Decode; a parse error is returned as it came and sets nothing.
  platform::Error DecodeText(std::string_view text) const;

 private:
  using Target = std::variant<std::string*, int64_t*, uint64_t*, bool*>;
  struct Field {
    std::string key;
    Target target;
  };
  const Field* Find(std::string_view key) const;
  std::vector<Field> fields_;
};

}  // namespace baidupan::conf
