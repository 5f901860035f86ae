// The connection step of version 2.0.
#include <unistd.h>

#include <cerrno>

#include "backend/migration/conn_step.h"
#include "backend/migration/migration.h"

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
  auto files = OpenTokenFiles(root, "token", conn);
  if (!files.ok()) return files.err;
  CopyBytes(files.value.source.get(), files.value.target.get());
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
