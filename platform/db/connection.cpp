// Statement execution over one SQLite connection: prepared once, bound, stepped, reported.
// Statements go through SQLite's C API on the connection that SQLiteCpp owns: its Statement
// keeps the column count of the first preparation, so a kept "SELECT *" would miss a column
// that a later ALTER TABLE added (SQLite re-prepares it transparently), and its getters throw.
#include "platform/db/connection.h"

#include <fmt/core.h>

#include <cctype>

#include "platform/text.h"

namespace platform::db::detail {
namespace {

constexpr size_t kMaxKeptTexts = 512;  // a guard against callers that build SQL texts

std::string Text(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(s, col));
}

Value ReadColumn(sqlite3_stmt* s, int col, Affinity affinity) {
  const int type = sqlite3_column_type(s, col);
  if (type == SQLITE_NULL) return nullptr;
  switch (affinity) {
    case Affinity::kInteger:
      return static_cast<int64_t>(sqlite3_column_int64(s, col));
    case Affinity::kReal:
      return sqlite3_column_double(s, col);
    case Affinity::kText:
      return Text(s, col);
    case Affinity::kAsStored:
      break;
  }
  if (type == SQLITE_INTEGER) return static_cast<int64_t>(sqlite3_column_int64(s, col));
  if (type == SQLITE_FLOAT) return sqlite3_column_double(s, col);
  return Text(s, col);
}

int Bind(sqlite3_stmt* s, int index, const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return sqlite3_bind_int64(s, index, *i);
  if (const auto* d = std::get_if<double>(&v)) return sqlite3_bind_double(s, index, *d);
  if (const auto* t = std::get_if<std::string>(&v)) {
    // An empty string is bound as '' (a non-null pointer), never as NULL.
    return sqlite3_bind_text64(s, index, t->c_str(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return sqlite3_bind_null(s, index);
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path, bool no_follow) {
  auto conn = std::make_unique<Connection>();
  try {
    conn->db = std::make_unique<SQLite::Database>(
        path,
        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | (no_follow ? SQLITE_OPEN_NOFOLLOW : 0),
        kBusyTimeoutMs);
  } catch (const std::exception& e) {
    return Error::New(e.what());
  }
  return conn;
}

bool Connection::InTransaction() const { return sqlite3_get_autocommit(db->getHandle()) == 0; }

std::string Connection::FileName() const {
  const char* name = sqlite3_db_filename(db->getHandle(), "main");
  return name == nullptr ? std::string() : std::string(name);
}

Result<Outcome> Connection::Run(std::string_view sql, const std::vector<Value>& args,
                                const std::vector<ColumnDesc>* plan, bool first_only) {
  const auto start = std::chrono::steady_clock::now();
  Outcome out;
  Error err = Execute(sql, args, plan, first_only, out);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const bool returned_rows = !out.rows.empty() || plan != nullptr;
  Report(sql, err, elapsed, returned_rows ? static_cast<int64_t>(out.rows.size()) : out.changes);
  if (err) return err;
  return out;
}

// The statement at the start of `sql` and the text after it. A text of one statement is kept
// prepared; the statements of a longer text are prepared one by one as they run (a later one may
// need what an earlier one creates) and finalized after.
Error Connection::Prepare(std::string_view sql, sqlite3_stmt*& stmt, StmtPtr& owned,
                          std::string_view& tail) {
  stmt = nullptr;
  tail = {};
  if (auto it = statements.find(std::string(sql)); it != statements.end()) {
    stmt = it->second.get();
    return {};
  }
  const char* end = nullptr;
  const int rc = sqlite3_prepare_v3(db->getHandle(), sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &end);
  if (rc != SQLITE_OK) return Error::New(sqlite3_errmsg(db->getHandle()));
  tail = end == nullptr ? std::string_view() : sql.substr(end - sql.data());
  while (!tail.empty() && (std::isspace(static_cast<unsigned char>(tail[0])) || tail[0] == ';')) {
    tail.remove_prefix(1);
  }
  if (stmt == nullptr) return {};  // blanks or comments only
  if (tail.empty()) {
    if (statements.size() >= kMaxKeptTexts) statements.clear();
    statements.emplace(std::string(sql), StmtPtr(stmt));
  } else {
    owned.reset(stmt);
  }
  return {};
}

Error Connection::Execute(std::string_view sql, const std::vector<Value>& args,
                          const std::vector<ColumnDesc>* plan, bool first_only, Outcome& out) {
  sqlite3* handle = db->getHandle();
  const int64_t changes_before = sqlite3_total_changes64(handle);
  size_t next = 0;
  Error err;
  std::string_view rest = sql;
  while (!err && !rest.empty()) {
    sqlite3_stmt* s = nullptr;
    StmtPtr owned;
    std::string_view tail;
    if ((err = Prepare(rest, s, owned, tail)) || s == nullptr) break;
    rest = tail;
    const size_t count = static_cast<size_t>(sqlite3_bind_parameter_count(s));
    if (next + count > args.size() || (rest.empty() && next + count != args.size())) {
      err =
          Error::New(fmt::format("sql: expected {} arguments, got {}", next + count, args.size()));
      break;
    }
    for (size_t i = 1; i <= count && !err; ++i) {
      if (Bind(s, static_cast<int>(i), args[next++]) != SQLITE_OK) {
        err = Error::New(sqlite3_errmsg(handle));
      }
    }
    out.rows.clear();  // the rows of the last statement count
    if (!err) err = Step(s, plan, first_only, out);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);  // drop the copies of bound texts (secrets) at once
  }
  out.changes = sqlite3_total_changes64(handle) - changes_before;
  out.last_id = sqlite3_last_insert_rowid(handle);
  if (!err && first_only && out.rows.empty()) err = ErrRecordNotFound();
  return err;
}

Error Connection::Step(sqlite3_stmt* s, const std::vector<ColumnDesc>* plan, bool first_only,
                       Outcome& out) {
  // Where each result column goes: its index in the plan, or -1.
  std::vector<int> target;
  const int columns = sqlite3_column_count(s);
  if (plan != nullptr) {
    out.present.assign(plan->size(), false);
    target.assign(columns, -1);
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(s, c);
      for (size_t p = 0; name != nullptr && p < plan->size(); ++p) {
        if (!out.present[p] && EqualFoldAscii((*plan)[p].name, name)) {
          target[c] = static_cast<int>(p);
          out.present[p] = true;
          break;
        }
      }
    }
  }
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Row row(plan != nullptr ? plan->size() : static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      if (plan == nullptr) {
        row[c] = ReadColumn(s, c, Affinity::kAsStored);
      } else if (target[c] >= 0) {
        row[target[c]] = ReadColumn(s, c, (*plan)[target[c]].affinity);
      }
    }
    out.rows.push_back(std::move(row));
    if (first_only) return {};
  }
  if (rc != SQLITE_DONE) return Error::New(sqlite3_errmsg(db->getHandle()));
  return {};
}

}  // namespace platform::db::detail
