/*
 * Parses JSON text into a document and copies chosen members into a record's fields. Parsing feeds
 * the library's events to a builder, which turns a syntax error into an ordinary error value with
 * any quoted input removed. Decoding then walks the object, looks up the field registered for each
 * key and assigns the value if its JSON type fits.
 */
#include "baidupan/conf/json.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "platform/text.h"

namespace baidupan::conf {
namespace {

// The parser's message names the place and kind of the fault, then quotes the bytes it last
// read ("; last read: '...'"), which may be a secret token: that part goes.
std::string WithoutContent(std::string message) {
  const size_t quoted = message.find("; last read: ");
  if (quoted != std::string::npos) message.resize(quoted);
  return message;
}

// Builds the document from the parser's events without the library's exceptions, keeping the
// parser's message when the text is not JSON.
class DomBuilder {
 public:
  explicit DomBuilder(Json& root) : root_(root) {}

  bool null() { return Put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return Put(Json(v)) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return Put(Json(v)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(Json(v)) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) {
    return Put(Json(v)) != nullptr;
  }
  bool string(Json::string_t& v) { return Put(Json(std::move(v))) != nullptr; }
  bool binary(Json::binary_t& v) { return Put(Json::binary(std::move(v))) != nullptr; }
  bool start_object(std::size_t) {
    // The container is attached to its parent before it is filled, and the stack keeps a pointer
    // to the attached one, so its members land directly in the document.
    open_.push_back(Put(Json::object()));
    return true;
  }
  // One key is enough for all depths: Put uses it for the value that follows at once, before a
  // nested object can overwrite it.
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(Put(Json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  // Returning false stops the parser, so the first error is the one kept.
  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) {
    error_ = WithoutContent(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Only the innermost open container grows, so the pointers to the open ones stay valid.
  Json* Put(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  Json& root_;
  std::vector<Json*> open_;
  std::string key_;
  std::string error_;
};

// With `whole` set, anything but blanks after the first value is an error; without it parsing
// stops at the end of that value. On failure the partly built root is discarded.
platform::Result<Json> Parse(std::string_view text, bool whole) {
  Json root;
  DomBuilder builder(root);
  const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, whole);
  if (!ok) {
    return platform::Error::New(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return root;
}

platform::Error Mismatch(const Json& value, std::string_view key, std::string_view want) {
  return platform::Error::New(fmt::format("json: cannot decode {} into field \"{}\" of type {}",
                                          value.type_name(), key, want));
}

// Visitor for one key and its value; the pointer type held by the field selects the overload and
// with it the JSON type required. A mismatch returns before the target is written.
struct Assign {
  const Json& value;
  std::string_view key;

  platform::Error operator()(std::string* out) const {
    if (!value.is_string()) return Mismatch(value, key, "string");
    *out = value.get<std::string>();
    return {};
  }
  platform::Error operator()(int64_t* out) const {
    // The library stores a literal without a minus sign as unsigned and one with it as signed, and
    // is_number_integer is true for both. This branch therefore takes the negative numbers, which
    // always fit.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
      *out = value.get<int64_t>();
      return {};
    }
    // 9223372036854775807 passes, while 9223372036854775808 would turn negative in the cast and is
    // reported as a mismatch. A number such as 5.0 is a float and gets past neither branch.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *out = static_cast<int64_t>(value.get<uint64_t>());
      return {};
    }
    return Mismatch(value, key, "int64");
  }
  platform::Error operator()(uint64_t* out) const {
    // A negative number is stored as signed and so fails here instead of wrapping to a huge value.
    if (!value.is_number_unsigned()) return Mismatch(value, key, "uint64");
    *out = value.get<uint64_t>();
    return {};
  }
  platform::Error operator()(bool* out) const {
    if (!value.is_boolean()) return Mismatch(value, key, "bool");
    *out = value.get<bool>();
    return {};
  }
};

}  // namespace

platform::Result<Json> ParseJson(std::string_view text) { return Parse(text, true); }

platform::Result<Json> ParseFirstJson(std::string_view text) { return Parse(text, false); }

FieldDecoder& FieldDecoder::String(std::string key, std::string* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}
FieldDecoder& FieldDecoder::Int64(std::string key, int64_t* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}
FieldDecoder& FieldDecoder::Uint64(std::string key, uint64_t* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}
FieldDecoder& FieldDecoder::Bool(std::string key, bool* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}

// Two passes, so that an exact name wins even over a field registered earlier that differs only in
// case. Returns nullptr for an unknown key.
const FieldDecoder::Field* FieldDecoder::Find(std::string_view key) const {
  for (const auto& f : fields_) {
    if (f.key == key) return &f;
  }
  for (const auto& f : fields_) {
    if (platform::EqualFoldAscii(f.key, key)) return &f;
  }
  return nullptr;
}

platform::Error FieldDecoder::Decode(const Json& value) const {
  if (value.is_null()) return {};
  if (!value.is_object()) {
    return platform::Error::New(
        fmt::format("json: cannot decode {} into an object", value.type_name()));
  }
  platform::Error first;
  for (const auto& [key, item] : value.items()) {
    const Field* field = Find(key);
    // Skipping null here, before the type check, is what lets a peer send null for a field of any
    // type.
    if (field == nullptr || item.is_null()) continue;
    // The error names the registered key, not the spelling found in the text.
    platform::Error err = std::visit(Assign{item, field->key}, field->target);
    // Keeps going after a mismatch, so a caller that gets an error may still hold a partly filled
    // record.
    if (err && first.ok()) first = err;
  }
  return first;
}

// Since the whole text has to parse first, trailing garbage fails before a single field is
// touched.
platform::Error FieldDecoder::DecodeText(std::string_view text) const {
  auto parsed = ParseJson(text);
  if (!parsed.ok()) return parsed.err;
  return Decode(parsed.value);
}

}  // namespace baidupan::conf
