// The record mapper over SQLite. A record type describes itself once (table, columns, primary
// key) through a `Schema`; `DbHandle` maps it onto tables with a naming strategy and reports
// statements on standard output: every failed statement (a lookup that finds no row included)
// and every statement slower than 200 ms. Reports show the SQL with "?" placeholders, never the
// bound values (rows carry passwords and keys).
//
// Only identifiers from a Schema and the caller's fixed condition texts go into SQL; values are
// always bound. Every statement is prepared once per handle and kept.
//
// No exception leaves this layer: every failure comes back as an `Error` whose text is SQLite's.
//
// Threads: a DbHandle is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/time.h"

namespace platform::db {

enum class Naming {
  kSingular,  // table = snake_case(type name): LinkTable -> link_table
  kPlural,    // table = snake_case(type name) + plural: Conn -> conns, Setting -> settings
};

// "ConnID" -> "conn_id", "AccessKeyId" -> "access_key_id", "ID" -> "id", "HTTPServer" ->
// "http_server": a word boundary before each capital that follows a lower-case letter or a digit,
// and before the last capital of a run of capitals that a lower-case letter follows.
std::string SnakeCase(std::string_view name);
// kPlural adds the English plural to the last word: "s", "es" after s/x/z/ch/sh, "ies" in place
// of a "y" after a consonant.
std::string TableName(std::string_view type_name, Naming naming);

// A bound parameter or a read column.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;
using Row = std::vector<Value>;

// Readings of a Value into a field, as SQLite converts: NULL gives 0 / "" ; a text gives its
// leading number ("12abc" -> 12, "x" -> 0); a real is truncated toward zero.
int64_t AsInt64(const Value& v);
double AsDouble(const Value& v);
std::string AsText(const Value& v);  // numbers in decimal; NULL -> ""
// FormatSqlite's text (see platform/time.h); NULL or anything unreadable gives the zero time.
Time AsTime(const Value& v);

// How a column's stored value is read for a field: converted by SQLite to an integer, a real or
// a text (so that a number held as text still reads into an integer field), or as stored.
enum class Affinity { kAsStored, kInteger, kReal, kText };

// How one field of record R maps to a column. Build with `Field(...)` below.
template <typename R>
struct Column {
  std::string field;   // the field's name, e.g. "ConnID"
  std::string column;  // the column's name, e.g. "conn_id"
  std::string type;    // the declared type in CREATE TABLE, e.g. "integer", "text", "VARCHAR(255)"
  std::function<Value(const R&)> get;
  std::function<void(R&, const Value&)> set;  // NULL reads as 0 / "" / the zero time
  Affinity affinity = Affinity::kAsStored;    // what `set` is handed for a stored value
};

template <typename R>
struct Schema {
  std::string type_name;           // "Conn": the table name comes from it and the naming
  std::vector<Column<R>> columns;  // in field order; the primary key is the column "id"
  int64_t R::*id = nullptr;        // the primary key field
};

// Column helpers for the field kinds of our records: integers, enums and std::chrono durations
// (held as their count, e.g. nanoseconds) -> "integer", std::string -> "text", bool -> "numeric"
// (1/0), double -> "real", Time -> "datetime" (stored as FormatSqlite's text). `type` overrides the
// declared type; `column` overrides the snake-case name.
template <typename R, typename T>
Column<R> Field(std::string field, T R::*member, std::string type = {}, std::string column = {});
// A field of a struct embedded in R, as a column of R's own table (no prefix):
// EmbeddedField("ConcurrentTaskCount", &Setting::SettingOptions,
//               &SettingOptions::ConcurrentTaskCount) -> column "concurrent_task_count".
template <typename R, typename S, typename T>
Column<R> EmbeddedField(std::string field, S R::*embedded, T S::*member, std::string type = {},
                        std::string column = {});

// The error of a lookup that finds no row: text "record not found". IsRecordNotFound also sees it
// as the inner error of a wrap.
Error ErrRecordNotFound();
bool IsRecordNotFound(const Error& err);

// Statements slower than this are reported (default 200 ms). Process-wide; returns the previous
// value. A test seam: tools never change it.
std::chrono::nanoseconds SetSlowThreshold(std::chrono::nanoseconds threshold);

namespace detail {
// What the non-template part of the mapper needs of a Schema; views into it.
struct ColumnDesc {
  std::string_view name;
  std::string_view type;
  Affinity affinity;
};
struct TableDesc {
  std::string table;
  std::vector<ColumnDesc> columns;
  int key = -1;  // index of the column "id", -1 when there is none
};
// Rows read for a TableDesc: values in column order; present[i] is false for a column that the
// table lacks (its field keeps the record's default).
struct Rows {
  std::vector<bool> present;
  std::vector<Row> rows;
};
struct Connection;
}  // namespace detail

class DbHandle {
 public:
  // Opens (creating when missing) the SQLite file for reading and writing. The error text is
  // SQLite's ("unable to open database file"). A file that is not a database opens; its first
  // statement fails with "file is not a database". With Links::kRefuse a symbolic link at `path`
  // is refused when it is opened, by SQLite itself (no check that a swap could outrun).
  using Links = platform::Links;
  static Result<DbHandle> Open(const std::string& path, Naming naming,
                               Links links = Links::kFollow);

  DbHandle();  // not open: every operation fails with "database is not open"
  ~DbHandle();
  DbHandle(DbHandle&&) noexcept;
  DbHandle& operator=(DbHandle&&) noexcept;

  const std::string& path() const;
  std::string TableOf(std::string_view type_name) const;

  // Creates the table when missing, adds missing columns otherwise (ALTER TABLE ADD COLUMN).
  // Table-level primary key on "id" ("PRIMARY KEY (`id`)"), no other constraint.
  template <typename R>
  Error AutoMigrate(const Schema<R>& schema);
  // SELECT every row, in the order SQLite returns them (no ORDER BY). Columns are matched by
  // name: a column the schema lacks is ignored, a field the table lacks keeps its default.
  template <typename R>
  Result<std::vector<R>> Find(const Schema<R>& schema);
  // The first row matching `where` (e.g. "name = ?"; a fixed text, values go in `args`), lowest
  // id first; ErrRecordNotFound() when there is none.
  template <typename R>
  Result<R> First(const Schema<R>& schema, std::string_view where, std::vector<Value> args);
  // DELETE every row ("WHERE 1=1").
  template <typename R>
  Error DeleteAll(const Schema<R>& schema);
  // INSERT of every column; an id of 0 leaves the id out, so that SQLite chooses it, and writes
  // the new key back into the record.
  template <typename R>
  Error Create(const Schema<R>& schema, R& record);
  // id 0: Create; otherwise UPDATE every column of that id, and INSERT with the id when no row
  // has it.
  template <typename R>
  Error Save(const Schema<R>& schema, R& record);

  // Raw statements with "?" parameters; the number of `args` must match. Exec also runs a text
  // of several statements, handing each the next arguments.
  Error Exec(std::string_view sql, std::vector<Value> args = {});
  // Rows as stored (integer, real, text; a blob reads as text), columns in the statement's order.
  Result<std::vector<Row>> Query(std::string_view sql, std::vector<Value> args = {});

  // Runs `body` in a deferred transaction on a second connection to the same file (opened on
  // first use and kept), handing it a handle of that connection; commits when it returns nothing,
  // rolls back otherwise. Returns the body's error, or the failure to begin or commit.
  // Statements on *this meanwhile run outside the transaction and commit on their own; as SQLite
  // allows one writer at a time, a write on *this after the body wrote through `tx` waits (up to
  // the busy timeout of 5 s) and then fails with "database is locked".
  Error Transaction(const std::function<Error(DbHandle& tx)>& body);

  // Runs `body` between BEGIN and COMMIT on this connection and commits whatever it returns, so
  // that every row written before a failure stays; for fast bulk inserts. Returns the body's
  // error, else the commit's. Inside an open transaction of this connection it just runs `body`.
  Error Batch(const std::function<Error()>& body);

 private:
  detail::Connection* conn() const;
  template <typename R>
  detail::TableDesc Describe(const Schema<R>& schema) const;
  template <typename R>
  static void Fill(const Schema<R>& schema, const detail::Rows& rows, size_t i, R& record);

  Error MigrateTable(const detail::TableDesc& desc);
  Result<detail::Rows> SelectRows(const detail::TableDesc& desc, std::string_view where,
                                  const std::vector<Value>& args, bool first);
  Error DeleteRows(const detail::TableDesc& desc);
  // Inserts `values` (every column, in order), leaving the key out when `skip_key`; gives the
  // new rowid.
  Result<int64_t> InsertRow(const detail::TableDesc& desc, const Row& values, bool skip_key);
  // Updates the row whose key is values[key]; gives the number of rows changed.
  Result<int64_t> UpdateRow(const detail::TableDesc& desc, const Row& values);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::db

#include "platform/db/db_inl.h"  // template definitions
