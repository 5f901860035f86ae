// One description per version-3 record: every field once, with its column (when stored) and its
// key in the record's JSON form (when shown). The table's Schema and the JSON form are both made
// from it, so that a field cannot be added to one and forgotten in the other.
//
// Columns keep the order of the table, JSON keys the order of the table too; a field that is only
// shown (the user name, looked up on demand) sits where its key goes.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "platform/time.h"

namespace api {

template <typename R>
struct RecordField {
  std::optional<platform::db::Column<R>> column;  // nothing: not stored
  std::string key;                                // the JSON key
  std::function<nlohmann::ordered_json(const R&)> json;
};

namespace detail {

template <typename T>
nlohmann::ordered_json JsonValue(const T& value) {
  if constexpr (std::is_same_v<T, platform::Time>) {
    return platform::FormatRfc3339(value);
  } else {
    return value;
  }
}

template <typename R, typename T>
std::function<nlohmann::ordered_json(const R&)> JsonOf(T R::*member) {
  return [member](const R& r) { return JsonValue(r.*member); };
}

}  // namespace detail

// A stored field: the column named after `field` by the mapper (`type` overrides its declared
// type), shown under `key`.
template <typename R, typename T>
RecordField<R> Stored(std::string field, T R::*member, std::string key, std::string type = {}) {
  return {platform::db::Field(std::move(field), member, std::move(type)), std::move(key),
          detail::JsonOf(member)};
}

// A field that is shown under `key` but has no column.
template <typename R, typename T>
RecordField<R> ShownOnly(T R::*member, std::string key) {
  return {std::nullopt, std::move(key), detail::JsonOf(member)};
}

// Built once (a function-local static) and only read afterwards.
template <typename R>
class RecordTable {
 public:
  // `type_name`: the mapper names the table after it; `id`: the primary key field.
  RecordTable(std::string type_name, std::vector<RecordField<R>> fields, int64_t R::*id)
      : fields_(std::move(fields)), schema_{std::move(type_name), {}, id} {
    for (const RecordField<R>& f : fields_) {
      if (f.column) schema_.columns.push_back(*f.column);
    }
  }

  const platform::db::Schema<R>& Schema() const { return schema_; }

  nlohmann::ordered_json ToJson(const R& record) const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const RecordField<R>& f : fields_) out[f.key] = f.json(record);
    return out;
  }

 private:
  std::vector<RecordField<R>> fields_;
  platform::db::Schema<R> schema_;
};

}  // namespace api
