// The connection step of version 2.0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "backend/migration/conn_step.h"
#include "backend/migration/migration.h"
#include "platform/fd.h"
#include "platform/file.h"

namespace migration {
namespace {

// Copies every byte of `from` into `to`, from the start of both; a failure ends the copy.
void CopyBytes(int from, int to) {
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = pwrite(to, buffer + done, static_cast<size_t>(n - done), offset);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += w;
      offset += w;
    }
  }
}

// A 2.0 Baidu link: its token file in "token" copied byte for byte over the start of the
// connection's token file, which is neither truncated nor replaced.
Error ConvertBaiduConn(const std::string& root, DbHandle& v3, Conn& conn) {
  if (Error err = CheckTokenSourceName(conn.Name)) return err;
  const std::string source_path = JoinRoot(root, "token/" + conn.Name);
  auto source = platform::OpenForReading(source_path);
  if (!source.ok()) return source.err;
  const std::string target_path = JoinRoot(root, conn.BaiduTokenStoragePath());
  // Never followed through a symbolic link: nothing outside the install root is written.
  platform::Fd target(open(target_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!target) return Error::FromErrno("open " + target_path, errno);
  CopyBytes(source.value.get(), target.get());
  conn.RootDir = kBaiduRootDir;
  return v3.Create(api::conn::model::ConnSchema(), conn);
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
