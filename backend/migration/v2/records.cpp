/*
 * Maps the version-2 records to their stored form. The two From functions fill a struct from one
 * section of an INI file, and the two schema functions pair struct members with database columns.
 * Each schema is built on the first call and shared by reference afterwards.
 */
#include "backend/migration/v2/records.h"

namespace migration::v2 {

using platform::db::Field;

TaskSettings TaskSettings::From(const platform::ini::File& file) {
  constexpr std::string_view kSection = "TaskSettings";
  // The values reach the struct by position, so this order must follow the member declarations.
  // All four are int64_t, so a swapped pair would still compile and silently exchange two
  // settings.
  return {
      file.Int(kSection, "rolling_time"),
      file.Int(kSection, "status"),
      file.Int(kSection, "bandwidth_limit_upload"),
      file.Int(kSection, "bandwidth_limit_download"),
  };
}

SettingsData SettingsData::From(const platform::ini::File& file) {
  constexpr std::string_view kSection = "Settings";
  // Positional as well: three integers, then the two strings, in the order SettingsData declares
  // them.
  return {
      file.Int(kSection, "reconnect_mod"),      file.Int(kSection, "max_concurrent_name"),
      file.Int(kSection, "max_log_name"),       file.String(kSection, "conf_location"),
      file.String(kSection, "admin_authority"),
  };
}

const platform::db::Schema<LinkTable>& LinkTableSchema() {
  // A function-local static is initialised once, even when several threads make the first call
  // together, so the returned reference stays valid for callers that keep it.
  static const platform::db::Schema<LinkTable> schema{
      "LinkTable",
      {
          Field("ID", &LinkTable::ID, "INTEGER", "id"),
          Field("Type", &LinkTable::Type, "text", "type"),
          Field("UserName", &LinkTable::UserName, "text", "user_name"),
          Field("FreeSpace", &LinkTable::FreeSpace, "text", "free_space"),
          Field("Status", &LinkTable::Status, "int", "status"),
          Field("Time", &LinkTable::Time, "text", "time"),
      },
      &LinkTable::ID,
  };
  return schema;
}

const platform::db::Schema<SyncParameter>& SyncParameterSchema() {
  using S = SyncParameter;
  // Insufficient has no Field because it is not stored. A new stored column needs both a member in
  // SyncParameter and an entry here.
  static const platform::db::Schema<S> schema{
      "SyncParameter",
      {
          Field("Id", &S::Id, "INTEGER", "id"),
          Field("TaskName", &S::TaskName, "text", "task_name"),
          Field("LinkName", &S::LinkName, "text", "link_name"),
          Field("ServerType", &S::ServerType, "text", "server_type"),
          Field("SyncMod", &S::SyncMod, "int", "sync_mod"),
          Field("FilterMod", &S::FilterMod, "int", "filter_mod"),
          Field("Filter", &S::Filter, "text", "filter"),
          Field("FilterStatus", &S::FilterStatus, "int", "filter_status"),
          Field("Size", &S::Size, "int", "size"),
          Field("Encryption", &S::Encryption, "int", "encryption"),
          Field("Password", &S::Password, "text", "password"),
          Field("Threads", &S::Threads, "int", "threads"),
          Field("Local", &S::Local, "text", "local"),
          Field("Cloud", &S::Cloud, "text", "cloud"),
          Field("FileConflictStrategy", &S::FileConflictStrategy, "text", "file_conflict_strategy"),
          Field("Status", &S::Status, "int", "status"),
          Field("Username", &S::Username, "text", "username"),
      },
      &S::Id,
  };
  return schema;
}

}  // namespace migration::v2
