// The connection step of the 2.1 and 2.2 tools: as in 2.0, but a Baidu link's token comes from a
// JSON file of "scripts/baidu_netdisk/config" and is written anew as a token file.
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <sstream>

#include "backend/migration/conn_step.h"
#include "backend/migration/migration.h"
#include "backend/migration/v2dot2/migration.h"
#include "backend/migration/v2dot2/token_source.h"
#include "platform/fd.h"
#include "platform/file.h"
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
  if (Error err = CheckTokenSourceName(conn.Name)) return err;
  const std::string source_path = JoinRoot(root, "scripts/baidu_netdisk/config/" + conn.Name);
  auto source = platform::OpenForReading(source_path);
  if (!source.ok()) return source.err;
  const std::string target_path = JoinRoot(root, conn.BaiduTokenStoragePath());
  // Never followed through a symbolic link: nothing outside the install root is written.
  platform::Fd target(open(target_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!target) return Error::FromErrno("open " + target_path, errno);

  auto tokens = ReadTokenSource(source.value.get(), source_path);
  if (!tokens.ok()) return tokens.err;
  const std::string line = TokenLine(tokens.value, platform::Time::Now().seconds);
  if (Error err = WriteAll(target.get(), line, target_path)) return err;
  if (::close(target.release()) != 0) return Error::FromErrno("close " + target_path, errno);

  conn.RootDir = kBaiduRootDir;
  return v3.Create(api::conn::model::ConnSchema(), conn);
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
