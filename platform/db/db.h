// The record mapper over SQLite. A record type describes itself once (table, columns, primary
// key) through a `Schema`; `DbHandle` maps it onto tables with a naming strategy and reports
// statements on standard output: every failed statement (a lookup that finds no row included)
// and every statement slower than 200 ms. Reports show the SQL with "?" placeholders, never the
// bound values (rows carry passwords and keys).
//
// Threads: a DbHandle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"

namespace platform::db {

enum class Naming {
  kSingular,  // table = snake_case(type name): LinkTable -> link_table
  kPlural,    // table = snake_case(type name) + plural: Conn -> conns, Setting -> settings
};

// "ConnID" -> "conn_id", "AccessKeyId" -> "access_key_id", "ID" -> "id".
std::string SnakeCase(std::string_view name);
std::string TableName(std::string_view type_name, Naming naming);

// A bound parameter or a read column.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;
using Row = std::vector<Value>;

// How one field of record R maps to a column. Build with `Field(...)` below.
template <typename R>
struct Column {
  std::string field;   // the field's name, e.g. "ConnID"
  std::string column;  // the column's name, e.g. "conn_id"
  std::string type;    // the declared type in CREATE TABLE, e.g. "integer", "text", "VARCHAR(255)"
  std::function<Value(const R&)> get;
  std::function<void(R&, const Value&)> set;  // NULL reads as 0 / "" / the zero time
};

template <typename R>
struct Schema {
  std::string type_name;         // "Conn": the table name comes from it and the naming
  std::vector<Column<R>> columns;  // in field order; the primary key is the column "id"
  int64_t R::*id = nullptr;      // the primary key field
};

// Column helpers for the field kinds of our records: int64_t (and durations held as int64_t
// nanoseconds) -> "integer", std::string -> "text", bool -> "numeric" (1/0), Time -> "datetime"
// (stored as text, see platform/time.h). `type` overrides the declared type; `column` overrides
// the snake-case name.
template <typename R, typename T>
Column<R> Field(std::string field, T R::*member, std::string type = {}, std::string column = {});

// The error of a lookup that finds no row: text "record not found".
bool IsRecordNotFound(const Error& err);

class DbHandle {
 public:
  // Opens (creating when missing) the SQLite file for reading and writing. The error text is
  // SQLite's ("unable to open database file").
  static Result<DbHandle> Open(const std::string& path, Naming naming);

  DbHandle();
  ~DbHandle();
  DbHandle(DbHandle&&) noexcept;
  DbHandle& operator=(DbHandle&&) noexcept;

  const std::string& path() const;
  std::string TableOf(std::string_view type_name) const;

  // Creates the table when missing, adds missing columns otherwise. Table-level primary key on
  // "id" ("PRIMARY KEY (`id`)"), no other constraint.
  template <typename R> Error AutoMigrate(const Schema<R>& schema);
  // SELECT every row, in the order SQLite returns them (no ORDER BY).
  template <typename R> Result<std::vector<R>> Find(const Schema<R>& schema);
  // The first row matching `where` (e.g. "name = ?"), lowest id first; "record not found".
  template <typename R>
  Result<R> First(const Schema<R>& schema, std::string_view where, std::vector<Value> args);
  // DELETE every row ("WHERE 1=1").
  template <typename R> Error DeleteAll(const Schema<R>& schema);
  // INSERT; an id of 0 lets SQLite choose it and writes the new key back into the record.
  template <typename R> Error Create(const Schema<R>& schema, R& record);
  // id 0: Create; otherwise UPDATE every column of that id, and INSERT with the id when no row
  // has it.
  template <typename R> Error Save(const Schema<R>& schema, R& record);

  // Raw statements with "?" parameters.
  Error Exec(std::string_view sql, std::vector<Value> args = {});
  Result<std::vector<Row>> Query(std::string_view sql, std::vector<Value> args = {});

  // Runs `body` in a deferred transaction on a second connection to the same file, handing it a
  // handle of that connection; commits when it returns nothing, rolls back otherwise. Returns the
  // body's error, or the failure to begin or commit. Statements on *this meanwhile run outside
  // the transaction.
  Error Transaction(const std::function<Error(DbHandle& tx)>& body);

  // Runs `body` between BEGIN and COMMIT on this connection and commits whatever it returns, so
  // that every row written before a failure stays; for fast bulk inserts. Returns the body's
  // error, else the commit's.
  Error Batch(const std::function<Error()>& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::db

#include "platform/db/db_inl.h"  // template definitions
