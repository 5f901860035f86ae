// Where each version keeps the Baidu token of a link, and how it becomes the connection's token
// file.
#include "backend/migration/conn_step.h"
#include "backend/migration/v2dot2/token_source.h"
#include "platform/file.h"
#include "platform/time.h"

namespace migration {
namespace {

// 2.0: the token file copied byte for byte over the start of the connection's token file, which
// is not truncated.
Error CopyTokenFile(TokenFiles& files) {
  platform::IgnoreError(
      platform::CopyAll(files.source.get(), files.target.fd(), files.source_name,
                        files.target_name),
      "a copy cut short keeps what it wrote; the connection is saved all the same");
  return {};
}

// 2.1 and 2.2: the JSON token source written anew as a token file, its deadline now.
Error WriteFromTokenSource(TokenFiles& files) {
  auto token = v2dot2::ReadTokenSource(files.source.get(), files.source_name);
  if (!token.ok()) return token.err;
  token.value.Deadline = platform::Time::Now().seconds;
  return files.target.Write(token.value);
}

}  // namespace

const BaiduTokens kBaiduTokenFiles{&InstallRoot::V2BaiduTokens, CopyTokenFile};
const BaiduTokens kBaiduTokenSources{&InstallRoot::V2BaiduTokenSources, WriteFromTokenSource};

}  // namespace migration
