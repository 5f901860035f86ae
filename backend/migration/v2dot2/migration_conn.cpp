// The connection step of the 2.1 and 2.2 tools: as in 2.0, but a Baidu link's token comes from a
// JSON file of "scripts/baidu_netdisk/config" and is written anew as a token file.
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>

#include "backend/migration/conn_step.h"
#include "backend/migration/migration.h"
#include "backend/migration/v2dot2/migration.h"
#include "backend/migration/v2dot2/token_source.h"
#include "platform/time.h"

namespace migration::v2dot2 {
namespace {

Error WriteAll(int fd, const std::string& data, const std::string& path) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error::FromErrno("write " + path, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return {};
}

Error ConvertBaiduConn(const std::string& root, DbHandle& v3, api::conn::model::Conn& conn) {
  auto files = OpenTokenFiles(root, "scripts/baidu_netdisk/config", conn);
  if (!files.ok()) return files.err;
  TokenFiles& f = files.value;
  auto token = ReadTokenSource(f.source.get(), f.source_path);
  if (!token.ok()) return token.err;
  token.value.Deadline = platform::Time::Now().seconds;
  const std::string line = baidupan::auth::TokenJsonLine(token.value);
  if (Error err = WriteAll(f.target.get(), line, f.target_path)) return err;
  if (::close(f.target.release()) != 0) return Error::FromErrno("close " + f.target_path, errno);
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
