// The token file of a Baidu connection.
#include <unistd.h>

#include "backend/api/conn/model/conn.h"
#include "platform/file.h"

namespace api::conn::model {

using platform::Error;

std::optional<baidupan::auth::Token> Conn::BaiduToken() const {
  auto text = platform::ReadWholeFile(BaiduTokenStoragePath(), baidupan::auth::kMaxTokenFileBytes);
  if (!text.ok()) return std::nullopt;
  auto token = baidupan::auth::TokenFromJson(text.value);
  if (!token.ok()) return std::nullopt;
  return token.value;
}

Error Conn::BaiduSaveRefreshedToken(const baidupan::auth::Token& token) const {
  const std::string path = BaiduTokenStoragePath();
  auto file = baidupan::auth::OpenTokenFile(path);
  if (!file.ok()) return file.err;
  return baidupan::auth::WriteTokenFile(std::move(file.value), path, token);
}

void Conn::BaiduDeleteToken() const { ::unlink(BaiduTokenStoragePath().c_str()); }

}  // namespace api::conn::model
