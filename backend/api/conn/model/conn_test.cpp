/*
 * Checks the connection record without any remote storage: names, masking and user lookup in
 * memory, then columns and JSON over a scratch database. Expected texts are spelled out in full,
 * so a changed naming scheme, column order or JSON key fails here.
 */
#include "backend/api/conn/model/conn.h"

#include <gtest/gtest.h>

#include "platform/json_text.h"
#include "tests/support/ok.h"
#include "tests/support/scratch.h"

namespace api::conn::model {
namespace {

// Each byte becomes two hex digits, so the six UTF-8 bytes of the Chinese name give twelve. An
// empty name leaves only the dash and the id, and a negative id brings its own sign, hence the
// double dash in 61--5.
TEST(ConnNamingTest, CloudDiskAndTokenFileNames) {
  struct Case {
    std::string name;
    int64_t uid;
    std::string disk, token;
  } cases[] = {
      {"ab", 0, "6162-0", "baidut-6162-0.conf"},
      {"My Box", 0, "4d7920426f78-0", "baidut-4d7920426f78-0.conf"},
      {"百度", 1000, "e799bee5baa6-1000", "baidut-e799bee5baa6-1000.conf"},
      {"", 0, "-0", "baidut--0.conf"},
      {"a", -5, "61--5", "baidut-61--5.conf"},
  };
  for (const auto& c : cases) {
    Conn conn;
    conn.Name = c.name;
    conn.Uid = c.uid;
    EXPECT_EQ(conn.CloudDiskName(), c.disk);
    EXPECT_EQ(conn.BaiduTokenStoragePath(), c.token);
  }
}

TEST(ConnTest, MaskSecretIsBaiduPanApplyUname) {
  Conn conn;
  // A single space counts as a set password, because only the empty string is left alone.
  conn.Password = " ";
  conn.MaskSecret();
  EXPECT_EQ(conn.Password, "<secret_data>");
  EXPECT_EQ(conn.AccessKeyId, "");
  EXPECT_EQ(conn.Username, "");

  for (const char* type : {"baidu_netdisk", "BaiduPan", ""}) {
    conn.Type = type;
    EXPECT_FALSE(conn.IsBaiduPan()) << type;
  }
  conn.Type = "baidupan";
  EXPECT_TRUE(conn.IsBaiduPan());

  conn.Uid = 0;
  conn.ApplyUname();
  EXPECT_EQ(conn.Uname, "root");
  // Relies on the machine having no user with this id, so that the decimal id is used.
  conn.Uid = 987654;
  conn.ApplyUname();
  EXPECT_EQ(conn.Uname, "987654");
}

TEST(ConnTest, StoredLayoutAndJson) {
  testsupport::ScratchDir dir;
  auto db = platform::db::DbHandle::Open(dir / "v3.db", platform::db::Naming::kPlural);
  ASSERT_OK(db);
  ASSERT_OK(db.value.AutoMigrate(ConnSchema()));
  Conn conn;
  conn.Name = "ab";
  // Set to show that Uname stays in this object but is missing from the row read back below.
  conn.Uname = "kept in memory only";
  ASSERT_OK(db.value.Create(ConnSchema(), conn));
  EXPECT_EQ(conn.ID, 1);

  auto rows = db.value.Query("SELECT create_time, uid FROM conns");
  ASSERT_OK(rows);
  EXPECT_EQ(std::get<std::string>(rows.value.at(0).at(0)), "0001-01-01 00:00:00+00:00");
  auto columns = db.value.Query("SELECT name FROM pragma_table_info('conns')");
  ASSERT_OK(columns);
  std::string names;
  for (const auto& row : columns.value) names += std::get<std::string>(row.at(0)) + ",";
  EXPECT_EQ(names,
            "id,uid,name,type,status,create_time,available_space,root_dir,username,password,"
            "access_key_id,secret_access_key,endpoint,");
  auto back = db.value.First(ConnSchema(), "name = ?", {std::string("ab")});
  ASSERT_OK(back);
  EXPECT_EQ(back.value.Uname, "");

  // The credentials are all empty here, so masking must leave their JSON values empty.
  conn.MaskSecret();
  EXPECT_EQ(platform::JsonText(ToJson(conn)),
            R"({"id":1,"uid":0,"uname":"kept in memory only","name":"ab","type":"","status":0,)"
            R"("createTime":"0001-01-01T00:00:00Z","availableSpace":0,"rootDir":"","username":"",)"
            R"("password":"","accessKeyId":"","secretAccessKey":"","endpoint":""})");
}

}  // namespace
}  // namespace api::conn::model
