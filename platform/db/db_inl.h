// Template definitions of platform/db/db.h; included at its end only.
#pragma once

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

namespace platform::db {
namespace detail {

template <typename T>
struct IsDuration : std::false_type {};
template <typename Rep, typename Period>
struct IsDuration<std::chrono::duration<Rep, Period>> : std::true_type {};

// Depends on T, so the static_assert in KindOf fires only when a field of an unmapped type is
// instantiated; a plain false could reject the template itself.
template <typename T>
inline constexpr bool kAlwaysFalse = false;

// The declared column type and the read affinity of a field kind.
template <typename T>
constexpr std::pair<const char*, Affinity> KindOf() {
  // Tested before the integral branch because bool is an integral type too and would otherwise be
  // declared "integer".
  if constexpr (std::is_same_v<T, bool>) {
    return {"numeric", Affinity::kInteger};
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T> || IsDuration<T>::value) {
    return {"integer", Affinity::kInteger};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {"real", Affinity::kReal};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {"text", Affinity::kText};
  } else if constexpr (std::is_same_v<T, Time>) {
    return {"datetime", Affinity::kText};
  } else {
    static_assert(kAlwaysFalse<T>, "no column mapping for this field type");
  }
}

template <typename T>
Value ToValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return int64_t{v ? 1 : 0};
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return static_cast<int64_t>(v);
  } else if constexpr (IsDuration<T>::value) {
    // The count is in the field's own period: 300 s in a nanoseconds field is stored as
    // 300000000000. Changing such a field to milliseconds would make rows already stored read a
    // million times too long.
    return static_cast<int64_t>(v.count());
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else {
    return FormatSqlite(v);
  }
}

template <typename T>
void FromValue(const Value& v, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = AsInt64(v) != 0;
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    out = static_cast<T>(AsInt64(v));
  } else if constexpr (IsDuration<T>::value) {
    out = T(static_cast<typename T::rep>(AsInt64(v)));
  } else if constexpr (std::is_floating_point_v<T>) {
    out = static_cast<T>(AsDouble(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = AsText(v);
  } else {
    out = AsTime(v);
  }
}

}  // namespace detail

template <typename R, typename T>
Column<R> Field(std::string field, T R::*member, std::string type, std::string column) {
  constexpr auto kind = detail::KindOf<T>();
  Column<R> c;
  // SnakeCase needs the field's name, so this runs before `field` is moved from.
  c.column = column.empty() ? SnakeCase(field) : std::move(column);
  c.field = std::move(field);
  c.type = type.empty() ? std::string(kind.first) : std::move(type);
  c.get = [member](const R& r) -> Value { return detail::ToValue(r.*member); };
  c.set = [member](R& r, const Value& v) { detail::FromValue(v, r.*member); };
  c.affinity = kind.second;
  return c;
}

template <typename R, typename S, typename T>
Column<R> EmbeddedField(std::string field, S R::*embedded, T S::*member, std::string type,
                        std::string column) {
  // Builds the column as if S were the record, then wraps its accessors so that they first step
  // from R to its embedded S; the naming, type and affinity rules stay in Field alone.
  Column<S> inner = Field(std::move(field), member, std::move(type), std::move(column));
  Column<R> c;
  c.field = std::move(inner.field);
  c.column = std::move(inner.column);
  c.type = std::move(inner.type);
  c.affinity = inner.affinity;
  c.get = [embedded, get = std::move(inner.get)](const R& r) { return get(r.*embedded); };
  c.set = [embedded, set = std::move(inner.set)](R& r, const Value& v) { set(r.*embedded, v); };
  return c;
}

template <typename R>
detail::TableDesc DbHandle::Describe(const Schema<R>& schema) const {
  detail::TableDesc desc;
  desc.table = TableOf(schema.type_name);
  desc.columns.reserve(schema.columns.size());
  for (const Column<R>& c : schema.columns) {
    // The size before the push is the index this column gets, so an "id" listed first gives key 0.
    // The match is on the column name, not on Schema::id.
    if (c.column == "id") desc.key = static_cast<int>(desc.columns.size());
    // Name and type are views into the schema's strings, so `desc` is valid only while the schema
    // lives unchanged.
    desc.columns.push_back({c.column, c.type, c.affinity});
  }
  return desc;
}

template <typename R>
void DbHandle::Fill(const Schema<R>& schema, const detail::Rows& rows, size_t i, R& record) {
  const Row& row = rows.rows[i];
  for (size_t c = 0; c < schema.columns.size(); ++c) {
    // A column the result lacked is skipped and its field keeps the default; one that is present
    // but NULL does go through `set` and becomes 0, an empty text or the zero time.
    if (rows.present[c] && schema.columns[c].set) schema.columns[c].set(record, row[c]);
  }
}

template <typename R>
Error DbHandle::AutoMigrate(const Schema<R>& schema) {
  return MigrateTable(Describe(schema));
}

template <typename R>
Result<std::vector<R>> DbHandle::Find(const Schema<R>& schema) {
  Result<detail::Rows> rows = SelectRows(Describe(schema), {}, {}, false);
  if (rows.err) return rows.err;
  std::vector<R> records(rows.value.rows.size());
  for (size_t i = 0; i < records.size(); ++i) Fill(schema, rows.value, i, records[i]);
  return records;
}

template <typename R>
Result<R> DbHandle::First(const Schema<R>& schema, std::string_view where,
                          std::vector<Value> args) {
  Result<detail::Rows> rows = SelectRows(Describe(schema), where, args, true);
  if (rows.err) return rows.err;
  R record{};
  // Index 0 relies on SelectRows, called with `first` set, giving an empty result as an error,
  // which has returned above.
  Fill(schema, rows.value, 0, record);
  return record;
}

template <typename R>
Error DbHandle::DeleteAll(const Schema<R>& schema) {
  return DeleteRows(Describe(schema));
}

template <typename R>
Error DbHandle::Create(const Schema<R>& schema, R& record) {
  detail::TableDesc desc = Describe(schema);
  Row values;
  values.reserve(schema.columns.size());
  for (const Column<R>& c : schema.columns) values.push_back(c.get ? c.get(record) : Value{});
  // With an id of 0 but no column "id" there is no key to leave out: the record is inserted as it
  // is and its id stays 0.
  const bool auto_key = schema.id != nullptr && record.*schema.id == 0 && desc.key >= 0;
  Result<int64_t> id = InsertRow(desc, values, auto_key);
  if (id.err) return id.err;
  if (auto_key) record.*schema.id = id.value;
  return {};
}

template <typename R>
Error DbHandle::Save(const Schema<R>& schema, R& record) {
  if (schema.id == nullptr || record.*schema.id == 0) return Create(schema, record);
  detail::TableDesc desc = Describe(schema);
  if (desc.key < 0) return Create(schema, record);
  Row values;
  values.reserve(schema.columns.size());
  for (const Column<R>& c : schema.columns) values.push_back(c.get ? c.get(record) : Value{});
  // The key must be the id tested above, whatever the column's getter gave, since UpdateRow picks
  // its row by values[key].
  values[desc.key] = record.*schema.id;
  Result<int64_t> changed = UpdateRow(desc, values);
  if (changed.err) return changed.err;
  // SQLite counts each row the condition matched, even when the new values equal the old ones, so
  // 0 means that no row had this id.
  if (changed.value > 0) return {};
  return InsertRow(desc, values, false).err;
}

}  // namespace platform::db
