// The connection step shared by every version: the link-to-connection mapping, the row loop, the
// conversion of links whose remote lives in the sync engine's configuration, and that of Baidu
// links, whose token each version keeps its own way (BaiduTokens).
#pragma once

#include <sys/types.h>

#include <string>

#include "backend/api/conn/model/conn.h"
#include "backend/migration/ini_cache.h"
#include "backend/migration/install_root.h"
#include "backend/migration/migration.h"
#include "backend/migration/v2/records.h"
#include "baidupan/auth/token.h"
#include "platform/db/db.h"
#include "platform/error.h"
#include "platform/fd.h"

namespace migration {

using api::conn::model::Conn;

// The root folder of every migrated Baidu connection.
inline constexpr const char* kBaiduRootDir = "我的硬件数据/Orvik_Baidu";

// The version-3 type of a version-2 provider name; unknown names pass unchanged.
std::string MapLinkType(const std::string& v2_type);

// The connection of a link before conversion: name, mapped type, status, creation time (UTC,
// zero when the link's time is not in the version-2 form), uid 0.
Conn ConnFromLink(const v2::LinkTable& link);

// The two files of a Baidu link's conversion: its token source, the file named by the link in
// the version's token folder, opened read-only (a regular file or a folder, nothing that could
// block), and the new content of the connection's token file (baidupan::auth::TokenFile), put in
// place once the conversion has filled it.
struct TokenFiles {
  platform::Fd source;
  baidupan::auth::TokenFile target;
  // How messages name them. The source's path carries the link's name, input that may hold
  // any byte: it is quoted (platform::Quote).
  std::string source_name;
  std::string target_name;
};

struct BaiduTokens {
  // The folder of the links' token sources.
  std::string (InstallRoot::*folder)() const;
  // Fills the new content of the connection's token file from the link's token source. An error
  // ends the step, but the token file is put in place all the same, holding what the conversion
  // wrote before it failed: a token source that cannot be decoded leaves an existing token file
  // with its old content and makes a missing one empty.
  Error (*convert)(TokenFiles& files);
};

// What the step hands the conversion of each link. Lives as long as the step.
struct ConnStep {
  const InstallRoot& root;
  DbHandle& v3;
  IniCache& inis;  // "etc/velmora.conf" and "rclone.conf"
  const BaiduTokens& baidu;
  mode_t umask;  // the process's, read once for every token file the step makes
};

// One link to its connection: a Baidu link's token as the version keeps it, any other link's
// section of "etc/velmora.conf" merged into "rclone.conf" under the connection's cloud-disk name
// (token_url for the OAuth types, S3 keys into the record) and "rclone.conf" saved; then the row
// inserted.
Error newConn(const ConnStep& step, Conn& conn);

// The token files of a Baidu link. A name that leads outside the token folder (absolute, a ".."
// element, a symbolic link on the way) is refused before any file is opened; "" and "." name the
// folder itself.
platform::Result<TokenFiles> OpenTokenFiles(const ConnStep& step, const Conn& conn);

}  // namespace migration
