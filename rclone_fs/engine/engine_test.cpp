// The engine child, the configuration calls and the backend registry, against the real rclone.
#include "rclone_fs/engine/engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/fs.h"
#include "rclone_fs/engine/rc_transport.h"
#include "rclone_fs/engine/registry.h"
#include "rclone_fs/engine/testing.h"
#include "tests/support/ok.h"

namespace rclone_fs::engine {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = dir_ / "rclone.conf";
    WriteFile(conf_, "[first]\ntype = local\n\n[second]\ntype = alias\nremote = first:" +
                         dir_.path().string() +
                         "\n\n[third]\ntype = nosuch\n\n[untyped]\nfoo = bar\n");
    ASSERT_OK(SetConfigPath(conf_));
  }

  ScratchDir dir_;
  std::string conf_;
};

TEST(EngineStartTest, SettingTheConfigPathStartsNothing) {
  ScratchDir dir;
  const char* old = getenv("VELMORA_RCLONE");
  setenv("VELMORA_RCLONE", "/nonexistent/rclone", 1);
  ASSERT_EQ(chdir(dir.path().string().c_str()), 0);
  Initialise();
  ASSERT_OK(SetConfigPath("rclone.conf"));
  EXPECT_EQ(ConfigPath(),
            dir.path().string() + "/rclone.conf");  // absolute against the working folder
  EXPECT_EQ(ChildPid(), 0);
  // Only an operation that needs the engine fails, naming the program.
  auto sections = ConfigListSections();
  ASSERT_FALSE(sections.ok());
  EXPECT_NE(sections.err.text().find("/nonexistent/rclone"), std::string::npos)
      << sections.err.text();
  EXPECT_EQ(ChildPid(), 0);
  if (old)
    setenv("VELMORA_RCLONE", old, 1);
  else
    unsetenv("VELMORA_RCLONE");
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(EngineTest, ChildListensOnLoopbackWithSecretsOutOfItsCommandLine) {
  auto first = ConfigListSections();
  ASSERT_OK(first.err);
  pid_t pid = ChildPid();
  ASSERT_GT(pid, 0);
  std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(cmdline.find("127.0.0.1:0"), std::string::npos);
  EXPECT_EQ(cmdline.find("rc-user"), std::string::npos);
  EXPECT_EQ(cmdline.find("rc-pass"), std::string::npos);
  EXPECT_EQ(cmdline.find("-vv"), std::string::npos);
  // Without the credentials nothing answers, not even the no-op call.
  RcTransportOptions options;
  options.port = ListenPort();
  RcTransport anonymous(options);
  auto res = anonymous.Send(Context(), {"POST", "/rc/noop", {}, "application/json", "{}"});
  ASSERT_OK(res.err);
  EXPECT_EQ(res.value.status, 401);
  // One child per process: later operations reuse it.
  ASSERT_OK(ConfigListSections().err);
  EXPECT_EQ(ChildPid(), pid);
}

TEST_F(EngineTest, ChildIsReplacedWhenItDies) {
  ASSERT_OK(ConfigListSections().err);
  pid_t pid = ChildPid();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  for (int i = 0; i < 200 && ChildPid() != 0; ++i) usleep(10000);
  auto again = ConfigListSections();
  ASSERT_OK(again.err);
  EXPECT_NE(ChildPid(), pid);
}

TEST_F(EngineTest, ConfigurationCalls) {
  auto sections = ConfigListSections();
  ASSERT_OK(sections.err);
  EXPECT_EQ(sections.value, (std::vector<std::string>{"first", "second", "third", "untyped"}));

  struct Case {
    std::string section, key, want;
  } cases[] = {{"first", "type", "local"},
               {"second", "remote", "first:" + dir_.path().string()},
               {"untyped", "type", ""},
               {"missing", "type", ""}};
  for (const auto& c : cases) {
    auto v = ConfigGetValue(c.section, c.key);
    ASSERT_OK(v.err);
    EXPECT_EQ(v.value, c.want) << c.section << "." << c.key;
  }

  ASSERT_OK(ConfigSetValue("first", "copy_links", "false"));
  EXPECT_NE(ReadFile(conf_).find("copy_links = false"), std::string::npos);

  ASSERT_OK(ConfigDeleteRemote("second"));
  ASSERT_OK(ConfigDeleteRemote("never-there"));
  EXPECT_EQ(ReadFile(conf_).find("[second]"), std::string::npos);
}

TEST_F(EngineTest, RegistryFindsBackendsAndUsesReplacedOpenFunctions) {
  auto local = Find("local");
  ASSERT_OK(local.err);
  EXPECT_EQ(local.value->Name, "local");
  auto s3 = Find("s3");
  ASSERT_OK(s3.err);
  bool has_examples = false;
  for (const auto& o : s3.value->Options) has_examples |= o.Name == "region" && !o.Examples.empty();
  EXPECT_TRUE(has_examples);

  auto missing = Find("nosuch");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err.text(), "didn't find backend called \"nosuch\"");

  // Every open goes through the entry's current open function, which sees the section's keys and
  // can record options in it.
  NewFsFunc previous = local.value->NewFs();
  int calls = 0;
  local.value->SetNewFs(
      [&](const Context& ctx, const std::string& name, const std::string& root, ConfigMap& m) {
        ++calls;
        EXPECT_EQ(m.Get("type").value_or(""), "local");
        m.Set("links", "false");
        return previous(ctx, name, root, m);
      });
  auto fs = NewFs(Context(), "first:" + dir_.path().string());
  local.value->SetNewFs(previous);
  ASSERT_OK(fs.err);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fs.value->String(), "first:" + dir_.path().string());
  EXPECT_NE(ReadFile(conf_).find("links = false"), std::string::npos);
}

TEST_F(EngineTest, OpenErrors) {
  struct Case {
    std::string remote, want;
  } cases[] = {{"missing:", "didn't find section in config file"},
               {"untyped:", "didn't find section in config file"},
               {"third:", "didn't find backend called \"nosuch\""}};
  for (const auto& c : cases) {
    auto fs = NewFs(Context(), c.remote);
    ASSERT_FALSE(fs.ok()) << c.remote;
    EXPECT_EQ(fs.err.text(), c.want);
  }
}

TEST_F(EngineTest, CancelledContextStopsARequest) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  auto r = Call(ctx, "rc/noop", Json::object());
  EXPECT_EQ(r.err, platform::context::Canceled());
}

}  // namespace
}  // namespace rclone_fs::engine
