// The records of a version-2 installation: database rows (read only) and the two sections of
// "config/Velmora.conf".
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/db.h"
#include "platform/ini/ini.h"

namespace migration::v2 {

// One cloud link (account); table link_table.
struct LinkTable {
  int64_t ID = 0;
  std::string Type;
  std::string UserName;
  std::string FreeSpace;
  int64_t Status = 0;
  std::string Time;
};

// One 2.0 sync task; table sync_parameter.
struct SyncParameter {
  int64_t Id = 0;
  std::string TaskName;
  std::string LinkName;
  std::string ServerType;
  int64_t SyncMod = 0;
  int64_t FilterMod = 0;
  std::string Filter;
  int64_t FilterStatus = 0;
  int64_t Size = 0;
  int64_t Encryption = 0;
  std::string Password;
  int64_t Threads = 0;
  std::string Local;
  std::string Cloud;
  std::string FileConflictStrategy;
  int64_t Status = 0;
  uint8_t Insufficient = 0;  // not stored
  std::string Username;
};

// Section [TaskSettings] of "config/Velmora.conf".
struct TaskSettings {
  int64_t RollingTime = 0;  // minutes
  int64_t Status = 0;
  int64_t BandwidthLimitUpload = 0;    // MiB/s
  int64_t BandwidthLimitDownload = 0;  // MiB/s

  static TaskSettings From(const platform::ini::File& file);
};

// Section [Settings] of "config/Velmora.conf".
struct SettingsData {
  int64_t ReconnectMod = 0;
  int64_t MaxConcurrentName = 0;
  int64_t MaxLogName = 0;
  std::string ConfLocation;
  std::string AdminAuthority;

  static SettingsData From(const platform::ini::File& file);
};

const platform::db::Schema<LinkTable>& LinkTableSchema();
const platform::db::Schema<SyncParameter>& SyncParameterSchema();

}  // namespace migration::v2
