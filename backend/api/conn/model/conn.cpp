/*
 * Derives the names a connection is filed under, hides its credentials and maps the record to
 * database columns and JSON. The token file's name is built on the cloud-disk name, so changing
 * Uid or Name points the record at another remote and another token file. One static table serves
 * both the schema and the JSON output.
 */
#include "backend/api/conn/model/conn.h"

#include "ilka/os/user.h"

#include "backend/api/record.h"

namespace api::conn::model {

std::string cloudDiskName(int64_t uid, const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two hex digits per byte, plus a dash and at most 20 characters for a 64-bit id, sign included.
  out.reserve(name.size() * 2 + 22);
  // Unsigned, since a negative char would index before kHex; 'a' is 0x61 and gives 6, then 1.
  for (unsigned char c : name) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  out.push_back('-');
  out += std::to_string(uid);
  return out;
}

std::string Conn::CloudDiskName() const { return cloudDiskName(Uid, Name); }

std::string Conn::BaiduTokenStoragePath() const {
  return std::string(kBaiduTokenFilePrefix) + CloudDiskName() + ".conf";
}

void Conn::MaskSecret() {
  // Pointers, so that the assignment changes the record's own fields; an empty field stays empty
  // and still shows that nothing was set.
  for (std::string* field : {&AccessKeyId, &SecretAccessKey, &Username, &Password}) {
    if (!field->empty()) *field = kSecretPlaceholder;
  }
}

void Conn::ApplyUname() { Uname = ilka::os::LoginNameOrId(Uid); }

namespace {

// The record's columns and JSON keys.
const RecordTable<Conn>& Table() {
  static const RecordTable<Conn> table{
      "Conn",
      {
          Stored("ID", &Conn::ID, "id"),
          Stored("Uid", &Conn::Uid, "uid"),
          ShownOnly(&Conn::Uname, "uname"),
          Stored("Name", &Conn::Name, "name"),
          Stored("Type", &Conn::Type, "type"),
          Stored("Status", &Conn::Status, "status"),
          Stored("CreateTime", &Conn::CreateTime, "createTime"),
          Stored("AvailableSpace", &Conn::AvailableSpace, "availableSpace"),
          Stored("RootDir", &Conn::RootDir, "rootDir"),
          Stored("Username", &Conn::Username, "username"),
          Stored("Password", &Conn::Password, "password"),
          Stored("AccessKeyId", &Conn::AccessKeyId, "accessKeyId"),
          Stored("SecretAccessKey", &Conn::SecretAccessKey, "secretAccessKey"),
          Stored("Endpoint", &Conn::Endpoint, "endpoint"),
      },
      &Conn::ID,
  };
  return table;
}

}  // namespace

const platform::db::Schema<Conn>& ConnSchema() { return Table().Schema(); }

nlohmann::ordered_json ToJson(const Conn& c) { return Table().ToJson(c); }

}  // namespace api::conn::model
