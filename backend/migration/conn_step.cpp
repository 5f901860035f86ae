#include "backend/migration/conn_step.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <array>
#include <utility>

#include "platform/file.h"
#include "platform/path.h"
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
// cannot be read or parsed is an error: its remotes must not be lost by writing over it. It is
// read as the engine reads it, and written in the forms that the engine reads back as meant, so
// that the remotes already in it stay as they are.
platform::Result<std::shared_ptr<platform::ini::File>> LoadEngineConfig(IniCache& inis,
                                                                        const std::string& path) {
  platform::ini::LoadFailure failure = platform::ini::LoadFailure::kNone;
  // The file receives secrets: what it held is read from the file itself, never through a link.
  auto loaded = inis.Load(path, &failure, platform::Links::kRefuse, platform::ini::Reader::kEngine);
  if (!loaded.ok() && failure != platform::ini::LoadFailure::kNotExist) return loaded.err;
  if (!loaded.ok()) loaded.value = std::make_shared<platform::ini::File>();
  loaded.value->ReadBy(platform::ini::Reader::kEngine);
  return loaded.value;
}

// Every key of the link must read back from "rclone.conf" as it was. A line break in a value,
// CR or LF, would leave the file unreadable to the engine or to others that read it; the engine
// renames a key "-" and drops an empty or one-blank key. Checked before anything of the link is
// merged, so that the file stays as it was; the error never shows the value.
Error CheckEngineKeys(const Conn& conn, const platform::ini::Section& link) {
  for (const auto& key : link.keys()) {
    if (key.value.find_first_of("\r\n") != std::string::npos) {
      return Error::New(fmt::format("connection {}: the value of key {} holds a line break",
                                    platform::Quote(conn.Name), platform::Quote(key.name)));
    }
    if (!platform::ini::WritesExactly(key.name, key.value, platform::ini::Reader::kEngine)) {
      return Error::New(
          fmt::format("connection {}: key {} cannot be written so that the engine reads it back",
                      platform::Quote(conn.Name), platform::Quote(key.name)));
    }
  }
  return {};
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

// `err`, a platform error that names `path` raw, naming it as `quoted` instead.
Error QuotingPath(const Error& err, const std::string& path, const std::string& quoted) {
  std::string text = err.text();
  if (const size_t at = text.find(path); at != std::string::npos)
    text.replace(at, path.size(), quoted);
  return Error::New(text);
}

void RemoveStaleTokenTemporaries(const InstallRoot& root) {
  platform::Fd folder(::open(root.Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  platform::RemoveStaleTemporariesAt(folder.get(), [](std::string_view of) {
    return of.starts_with(api::conn::model::kBaiduTokenFilePrefix);
  });
}

Error ConvertEngineConn(const ConnStep& step, Conn& conn) {
  auto links = step.inis.Load(step.root.V2EngineLinks());
  if (!links.ok()) return links.err;
  const platform::ini::Section* link = links.value->GetSection(conn.Name);
  if (link == nullptr) {
    return Error::New(fmt::format("section {} not found", platform::Quote(conn.Name)));
  }
  if (Error err = CheckEngineKeys(conn, *link)) return err;

  const std::string engine_path = step.root.EngineConfig();
  auto engine = LoadEngineConfig(step.inis, engine_path);
  if (!engine.ok()) return engine.err;
  platform::ini::Section& remote = engine.value->SectionOrCreate(conn.CloudDiskName());
  for (const auto& key : link->keys()) remote.Set(key.name, key.value);
  if (auto token_url = platform::settings::RelayTokenUrl(conn.Type)) {
    remote.Set("token_url", *token_url);
  }
  if (Error err = step.inis.Save(engine_path, engine.value)) return err;

  if (conn.Type.starts_with("s3")) {
    if (Error err = TakeS3Keys(*link, conn)) return err;
  }
  return step.v3.Create(api::conn::model::ConnSchema(), conn);
}

Error ConvertBaiduConn(const ConnStep& step, Conn& conn) {
  auto files = OpenTokenFiles(step, conn);
  if (!files.ok()) return files.err;
  // The token file is made even when the conversion fails part-way, as writing into it would
  // have left it; only the step's error tells. Its content is flushed here, its folder once at the
  // end of the step (TransformConns).
  const Error converted = step.baidu.convert(files.value);
  const Error committed =
      files.value.target.Commit(platform::Replacement::Sync::kContent, step.umask);
  if (converted) return converted;
  if (committed) return committed;
  conn.RootDir = kBaiduRootDir;
  return step.v3.Create(api::conn::model::ConnSchema(), conn);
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

Error newConn(const ConnStep& step, Conn& conn) {
  if (conn.IsBaiduPan()) return ConvertBaiduConn(step, conn);
  return ConvertEngineConn(step, conn);
}

Error TransformConns(const InstallRoot& root, DbHandle& v2, DbHandle& v3,
                     const BaiduTokens& baidu) {
  auto links = v2.Find(v2::LinkTableSchema());
  if (!links.ok()) return links.err;
  platform::IgnoreError(v3.DeleteAll(api::conn::model::ConnSchema()),
                        "the inserts that follow meet the same fault");
  // A run killed while it saved "rclone.conf" or a token file left a temporary copy beside it;
  // nothing else writes those files while a migration runs.
  platform::ini::File::RemoveStaleTemporaries(root.EngineConfig());
  RemoveStaleTokenTemporaries(root);
  IniCache inis;
  const ConnStep step{root, v3, inis, baidu, platform::FileCreationMask()};
  // One transaction for the rows, committed also when a link fails, so that the rows of the
  // links before it stay.
  return v3.Batch([&]() -> Error {
    Error err;
    bool tokens = false;
    for (const auto& link : links.value) {
      Conn conn = ConnFromLink(link);
      tokens = tokens || conn.IsBaiduPan();
      if ((err = newConn(step, conn))) break;
    }
    // Every token file's content was flushed before it was renamed into place, so whatever the
    // folder names after a crash is whole; one flush of the folder then makes all the renames
    // durable, before the step ends and before the rows that name the files are committed. That
    // is the durability of a flush of the folder after each file, for one flush in all.
    if (tokens) platform::SyncFolder(root.Folder());
    return err;
  });
}

platform::Result<TokenFiles> OpenTokenFiles(const ConnStep& step, const Conn& conn) {
  const std::string& name = conn.Name;
  const std::string folder = (step.root.*step.baidu.folder)();
  if (LeavesFolder(folder, name)) {
    return Error::New(fmt::format("link {} leads outside its token folder", platform::Quote(name)));
  }
  TokenFiles files;
  const std::string source_path = platform::JoinPath(folder, name);
  files.source_name = platform::Quote(source_path);
  auto source = platform::OpenForReading(source_path);
  if (!source.ok()) return QuotingPath(source.err, source_path, files.source_name);
  files.source = std::move(source.value);
  files.target_name = step.root.BaiduTokenFile(conn.BaiduTokenStoragePath());
  auto target = baidupan::auth::TokenFile::Open(files.target_name);
  if (!target.ok()) return target.err;
  files.target = std::move(target.value);
  return files;
}

}  // namespace migration
