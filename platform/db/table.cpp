// The SQL of the record operations, built from schema identifiers only; values are bound.
#include <set>

#include "platform/db/connection.h"
#include "platform/db/db.h"

namespace platform::db {
namespace {

// Identifiers cannot be bound as parameters, so they are quoted into the text. A backtick inside
// is doubled, or it would end the identifier early: a`b becomes `a``b`.
std::string Quote(std::string_view identifier) {
  std::string out = "`";
  for (char c : identifier) {
    out.push_back(c);
    if (c == '`') out.push_back('`');
  }
  out.push_back('`');
  return out;
}

// Folds ASCII letters only, which is how SQLite itself compares column names.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ColumnDef(const detail::ColumnDesc& c) {
  std::string def = Quote(c.name);
  if (!c.type.empty()) def.append(" ").append(c.type);
  return def;
}

// `desc.key` is an index into `desc.columns`, negative when there is no key. Columns id INTEGER
// and name TEXT with key 0 give "(`id` INTEGER,`name` TEXT,PRIMARY KEY (`id`))".
std::string CreateTableSql(const detail::TableDesc& desc) {
  std::string sql = "CREATE TABLE " + Quote(desc.table) + " (";
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    if (i > 0) sql += ",";
    sql += ColumnDef(desc.columns[i]);
  }
  if (desc.key >= 0) sql += ",PRIMARY KEY (" + Quote(desc.columns[desc.key].name) + ")";
  return sql + ")";
}

Error NotOpen() { return Error::New("database is not open"); }

}  // namespace

// Migration only creates the table or adds columns; it does not drop, rename or retype existing
// ones. It stops at the first failing statement and does not itself undo the columns added before.
Error DbHandle::MigrateTable(const detail::TableDesc& desc) {
  detail::Connection* c = conn();
  if (c == nullptr) return NotOpen();
  Result<detail::Outcome> found = c->Run("SELECT name FROM pragma_table_info(?)", {desc.table});
  if (found.err) return found.err;
  if (found.value.rows.empty()) return c->Run(CreateTableSql(desc), {}).err;
  std::set<std::string> have;
  for (const Row& row : found.value.rows) have.insert(Lower(AsText(row[0])));
  for (const detail::ColumnDesc& column : desc.columns) {
    // SQLite treats "ID" and "id" as one column, so without folding both sides the ALTER would
    // fail on a duplicate name.
    if (have.count(Lower(column.name)) != 0) continue;
    const std::string sql = "ALTER TABLE " + Quote(desc.table) + " ADD COLUMN " + ColumnDef(column);
    if (Error err = c->Run(sql, {}).err) return err;
  }
  return {};
}

// `where` enters the SQL as it is given, so its values belong in `args`, in the order of their
// placeholders.
Result<detail::Rows> DbHandle::SelectRows(const detail::TableDesc& desc, std::string_view where,
                                          const std::vector<Value>& args, bool first) {
  detail::Connection* c = conn();
  if (c == nullptr) return NotOpen();
  std::string sql = "SELECT * FROM " + Quote(desc.table);
  if (!where.empty()) sql.append(" WHERE ").append(where);
  if (first) {
    // With a key, "first" means the lowest key; without one, SQLite is free to choose the row.
    if (desc.key >= 0) {
      sql += " ORDER BY " + Quote(desc.table) + "." + Quote(desc.columns[desc.key].name);
    }
    sql += " LIMIT 1";
  }
  Result<detail::Outcome> out = c->Run(sql, args, &desc.columns, first);
  if (out.err) return out.err;
  return detail::Rows{std::move(out.value.present), std::move(out.value.rows)};
}

Error DbHandle::DeleteRows(const detail::TableDesc& desc) {
  detail::Connection* c = conn();
  if (c == nullptr) return NotOpen();
  return c->Run("DELETE FROM " + Quote(desc.table) + " WHERE 1=1", {}).err;
}

// `values` must run parallel to `desc.columns`, the key included even when `skip_key` leaves it
// out of the statement. The result is the row id reported by the connection.
Result<int64_t> DbHandle::InsertRow(const detail::TableDesc& desc, const Row& values,
                                    bool skip_key) {
  detail::Connection* c = conn();
  if (c == nullptr) return NotOpen();
  std::string names;
  std::string marks;
  std::vector<Value> args;
  args.reserve(values.size());
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    if (skip_key && static_cast<int>(i) == desc.key) continue;
    // The test is on `args`, not on `i`: when the skipped key is column 0, the first name written
    // is column 1 and must have no comma before it.
    if (!args.empty()) {
      names += ",";
      marks += ",";
    }
    names += Quote(desc.columns[i].name);
    marks += "?";
    args.push_back(values[i]);
  }
  // SQLite does not accept an empty column list, so a record with nothing to bind needs this form.
  const std::string sql =
      args.empty() ? "INSERT INTO " + Quote(desc.table) + " DEFAULT VALUES"
                   : "INSERT INTO " + Quote(desc.table) + " (" + names + ") VALUES (" + marks + ")";
  Result<detail::Outcome> out = c->Run(sql, args);
  if (out.err) return out.err;
  return out.value.last_id;
}

// Needs a table with a key, since `desc.key` is used as an index below. The result is the number
// of rows changed, so a key that matches no row gives 0, not an error.
Result<int64_t> DbHandle::UpdateRow(const detail::TableDesc& desc, const Row& values) {
  detail::Connection* c = conn();
  if (c == nullptr) return NotOpen();
  std::string sets;
  std::vector<Value> args;
  args.reserve(values.size());
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    if (static_cast<int>(i) == desc.key) continue;
    if (!args.empty()) sets += ",";
    sets += Quote(desc.columns[i].name) + "=?";
    args.push_back(values[i]);
  }
  const std::string key = Quote(desc.columns[desc.key].name);
  // UPDATE needs at least one assignment, so the key is set to itself and the count still tells
  // whether the row exists.
  if (args.empty()) {  // a record of nothing but its key
    sets = key + "=?";
    args.push_back(values[desc.key]);
  }
  // The key is bound last because its placeholder comes last: for id, name and age the arguments
  // are name, age, id.
  args.push_back(values[desc.key]);
  Result<detail::Outcome> out =
      c->Run("UPDATE " + Quote(desc.table) + " SET " + sets + " WHERE " + key + " = ?", args);
  if (out.err) return out.err;
  return out.value.changes;
}

}  // namespace platform::db
