// DbHandle: opening, raw statements, transactions and batches.
#include "platform/db/db.h"

#include "platform/db/connection.h"

namespace platform::db {
namespace {

Error NotOpen() { return Error::New("database is not open"); }

// Rolls back what is still open on a connection when the scope ends, also when a body throws.
class RollbackOnExit {
 public:
  explicit RollbackOnExit(detail::Connection& conn) : conn_(conn) {}
  ~RollbackOnExit() {
    // A commit that succeeded leaves no open transaction, and SQLite refuses ROLLBACK outside one;
    // without this check Run would report a failed statement after each good commit.
    if (conn_.InTransaction())
      IgnoreError(conn_.Run("ROLLBACK", {}), "the error that ended the body is the one returned");
  }
  RollbackOnExit(const RollbackOnExit&) = delete;
  RollbackOnExit& operator=(const RollbackOnExit&) = delete;

 private:
  detail::Connection& conn_;
};

}  // namespace

Error ErrRecordNotFound() {
  // Never deleted, so that code running while static objects are destroyed still gets a valid
  // error.
  static const Error* const kErr = new Error(Error::New("record not found"));
  return *kErr;
}

bool IsRecordNotFound(const Error& err) {
  const Error target = ErrRecordNotFound();
  // Walks from the outermost error inward: for a wrap around the not-found error the second pass
  // matches, and an empty Error skips the loop and gives false.
  for (Error e = err; e; e = e.inner()) {
    if (e == target) return true;
  }
  return false;
}

struct DbHandle::Impl {
  std::string path;
  Naming naming = Naming::kPlural;
  Links links = Links::kFollow;
  std::unique_ptr<detail::Connection> conn;
  std::unique_ptr<DbHandle> tx;  // the second connection of Transaction, opened on first use
};

Result<DbHandle> DbHandle::Open(const std::string& path, Naming naming, Links links) {
  auto conn = detail::Connection::Open(path, links == Links::kRefuse);
  if (conn.err) return conn.err;
  DbHandle handle;
  handle.impl_ = std::make_unique<Impl>();
  handle.impl_->path = path;
  handle.impl_->naming = naming;
  handle.impl_->links = links;
  handle.impl_->conn = std::move(conn.value);
  return handle;
}

DbHandle::DbHandle() = default;
DbHandle::~DbHandle() = default;
DbHandle::DbHandle(DbHandle&&) noexcept = default;
DbHandle& DbHandle::operator=(DbHandle&&) noexcept = default;

const std::string& DbHandle::path() const {
  static const std::string* const kNone = new std::string();
  return impl_ ? impl_->path : *kNone;
}

std::string DbHandle::TableOf(std::string_view type_name) const {
  return TableName(type_name, impl_ ? impl_->naming : Naming::kPlural);
}

// Null for a default-constructed handle, which has no Impl; the operations below turn that into
// NotOpen().
detail::Connection* DbHandle::conn() const { return impl_ ? impl_->conn.get() : nullptr; }

Error DbHandle::Exec(std::string_view sql, std::vector<Value> args) {
  detail::Connection* c = conn();
  if (c == nullptr) return NotOpen();
  return c->Run(sql, args).err;
}

Result<std::vector<Row>> DbHandle::Query(std::string_view sql, std::vector<Value> args) {
  detail::Connection* c = conn();
  if (c == nullptr) return NotOpen();
  Result<detail::Outcome> out = c->Run(sql, args);
  if (out.err) return out.err;
  return std::move(out.value.rows);
}

Error DbHandle::Transaction(const std::function<Error(DbHandle& tx)>& body) {
  detail::Connection* c = conn();
  if (c == nullptr) return NotOpen();
  if (!impl_->tx) {
    // SQLite's absolute name, so that a change of the working folder does not matter.
    const std::string file = c->FileName();
    // An ordinary memory database is private to its connection, so a second connection would not
    // see its tables.
    if (file.empty()) return Error::New("a transaction needs a database file");
    Result<DbHandle> second = Open(file, impl_->naming, impl_->links);
    if (second.err) return second.err;
    // Open stored the resolved name; this puts the caller's spelling back, so that path() reads
    // the same on both handles.
    second.value.impl_->path = impl_->path;
    impl_->tx = std::make_unique<DbHandle>(std::move(second.value));
  }
  DbHandle& tx = *impl_->tx;
  detail::Connection& tc = *tx.conn();
  // The guard is made only after BEGIN has succeeded. If the body calls Transaction on the outer
  // handle again, BEGIN fails on the same kept connection and this return leaves the outer
  // transaction as it was; a guard made earlier would roll it back.
  if (Error err = tc.Run("BEGIN DEFERRED", {}).err) return err;
  RollbackOnExit rollback(tc);
  Error err = body(tx);
  // A COMMIT that fails can leave the transaction open; the guard then rolls it back while `err`
  // carries the failure.
  if (!err && tc.InTransaction()) err = tc.Run("COMMIT", {}).err;
  return err;
}

Error DbHandle::Batch(const std::function<Error()>& body) {
  detail::Connection* c = conn();
  if (c == nullptr) return NotOpen();
  // Joining the open transaction means that nothing is committed here: whether these rows stay is
  // decided by whoever began it.
  if (c->InTransaction()) return body();
  if (Error err = c->Run("BEGIN", {}).err) return err;
  RollbackOnExit rollback(*c);  // only when the commit fails or the body throws
  Error err = body();
  // A failure that ended the transaction inside SQLite leaves nothing to commit.
  Error commit = c->InTransaction() ? c->Run("COMMIT", {}).err : Error();
  return err ? err : commit;
}

}  // namespace platform::db
