// The connection step of version 2.0.
#include "backend/migration/conn_step.h"
#include "backend/migration/migration.h"
#include "platform/file.h"

namespace migration {
namespace {

// A 2.0 Baidu link: its token file in "token" copied byte for byte over the start of the
// connection's token file, which is neither truncated nor replaced.
Error ConvertBaiduConn(const std::string& root, DbHandle& v3, Conn& conn) {
  auto files = OpenTokenFiles(root, "token", conn);
  if (!files.ok()) return files.err;
  // A failed copy leaves what was written so far; the row is saved all the same.
  (void)platform::CopyAll(files.value.source.get(), files.value.target.get(),
                          files.value.source_path, files.value.target_path);
  return SaveBaiduConn(v3, conn);
}

}  // namespace

Error TransformConns(const std::string& root, DbHandle& v2, DbHandle& v3) {
  return TransformConnsWith(root, v2, v3, newConn);
}

Error newConn(const std::string& root, DbHandle& v3, Conn& conn) {
  if (conn.Type == "baidupan") return ConvertBaiduConn(root, v3, conn);
  return ConvertEngineConn(root, v3, conn);
}

}  // namespace migration
