// The engine child, the configuration calls and the backend registry, against the real rclone.
#include "rclone_fs/engine/engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/fs.h"
#include "rclone_fs/engine/rc_transport.h"
#include "rclone_fs/engine/registry.h"
#include "rclone_fs/engine/testing.h"
#include "tests/support/ok.h"
#include "tests/support/waits.h"

namespace rclone_fs::engine {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;
using testsupport::ScopedEnv;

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

// Variables of the caller that rclone would read as its own configuration, or that hold our own
// settings, reach no child: the engine starts, answers with its own credentials and opens an s3
// remote while all of them are set.
TEST_F(EngineTest, ChildIgnoresTheCallersRcloneAwsAndOwnVariables) {
  WriteFile(conf_,
            "[bucket]\ntype = s3\nprovider = Other\nendpoint = http://127.0.0.1:1\n"
            "access_key_id = a\nsecret_access_key = b\n");
  const std::string log = dir_ / "rclone.log";
  ScopedEnv vars[] = {{"RCLONE_VERBOSE", "1"},
                      {"RCLONE_LOG_FILE", log},
                      {"AWS_CA_BUNDLE", dir_ / "ca.pem"},
                      {"RCLONE_RC_USER", "intruder"},
                      {"RCLONE_RC_PASS", "intruder"},
                      {"RCLONE_RC_NO_AUTH", "true"},
                      {"VELMORA_BAIDU_CLIENT_SECRET", "the-client-secret"}};
  ASSERT_OK(Call(Context(), "rc/noop", Json::object()).err);
  ASSERT_OK(NewFs(Context(), "bucket:").err);
  EXPECT_FALSE(std::filesystem::exists(log));

  std::string child_env = ReadFile("/proc/" + std::to_string(ChildPid()) + "/environ");
  std::vector<std::string> ours;
  for (size_t start = 0, end; start < child_env.size(); start = end + 1) {
    end = child_env.find('\0', start);
    std::string entry = child_env.substr(start, end - start);
    EXPECT_EQ(entry.find("AWS_"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("VELMORA_"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("intruder"), std::string::npos) << entry;
    if (entry.starts_with("RCLONE_")) ours.push_back(entry.substr(0, entry.find('=')));
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"RCLONE_RC_USER", "RCLONE_RC_PASS",
                                            "RCLONE_RC_HTPASSWD", "RCLONE_RC_NO_AUTH"}));
  EXPECT_NE(child_env.find("PATH="), std::string::npos);
}

// A child that stops answering holds no call for ever: each ends with "context deadline
// exceeded" at its limit (the caller's deadline, else the default one; a read's idle limit), and
// once the child answers again the next call works.
TEST_F(EngineTest, CallsToAStoppedChildEndAtTheirDeadline) {
  WriteFile(dir_ / "file.txt", "content");
  auto fs = NewFs(Context(), "first:" + dir_.path().string());
  ASSERT_OK(fs.err);
  // Short limits only once the child runs: starting it may take longer on a busy machine.
  ScopedEnv call_limit("VELMORA_ENGINE_CALL_TIMEOUT_MS", "300");
  ScopedEnv idle_limit("VELMORA_ENGINE_IDLE_TIMEOUT_MS", "300");
  const Fs& remote = *fs.value;
  pid_t pid = 0;
  struct Case {
    std::string name;
    std::function<Error()> run;
  } cases[] = {
      {"view call", [&] { return remote.Stat(Context(), "file.txt", false).err; }},
      {"configuration call", [] { return ConfigListSections().err; }},
      {"opening a remote", [] { return NewFs(Context(), "first:").err; }},
      {"caller's deadline",
       [] {
         auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::milliseconds(200));
         return Call(ctx, "rc/noop", Json::object()).err;
       }},
      {"ranged read",
       [&] {
         std::string out;
         return remote.ReadRange(Context(), "file.txt", 0, 4, &out);
       }},
      {"transfer", [&] { return remote.MoveFile(Context(), "file.txt", "moved.txt"); }},
  };
  for (const auto& c : cases) {
    // The call before left its child stopped: this one replaces it, then the new one is stopped.
    auto [ready, end_ready] = Context::WithTimeout(Context(), std::chrono::seconds(30));
    ASSERT_OK(Call(ready, "rc/noop", Json::object()).err) << c.name;
    pid = ChildPid();
    ASSERT_TRUE(testing::StopAndWait(pid));
    Error err;
    ASSERT_TRUE(testsupport::FinishesWithin(
        std::chrono::seconds(3), [&] { err = c.run(); }, [pid] { kill(pid, SIGCONT); }))
        << c.name << ": still waiting for the stopped child after 3 s";
    EXPECT_EQ(err, platform::context::DeadlineExceeded()) << c.name << ": " << err.text();
  }
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  // The woken child first works off what the abandoned calls left: more than the short default.
  auto [woken, end_woken] = Context::WithTimeout(Context(), std::chrono::seconds(20));
  auto after = remote.List(woken, "");
  ASSERT_OK(after.err);
  EXPECT_EQ(after.value.size(), 2u);  // the conf and the file (moved, maybe, once it woke)
  EXPECT_EQ(ChildPid(), pid);
}

// A transfer is bounded by its progress, not its length: one whose peer stops answering ends at
// the idle limit and its job is stopped; the engine itself goes on answering.
TEST_F(EngineTest, TransferWithoutProgressEndsAtTheIdleLimit) {
  std::filesystem::create_directories(dir_ / "served");
  std::filesystem::create_directories(dir_ / "staged");
  WriteFile(dir_ / "staged/up.txt", "upload");
  auto server = testing::WebDavServer::Start(dir_ / "served", "tester", "secret");
  ASSERT_OK(server.err);
  auto obscured = Call(Context(), "core/obscure", {{"clear", "secret"}});
  ASSERT_OK(obscured.err);
  WriteFile(conf_, "[dav]\ntype = webdav\nurl = " + server.value->url() +
                       "\nvendor = other\nuser = tester\npass = " +
                       obscured.value["obscured"].get<std::string>() + "\n");
  auto fs = NewFs(Context(), "dav:");
  ASSERT_OK(fs.err);

  ScopedEnv idle_limit("VELMORA_ENGINE_IDLE_TIMEOUT_MS", "500");
  const pid_t server_pid = server.value->pid();
  ASSERT_TRUE(testing::StopAndWait(server_pid));
  Error err;
  ASSERT_TRUE(testsupport::FinishesWithin(
      std::chrono::seconds(5),
      [&] { err = fs.value->PutLocalFile(Context(), dir_ / "staged", "up.txt", "up.txt"); },
      [server_pid] { kill(server_pid, SIGCONT); }))
      << "the transfer still waits for the stopped peer after 5 s";
  EXPECT_EQ(err, platform::context::DeadlineExceeded()) << err.text();
  // The stopped job ends soon, though its peer still does not answer.
  auto [check, end_check] = Context::WithTimeout(Context(), std::chrono::seconds(3));
  bool finished = false;
  while (!finished && !check.Done()) {
    auto jobs = Call(check, "job/list", Json::object());
    finished = jobs.ok();
    for (const auto& id : finished ? jobs.value["jobids"] : Json::array()) {
      auto job = Call(check, "job/status", {{"jobid", id}});
      finished = finished && job.ok() && job.value.value("finished", false);
    }
    if (!finished) check.WaitFor(std::chrono::milliseconds(20));
  }
  end_check();
  EXPECT_TRUE(finished);
  ASSERT_EQ(kill(server.value->pid(), SIGCONT), 0);
  ASSERT_OK(fs.value->PutLocalFile(Context(), dir_ / "staged", "up.txt", "up.txt"));
  EXPECT_EQ(ReadFile(dir_ / "served/up.txt"), "upload");
}

// After a call ran out of time the next call first probes the child, within the caller's own
// deadline. A child that answers again is kept and trusted: later calls go to it without a probe.
// One that stays stopped is killed at once and replaced, and a call still waiting on it ends then
// too, not at its own deadline.
TEST_F(EngineTest, AChildThatStaysStoppedIsReplaced) {
  using std::chrono::milliseconds;
  for (bool wakes : {true, false}) {
    SCOPED_TRACE(wakes ? "the child wakes" : "the child stays stopped");
    auto [ready, end_ready] = Context::WithTimeout(Context(), std::chrono::seconds(30));
    ASSERT_OK(Call(ready, "rc/noop", Json::object()).err);
    const pid_t stuck = ChildPid();
    ASSERT_TRUE(testing::StopAndWait(stuck));
    // A call sent before the child fell under suspicion (the brief call's 300 ms), waiting on it.
    auto [patient, end_patient] = Context::WithTimeout(Context(), std::chrono::seconds(20));
    std::promise<void> calling;
    auto waiting = std::async(std::launch::async, [ctx = patient, &calling] {
      calling.set_value();
      return Call(ctx, "rc/noop", Json::object()).err;
    });
    calling.get_future().wait();
    auto [brief, end_brief] = Context::WithTimeout(Context(), milliseconds(300));
    EXPECT_EQ(Call(brief, "rc/noop", Json::object()).err, platform::context::DeadlineExceeded());
    // Suspect now: a short call probes no longer than it may take.
    auto [short_call, end_short] = Context::WithTimeout(Context(), milliseconds(400));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(short_call, "rc/noop", Json::object()).err,
              platform::context::DeadlineExceeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1200));
    EXPECT_EQ(ChildPid(), stuck);
    if (wakes) {
      ASSERT_EQ(kill(stuck, SIGCONT), 0);
    }

    auto [next, end_next] = Context::WithTimeout(Context(), std::chrono::seconds(30));
    ASSERT_OK(Call(next, "rc/noop", Json::object()).err);
    // The waiting call ends once its child answers or is replaced, with an error or the new
    // child's answer, not at its own deadline.
    if (waiting.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      ADD_FAILURE() << "a call still waits on the replaced child";
      kill(stuck, SIGCONT);  // lets it end
    }
    (void)waiting.get();
    if (wakes) {
      EXPECT_EQ(ChildPid(), stuck);
      const uint64_t before = RequestCount();
      ASSERT_OK(Call(next, "rc/noop", Json::object()).err);
      EXPECT_EQ(RequestCount() - before, 1u) << "a child that answered is probed again";
    } else {
      EXPECT_NE(ChildPid(), stuck);
      EXPECT_NE(ChildPid(), 0);
      EXPECT_TRUE(testing::Reaped(stuck)) << "the stuck child " << stuck << " is not reaped";
    }
  }
}

// Whether a request waits unread at the loopback `port`: the server's end of an established
// connection holds bytes it has not read (a stopped engine child got a request).
bool RequestWaitsAt(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue ..., addresses and numbers in hex
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t port_at = local.find(':'), rx_at = queues.find(':');
    if (state != "01" || port_at == std::string::npos || rx_at == std::string::npos) continue;
    if (std::stoi(local.substr(port_at + 1), nullptr, 16) == port &&
        std::stoul(queues.substr(rx_at + 1), nullptr, 16) > 0) {
      return true;
    }
  }
  return false;
}

// Waits up to 20 s for `done`; true once it holds.
bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A caller waits for another caller's probe of a suspect child, or for the start of a new one, no
// longer than its own time allows; and the engine's state stays readable meanwhile. Each new
// child is started through a gate the test opens, so the restart lasts as long as the test needs.
TEST_F(EngineTest, AShortCallDoesNotWaitOutAnothersProbeOrRestart) {
  using std::chrono::milliseconds;
  const std::string gate = dir_ / "gate", starts = dir_ / "starts";
  const char* rclone = std::getenv("VELMORA_RCLONE");
  const std::string program = rclone ? rclone : "rclone";
  WriteFile(dir_ / "gated-rclone", "#!/bin/sh\necho $$ >> '" + starts + "'\n" +  //
                                       "while [ ! -e '" + gate + "' ]; do sleep 0.01; done\n" +
                                       "exec '" + program + "' \"$@\"\n");
  ASSERT_EQ(chmod((dir_ / "gated-rclone").c_str(), 0755), 0);
  ScopedEnv gated("VELMORA_RCLONE", dir_ / "gated-rclone");
  auto starts_seen = [&] {
    const std::string text = ReadFile(starts);
    return std::count(text.begin(), text.end(), '\n');
  };
  WriteFile(gate, "");
  auto [ready, end_ready] = Context::WithTimeout(Context(), std::chrono::seconds(30));
  ASSERT_OK(Call(ready, "rc/noop", Json::object()).err);
  ASSERT_EQ(starts_seen(), 1);
  const pid_t stuck = ChildPid();
  const int port = ListenPort();
  std::filesystem::remove(gate);
  ASSERT_TRUE(testing::StopAndWait(stuck));
  auto [brief, end_brief] = Context::WithTimeout(Context(), milliseconds(300));
  ASSERT_EQ(Call(brief, "rc/noop", Json::object()).err, platform::context::DeadlineExceeded());

  // A patient call probes the suspect child, then replaces it.
  auto [patient, end_patient] = Context::WithTimeout(Context(), std::chrono::seconds(60));
  auto replacing = std::async(std::launch::async,
                              [ctx = patient] { return Call(ctx, "rc/noop", Json::object()).err; });
  auto short_call = [] {
    auto [ctx, cancel] = Context::WithTimeout(Context(), milliseconds(300));
    return Call(ctx, "rc/noop", Json::object()).err;
  };
  auto open_gate = [&] { WriteFile(gate, ""); };
  ASSERT_TRUE(Eventually([port] { return RequestWaitsAt(port); })) << "no probe reached the child";
  Error during_probe;
  EXPECT_TRUE(testsupport::FinishesWithin(
      std::chrono::seconds(10), [&] { during_probe = short_call(); }, open_gate))
      << "a short call waited for another's probe and restart";
  EXPECT_EQ(during_probe, platform::context::DeadlineExceeded()) << during_probe.text();
  EXPECT_FALSE(testing::Gone(stuck)) << "a short call waited for the end of another's probe";

  ASSERT_TRUE(Eventually([&] { return starts_seen() == 2; })) << "no new child was started";
  Error during_start;
  pid_t pid_during_start = -1;
  EXPECT_TRUE(testsupport::FinishesWithin(
      std::chrono::seconds(10),
      [&] {
        during_start = short_call();
        pid_during_start = ChildPid();
      },
      open_gate))
      << "a short call waited for another's restart";
  EXPECT_EQ(during_start, platform::context::DeadlineExceeded()) << during_start.text();
  EXPECT_EQ(pid_during_start, 0) << "a child that has not started yet counts as running";

  open_gate();
  EXPECT_OK(testsupport::Await(replacing, std::chrono::seconds(60), "the replacing call"));
  EXPECT_NE(ChildPid(), stuck);
  EXPECT_TRUE(testing::Reaped(stuck)) << "the stuck child " << stuck << " is not reaped";
}

// Probes of a suspect child share one budget of 2 s: a call that comes after shorter ones have
// probed in vain gets what is left, and the child is replaced once the 2 s are spent in all.
TEST_F(EngineTest, ProbesOfASuspectChildShareTheirTime) {
  using std::chrono::milliseconds;
  auto [ready, end_ready] = Context::WithTimeout(Context(), std::chrono::seconds(30));
  ASSERT_OK(Call(ready, "rc/noop", Json::object()).err);
  const pid_t stuck = ChildPid();
  ASSERT_TRUE(testing::StopAndWait(stuck));
  auto [brief, end_brief] = Context::WithTimeout(Context(), milliseconds(300));
  ASSERT_EQ(Call(brief, "rc/noop", Json::object()).err, platform::context::DeadlineExceeded());
  // A call that probes for 1.5 s of the 2 s, and ends with its own deadline.
  auto [first, end_first] = Context::WithTimeout(Context(), milliseconds(1500));
  EXPECT_EQ(Call(first, "rc/noop", Json::object()).err, platform::context::DeadlineExceeded());
  EXPECT_EQ(ChildPid(), stuck);

  auto [patient, end_patient] = Context::WithTimeout(Context(), std::chrono::seconds(60));
  const auto start = std::chrono::steady_clock::now();
  auto replacing = std::async(std::launch::async,
                              [ctx = patient] { return Call(ctx, "rc/noop", Json::object()).err; });
  ASSERT_TRUE(Eventually([stuck] { return testing::Gone(stuck); }))
      << "the stuck child was not replaced";
  // The whole 2 s again would mean the first probe's time was not counted.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
      << "the second probe waited 2 s of its own";
  EXPECT_OK(testsupport::Await(replacing, std::chrono::seconds(60), "the replacing call"));
  EXPECT_TRUE(testing::Reaped(stuck)) << "the stuck child " << stuck << " is not reaped";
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

// The engine's own texts echo names and paths. One that holds a line break or a terminal's
// control sequence reaches our errors quoted and escaped, whichever way it comes: a refused call,
// a failed job, the engine's command runner.
TEST_F(EngineTest, EngineTextsWithControlCharactersReachErrorsQuoted) {
  const std::string evil = "a\nforged line \x1b[31m";
  WriteFile(dir_ / evil, "a file, not a folder");
  WriteFile(dir_ / "plain.txt", "plain");
  auto fs = NewFs(Context(), "first:" + dir_.path().string());
  ASSERT_OK(fs.err);
  const Fs& remote = *fs.value;
  struct Case {
    std::string what;
    std::function<Error()> run;
  } cases[] = {
      {"a refused call", [&] { return remote.Mkdir(Context(), evil + "/sub"); }},
      {"a failed job", [&] { return remote.MoveFile(Context(), "plain.txt", evil + "/sub/x"); }},
      {"the command runner",
       [&] { return remote.SetModTime(Context(), evil + "/sub/x", platform::Time{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Error err = c.run();
    ASSERT_FALSE(err.ok());
    const std::string text = err.text();
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](unsigned char b) {
      return b < 0x20 || b == 0x7f;
    })) << text;
    EXPECT_NE(text.find("a\\nforged line \\x1b[31m"), std::string::npos) << text;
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
