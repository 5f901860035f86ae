// Pieces of the connection step shared by every version: the link-to-connection mapping, the
// row loop, and the conversion of links whose remote lives in the sync engine's configuration.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "backend/api/conn/model/conn.h"
#include "backend/migration/v2/records.h"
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

using NewConnFunc =
    std::function<platform::Error(const std::string& root, platform::db::DbHandle& v3, Conn&)>;

// Reads every link, deletes every connection row, converts the links in order with `new_conn`
// and stops at the first error. Rows saved before an error stay committed.
platform::Error TransformConnsWith(const std::string& root, platform::db::DbHandle& v2,
                                   platform::db::DbHandle& v3, const NewConnFunc& new_conn);

// A link whose remote lives in the engine: its section of "etc/velmora.conf" merged into
// "rclone.conf" under the connection's cloud-disk name (token_url for the OAuth types, S3 keys
// into the record), "rclone.conf" saved, then the row inserted.
platform::Error ConvertEngineConn(const std::string& root, platform::db::DbHandle& v3, Conn& conn);

// The two files of a Baidu link's conversion: its token source, the file named by the link in
// `source_dir`, opened read-only (a regular file or a folder, nothing that could block), and the
// connection's token file, opened by baidupan::auth::OpenTokenFile. A name that leads outside
// `source_dir` (absolute, a ".." element, a symbolic link on the way) is refused before any file
// is opened; "" and "." name the folder itself.
struct TokenFiles {
  platform::Fd source;
  platform::Fd target;
  std::string source_path;
  std::string target_path;
};
platform::Result<TokenFiles> OpenTokenFiles(const std::string& root, const std::string& source_dir,
                                            const Conn& conn);

// A converted Baidu connection: its root folder set and its row inserted.
platform::Error SaveBaiduConn(platform::db::DbHandle& v3, Conn& conn);

}  // namespace migration
