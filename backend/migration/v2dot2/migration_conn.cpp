// The connection step of the 2.1 and 2.2 tools: as in 2.0, but a Baidu link's token comes from a
// JSON file of "scripts/baidu_netdisk/config" and is written anew as a token file.
#include "backend/migration/conn_step.h"
#include "backend/migration/migration.h"
#include "backend/migration/v2dot2/migration.h"
#include "backend/migration/v2dot2/token_source.h"
#include "platform/time.h"

namespace migration::v2dot2 {
namespace {

Error ConvertBaiduConn(const std::string& root, DbHandle& v3, api::conn::model::Conn& conn) {
  auto files = OpenTokenFiles(root, "scripts/baidu_netdisk/config", conn);
  if (!files.ok()) return files.err;
  TokenFiles& f = files.value;
  auto token = ReadTokenSource(f.source.get(), f.source_path);
  if (!token.ok()) return token.err;
  token.value.Deadline = platform::Time::Now().seconds;
  if (Error err = baidupan::auth::WriteTokenFile(std::move(f.target), f.target_path, token.value)) {
    return err;
  }
  return SaveBaiduConn(v3, conn);
}

}  // namespace

Error TransformConns(const std::string& root, DbHandle& v2, DbHandle& v3) {
  return TransformConnsWith(root, v2, v3, newConn);
}

Error newConn(const std::string& root, DbHandle& v3, api::conn::model::Conn& conn) {
  if (conn.Type == "baidupan") return ConvertBaiduConn(root, v3, conn);
  return ConvertEngineConn(root, v3, conn);
}

}  // namespace migration::v2dot2
