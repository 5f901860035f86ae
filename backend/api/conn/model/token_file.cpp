// The token file of a Baidu connection.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "backend/api/conn/model/conn.h"
#include "platform/fd.h"

namespace api::conn::model {

using platform::Error;

std::optional<baidupan::auth::Token> Conn::BaiduToken() const {
  platform::Fd file(open(BaiduTokenStoragePath().c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  auto token = baidupan::auth::TokenFromJson(text);
  if (!token.ok()) return std::nullopt;
  return token.value;
}

Error Conn::BaiduSaveRefreshedToken(const baidupan::auth::Token& token) const {
  const std::string path = BaiduTokenStoragePath();
  platform::Fd file(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!file) return Error::FromErrno("open " + path, errno);
  const std::string line = baidupan::auth::TokenJsonLine(token);
  for (size_t done = 0; done < line.size();) {
    ssize_t n =
        pwrite(file.get(), line.data() + done, line.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error::FromErrno("write " + path, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return {};
}

void Conn::BaiduDeleteToken() const { ::unlink(BaiduTokenStoragePath().c_str()); }

}  // namespace api::conn::model
