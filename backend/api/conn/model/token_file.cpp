// The token file of a Baidu connection.
#include <unistd.h>

#include "backend/api/conn/model/conn.h"
#include "platform/file.h"

namespace api::conn::model {

using platform::Error;

std::optional<baidupan::auth::Token> Conn::BaiduToken() const {
  auto text = platform::ReadWholeFile(BaiduTokenStoragePath(), baidupan::auth::kMaxTokenFileBytes);
  // The read error is dropped, so a caller cannot tell a missing file from one that holds no
  // token.
  if (!text.ok()) return std::nullopt;
  auto token = baidupan::auth::TokenFromJson(text.value);
  if (!token.ok()) return std::nullopt;
  return token.value;
}

Error Conn::BaiduSaveRefreshedToken(const baidupan::auth::Token& token) const {
  const std::string path = BaiduTokenStoragePath();
  auto file = baidupan::auth::TokenFile::Open(path);
  if (!file.ok()) return file.err;
  // Commit comes only after a successful write; returning here leaves the file at path as it was,
  // so a failed write does not cost the old token.
  if (Error err = file.value.Write(token)) return err;
  return file.value.Commit();
}

void Conn::BaiduDeleteToken() const { ::unlink(BaiduTokenStoragePath().c_str()); }

}  // namespace api::conn::model
