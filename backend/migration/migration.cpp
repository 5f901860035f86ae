#include "backend/migration/migration.h"

#include <filesystem>

#include "backend/api/conn/model/conn.h"
#include "backend/api/setting/model/setting.h"
#include "backend/api/task/model/task.h"
#include "backend/config/config.h"
#include "backend/migration/v2/records.h"
#include "platform/stop.h"

namespace migration {

std::string JoinRoot(const std::string& root, const std::string& relative) {
  if (root.empty()) return std::filesystem::path(relative).lexically_normal().string();
  std::string joined = (std::filesystem::path(root) / relative).lexically_normal().string();
  if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

platform::ini::File parseV2ConfigFile(const std::string& root) {
  auto file = platform::ini::File::Load(JoinRoot(root, "config/Velmora.conf"));
  if (!file.ok()) platform::Stop(file.err.text());
  return std::move(file.value);
}

DbHandle OpenV2(const std::string& path) {
  auto v2 = DbHandle::Open(path, platform::db::Naming::kSingular);
  if (!v2.ok()) platform::Stop(v2.err.text());
  return std::move(v2.value);
}

DbHandle OpenV3(const std::string& root) {
  auto v3 = DbHandle::Open(JoinRoot(root, config::DB_PATH), platform::db::Naming::kPlural);
  if (!v3.ok()) platform::Stop(v3.err.text());
  // A failure here shows later, at the first statement on the missing table.
  (void)v3.value.AutoMigrate(api::conn::model::ConnSchema());
  (void)v3.value.AutoMigrate(api::task::model::TaskSchema());
  (void)v3.value.AutoMigrate(api::setting::model::SettingSchema());
  return std::move(v3.value);
}

std::pair<DbHandle, DbHandle> PrepareDB(const std::string& root) {
  const platform::ini::File conf = parseV2ConfigFile(root);
  std::string v2_path = conf.String("Settings", "conf_location");
  // A configured path is taken as written, relative to the working directory.
  if (v2_path.empty()) v2_path = JoinRoot(root, "config/velmoraDB");
  DbHandle v2 = OpenV2(v2_path);
  DbHandle v3 = OpenV3(root);
  return {std::move(v2), std::move(v3)};
}

std::pair<DbHandle, DbHandle> PrepareFixedDB(const std::string& root) {
  DbHandle v2 = OpenV2(JoinRoot(root, "config/velmoraDB"));
  DbHandle v3 = OpenV3(root);
  return {std::move(v2), std::move(v3)};
}

Error CheckSyncParameterTable(DbHandle& v2) {
  auto rows =
      v2.Query("SELECT name FROM sqlite_master WHERE type='table' AND name='sync_parameter'");
  if (!rows.ok()) return rows.err;
  std::string name;
  if (!rows.value.empty() && !rows.value[0].empty()) {
    if (auto* text = std::get_if<std::string>(&rows.value[0][0])) name = *text;
  }
  if (name.empty()) return Error::New("sync_parameter table not found");
  return {};
}

}  // namespace migration
