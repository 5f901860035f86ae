#include "backend/api/conn/model/conn.h"

#include "ilka/os/user.h"

namespace api::conn::model {

using platform::db::Field;

std::string cloudDiskName(int64_t uid, const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size() * 2 + 22);
  for (unsigned char c : name) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  out.push_back('-');
  out += std::to_string(uid);
  return out;
}

std::string Conn::CloudDiskName() const { return cloudDiskName(Uid, Name); }

std::string Conn::BaiduTokenStoragePath() const { return "baidut-" + CloudDiskName() + ".conf"; }

void Conn::MaskSecret() {
  for (std::string* field : {&AccessKeyId, &SecretAccessKey, &Username, &Password}) {
    if (!field->empty()) *field = kSecretPlaceholder;
  }
}

void Conn::ApplyUname() { Uname = ilka::os::LoginNameOrId(Uid); }

const platform::db::Schema<Conn>& ConnSchema() {
  static const platform::db::Schema<Conn> schema{
      "Conn",
      {
          Field("ID", &Conn::ID),
          Field("Uid", &Conn::Uid),
          Field("Name", &Conn::Name),
          Field("Type", &Conn::Type),
          Field("Status", &Conn::Status),
          Field("CreateTime", &Conn::CreateTime),
          Field("AvailableSpace", &Conn::AvailableSpace),
          Field("RootDir", &Conn::RootDir),
          Field("Username", &Conn::Username),
          Field("Password", &Conn::Password),
          Field("AccessKeyId", &Conn::AccessKeyId),
          Field("SecretAccessKey", &Conn::SecretAccessKey),
          Field("Endpoint", &Conn::Endpoint),
      },
      &Conn::ID,
  };
  return schema;
}

nlohmann::ordered_json ToJson(const Conn& c) {
  return {
      {"id", c.ID},
      {"uid", c.Uid},
      {"uname", c.Uname},
      {"name", c.Name},
      {"type", c.Type},
      {"status", c.Status},
      {"createTime", platform::FormatRfc3339(c.CreateTime)},
      {"availableSpace", c.AvailableSpace},
      {"rootDir", c.RootDir},
      {"username", c.Username},
      {"password", c.Password},
      {"accessKeyId", c.AccessKeyId},
      {"secretAccessKey", c.SecretAccessKey},
      {"endpoint", c.Endpoint},
  };
}

}  // namespace api::conn::model
