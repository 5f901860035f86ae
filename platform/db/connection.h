// One SQLite connection of a DbHandle with its prepared statements (internal to platform/db).
#pragma once

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/db.h"

namespace platform::db::detail {

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// What running one SQL text gave.
struct Outcome {
  std::vector<Row> rows;      // of the text's last statement
  std::vector<bool> present;  // with a plan: which of its columns the result had
  int64_t changes = 0;        // rows inserted, updated or deleted
  int64_t last_id = 0;        // rowid of the last insert on this connection
};

struct Connection {
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens read-write, creating the file when missing; with `no_follow`, a symbolic link at `path`
  // is refused. The text of a failure is SQLite's.
  static Result<std::unique_ptr<Connection>> Open(const std::string& path, bool no_follow);

  // Runs `sql` (one statement or several) with `args`, then reports it when it failed or was
  // slow. With a `plan`, result columns are matched to the plan's columns by name and read with
  // their affinities; without, every column is read as stored. `first_only`: read one row at
  // most, and no row is ErrRecordNotFound().
  Result<Outcome> Run(std::string_view sql, const std::vector<Value>& args,
                      const std::vector<ColumnDesc>* plan = nullptr, bool first_only = false);

  bool InTransaction() const;
  // The file's absolute name as SQLite resolved it; empty for a memory database.
  std::string FileName() const;

  // The connection outlives its statements: `statements` is declared after it, so that it is
  // destroyed first (a connection with live statements does not close).
  std::unique_ptr<SQLite::Database> db;
  std::unordered_map<std::string, StmtPtr> statements;

 private:
  Error Prepare(std::string_view sql, sqlite3_stmt*& stmt, StmtPtr& owned, std::string_view& tail);
  Error Execute(std::string_view sql, const std::vector<Value>& args,
                const std::vector<ColumnDesc>* plan, bool first_only, Outcome& out);
  Error Step(sqlite3_stmt* s, const std::vector<ColumnDesc>* plan, bool first_only, Outcome& out);
};

// Writes the statement report on standard output when `err` is set or `elapsed` is above the
// slow threshold. Never shows bound values.
void Report(std::string_view sql, const Error& err, std::chrono::nanoseconds elapsed, int64_t rows);

}  // namespace platform::db::detail
