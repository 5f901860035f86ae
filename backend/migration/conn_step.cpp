#include "backend/migration/conn_step.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <array>
#include <utility>

#include "backend/migration/ini_cache.h"
#include "backend/migration/migration.h"
#include "platform/file.h"
#include "platform/quote.h"
#include "platform/settings.h"

namespace migration {
namespace {

using platform::Error;

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypeMap{{
    {"Box", "box"},
    {"Pcloud", "pcloud"},
    {"Yandex", "yandex"},
    {"aliyun", "s3Alibaba"},
    {"Dropbox", "dropbox"},
    {"AmazonS3", "s3AWS"},
    {"OpenDrive", "opendrive"},
    {"BackblazeB2", "b2"},
    {"googledrive", "drive"},
    {"baidu_netdisk", "baidupan"},
}};

Error MissingKey(const std::string& section, const std::string& key) {
  return Error::New(fmt::format("error when getting key of section {}: key {} not exists",
                                platform::Quote(section), platform::Quote(key)));
}

// "rclone.conf" as it stands, or an empty file when there is none yet. A file that exists but
// cannot be read or parsed is an error: its remotes must not be lost by writing over it.
platform::Result<std::shared_ptr<platform::ini::File>> LoadEngineConfig(const std::string& path) {
  platform::ini::LoadFailure failure = platform::ini::LoadFailure::kNone;
  auto loaded = IniCache::Load(path, &failure);
  if (loaded.ok()) return loaded;
  if (failure == platform::ini::LoadFailure::kNotExist) {
    return std::make_shared<platform::ini::File>();
  }
  return loaded.err;
}

// Access keys and endpoint of an S3-type link.
Error TakeS3Keys(const platform::ini::Section& link, Conn& conn) {
  auto access = link.Value("access_key_id");
  if (!access) return MissingKey(link.name(), "access_key_id");
  auto secret = link.Value("secret_access_key");
  if (!secret) return MissingKey(link.name(), "secret_access_key");
  conn.AccessKeyId = *access;
  conn.SecretAccessKey = *secret;
  if (auto endpoint = link.Value("endpoint")) {
    conn.Endpoint = *endpoint;
  } else if (auto region = link.Value("region")) {
    conn.Endpoint = *region;
  } else {
    conn.Endpoint.clear();
  }
  return {};
}

// A link's name leads outside its token folder when it is absolute, holds a ".." element or a
// NUL, or passes through a symbolic link on its way to the file (the file itself may be one, as
// every token source may). "" and "." name the folder itself.
bool LeavesFolder(const std::string& folder, const std::string& name) {
  if (name.starts_with('/') || name.find('\0') != std::string::npos) return true;
  std::string walked = folder;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string element = name.substr(start, slash - start);
    if (element == "..") return true;
    if (slash == std::string::npos) return false;
    if (!element.empty() && element != ".") {
      walked += "/" + element;
      struct stat info {};
      if (::lstat(walked.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
    }
    start = slash + 1;
  }
}

}  // namespace

std::string MapLinkType(const std::string& v2_type) {
  for (const auto& [from, to] : kTypeMap) {
    if (from == v2_type) return std::string(to);
  }
  return v2_type;
}

Conn ConnFromLink(const v2::LinkTable& link) {
  Conn conn;
  conn.Name = link.UserName;
  conn.Type = MapLinkType(link.Type);
  conn.Status = link.Status;
  if (auto time = platform::ParseV2Time(link.Time)) conn.CreateTime = *time;
  return conn;
}

Error TransformConnsWith(const std::string& root, DbHandle& v2, DbHandle& v3,
                         const NewConnFunc& new_conn) {
  auto links = v2.Find(v2::LinkTableSchema());
  if (!links.ok()) return links.err;
  (void)v3.DeleteAll(api::conn::model::ConnSchema());
  // A run killed while it saved "rclone.conf" left a temporary copy beside it; nothing else
  // writes that file while a migration runs.
  platform::ini::File::RemoveStaleTemporaries(JoinRoot(root, "rclone.conf"));
  IniCache::Scope cache;
  // One transaction for the rows, committed also when a link fails, so that the rows of the
  // links before it stay.
  return v3.Batch([&]() -> Error {
    for (const auto& link : links.value) {
      Conn conn = ConnFromLink(link);
      if (Error err = new_conn(root, v3, conn)) return err;
    }
    return {};
  });
}

Error ConvertEngineConn(const std::string& root, DbHandle& v3, Conn& conn) {
  auto links = IniCache::Load(JoinRoot(root, "etc/velmora.conf"));
  if (!links.ok()) return links.err;
  const platform::ini::Section* link = links.value->GetSection(conn.Name);
  if (link == nullptr) return Error::New(fmt::format("section {} not found", conn.Name));

  const std::string engine_path = JoinRoot(root, "rclone.conf");
  auto engine = LoadEngineConfig(engine_path);
  if (!engine.ok()) return engine.err;
  platform::ini::Section& remote = engine.value->SectionOrCreate(conn.CloudDiskName());
  for (const auto& key : link->keys()) remote.Set(key.name, key.value);
  if (auto token_url = platform::settings::RelayTokenUrl(conn.Type)) {
    remote.Set("token_url", *token_url);
  }
  if (Error err = engine.value->Save(engine_path, IniCache::SaveDurability())) {
    IniCache::Forget(engine_path);
    return err;
  }
  IniCache::Saved(engine_path, engine.value);

  if (conn.Type.starts_with("s3")) {
    if (Error err = TakeS3Keys(*link, conn)) return err;
  }
  return v3.Create(api::conn::model::ConnSchema(), conn);
}

platform::Result<TokenFiles> OpenTokenFiles(const std::string& root, const std::string& source_dir,
                                            const Conn& conn) {
  const std::string& name = conn.Name;
  if (LeavesFolder(JoinRoot(root, source_dir), name)) {
    return Error::New(fmt::format("link {} leads outside its token folder", platform::Quote(name)));
  }
  TokenFiles files;
  files.source_path = JoinRoot(root, source_dir + "/" + name);
  auto source = platform::OpenForReading(files.source_path);
  if (!source.ok()) return source.err;
  files.source = std::move(source.value);
  files.target_path = JoinRoot(root, conn.BaiduTokenStoragePath());
  auto target = baidupan::auth::OpenTokenFile(files.target_path);
  if (!target.ok()) return target.err;
  files.target = std::move(target.value);
  return files;
}

Error SaveBaiduConn(DbHandle& v3, Conn& conn) {
  conn.RootDir = kBaiduRootDir;
  return v3.Create(api::conn::model::ConnSchema(), conn);
}

}  // namespace migration
