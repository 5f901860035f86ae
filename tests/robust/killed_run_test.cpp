// ambrel and corvith killed with SIGKILL at many moments of a run over a generated installation,
// then run again to the end: the installation ends up as after a run that was never interrupted,
// and "rclone.conf" holds its foreign remote at every kill point.
//
// A kill point is a share of the run's work, counted in the read and write calls the tool has
// made (/proc/<pid>/io), not a time: the length of a run changes with the machine's load, the
// calls it makes do not, so every point falls inside the run under any load.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "platform/ini/ini.h"
#include "tests/e2e/e2e.h"

namespace robust {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A few hundred links and a few thousand tasks; the kill points of one tool are shared out
// over kShards tests so that ctest runs them side by side.
constexpr int kLinks = 200;
constexpr int kTasks = 2000;
constexpr int kLogs = 100;
constexpr size_t kLogSize = 2048;
constexpr int kShards = 2;
constexpr int kPointsPerShard = 8;
constexpr int kWorkers = 4;  // runs at once, for the reference runs and the trials alike
// No run of these small installations comes near this, under any load.
constexpr auto kRunLimit = std::chrono::seconds(120);

struct Tool {
  const char* name;
  const char* path;
  fixture::Version version;
};

void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.name; }

const Tool kTools[] = {
    {"ambrel", AMBREL_PATH, fixture::Version::k20},
    {"corvith", CORVITH_PATH, fixture::Version::k22},
};

// What an installation holds after a run: the rows of the three tables, and every file but the
// database with its content (temporary files that a killed save left behind included). A 2.2
// token file's "Deadline" is the time of the run, so it is blanked.
struct State {
  std::vector<std::string> conns, tasks, settings;
  std::map<std::string, std::string> files;
};

State Snapshot(const fs::path& root, fixture::Version version) {
  State state;
  const std::string db = (root / "velmorad.db").string();
  state.conns = e2e::QueryRows(db, "SELECT * FROM conns ORDER BY id");
  state.tasks = e2e::QueryRows(db, "SELECT * FROM tasks ORDER BY id");
  state.settings = e2e::QueryRows(db, "SELECT * FROM settings ORDER BY id");
  static const std::regex deadline("\"Deadline\":[0-9]+");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), root).string();
    const std::string name = entry.path().filename().string();
    if (rel.starts_with("velmorad.db")) continue;
    std::string content = testsupport::ReadFile(entry.path().string());
    if (version != fixture::Version::k20 && name.starts_with("baidut-")) {
      content = std::regex_replace(content, deadline, "\"Deadline\":_");
    }
    state.files[rel] = std::move(content);
  }
  return state;
}

// The first differences, empty when there are none.
std::string Diff(const State& want, const State& got) {
  std::string out;
  auto rows = [&](const char* table, const auto& a, const auto& b) {
    if (a.size() != b.size()) {
      out += fmt::format("{}: {} rows, want {}\n", table, b.size(), a.size());
      return;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) out += fmt::format("{} row {}: {}\n  want {}\n", table, i, b[i], a[i]);
    }
  };
  rows("conns", want.conns, got.conns);
  rows("tasks", want.tasks, got.tasks);
  rows("settings", want.settings, got.settings);
  for (const auto& [path, content] : want.files) {
    auto it = got.files.find(path);
    if (it == got.files.end()) {
      out += "missing file " + path + "\n";
    } else if (it->second != content) {
      out += "file differs: " + path + "\n";
    }
  }
  for (const auto& [path, content] : got.files) {
    if (!want.files.contains(path)) out += "extra file " + path + "\n";
  }
  return out.substr(0, 4000);
}

// "rclone.conf" reads and still holds the foreign remote as it was generated.
bool ForeignRemoteKept(const fs::path& root) {
  auto conf = platform::ini::File::Load((root / "rclone.conf").string());
  if (!conf.ok()) return false;
  const auto* foreign = conf.value.GetSection("foreign");
  return foreign != nullptr && foreign->keys().size() == 2 && foreign->Value("type") == "local" &&
         foreign->Value("nounc") == "true";
}

// The read and write calls that the process `pid` (running, or ended and not yet reaped) has
// made; -1 when they cannot be read.
int64_t IoCalls(pid_t pid) {
  const std::string io = testsupport::ReadFile(fmt::format("/proc/{}/io", pid));
  int64_t total = 0;
  int found = 0;
  for (const char* field : {"syscr: ", "syscw: "}) {
    const size_t at = io.find(field);
    if (at == std::string::npos) continue;
    total += std::strtoll(io.c_str() + at + std::strlen(field), nullptr, 10);
    ++found;
  }
  return found == 2 ? total : -1;
}

// Whether `pid` has ended, leaving it unreaped (its /proc entry stays readable).
bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

struct Trial {
  std::vector<double> kill_at;  // share of the run's calls made before each kill
  int killed = 0;               // runs that the kill really interrupted
  bool foreign_kept = true;
  testsupport::RunResult last;  // the run to the end
  State state;
};

class KilledRunTest : public ::testing::TestWithParam<std::tuple<Tool, int>> {
 protected:
  void SetUp() override {
    version_ = tool().version;
    pristine_ = dir_ / "pristine";
    auto generated =
        fixture::GenerateInstall(pristine_, version_, kLinks, kTasks, kLogs, kLogSize, true);
    env_ = e2e::ToolEnv(generated.device_key_path);
  }

  const Tool& tool() const { return std::get<0>(GetParam()); }

  fs::path Copy(const std::string& name) const {
    const fs::path root = dir_.path() / name;
    fs::copy(pristine_, root, fs::copy_options::recursive);
    return root;
  }

  std::vector<std::string> Args(const fs::path& root) const {
    return {tool().path, "-appRoot", root.string()};
  }

  // Runs the tool to its end and gives the read and write calls it made; -1 on failure.
  int64_t MeasureCalls(const fs::path& root) const {
    const pid_t pid = testsupport::Start(Args(root), env_);
    const auto deadline = Clock::now() + kRunLimit;
    while (!Ended(pid) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int64_t calls = Ended(pid) ? IoCalls(pid) : -1;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? calls : -1;
  }

  // Starts the tool and kills it once it has made `calls` read and write calls; true when the
  // kill ended it.
  bool RunAndKill(const fs::path& root, int64_t calls) const {
    const pid_t pid = testsupport::Start(Args(root), env_);
    const auto deadline = Clock::now() + kRunLimit;
    while (!Ended(pid) && IoCalls(pid) < calls) {
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "a run did not end within " << kRunLimit.count() << " s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Runs `work(i)` for i in [0, n) on kWorkers threads.
  template <typename Work>
  static void InParallel(int n, Work work) {
    std::atomic<int> next{0};
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&] {
        for (int i = next++; i < n; i = next++) work(i);
      });
    }
  }

  testsupport::ScratchDir dir_;
  fixture::Version version_{};
  fs::path pristine_;
  std::vector<std::string> env_;
};

TEST_P(KilledRunTest, ConvergesToTheStateOfAnUninterruptedRun) {
  const int shard = std::get<1>(GetParam());

  // Uninterrupted runs, as many at once as the trials will run, must all agree; one more gives
  // the calls of a whole run, which the kill points share out.
  std::vector<State> references(kWorkers);
  std::vector<testsupport::RunResult> runs(kWorkers);
  InParallel(kWorkers, [&](int i) {
    const fs::path root = Copy("reference-" + std::to_string(i));
    runs[i] = testsupport::Run(Args(root), env_);
    references[i] = Snapshot(root, version_);
  });
  const int64_t length = MeasureCalls(Copy("measured"));
  ASSERT_GT(length, 0) << "the calls of a whole run could not be counted";
  for (int i = 0; i < kWorkers; ++i) {
    ASSERT_EQ(runs[i].status, 0) << runs[i].err;
    ASSERT_EQ(runs[i].err, "");
    ASSERT_EQ(Diff(references[0], references[i]), "") << "uninterrupted runs disagree";
  }
  const State& want = references[0];
  ASSERT_THAT(want.conns, ::testing::SizeIs(kLinks));
  ASSERT_THAT(want.tasks, ::testing::SizeIs(kTasks));

  // Kill points spread over the whole run: the shards interleave, each point is drawn at random
  // within its slot. Every other trial is killed a second time on its first rerun.
  std::mt19937 random(20240611 + shard);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  constexpr int kSlots = kShards * kPointsPerShard;
  std::vector<Trial> trials(kPointsPerShard);
  for (int k = 0; k < kPointsPerShard; ++k) {
    const int slot = k * kShards + shard;
    trials[k].kill_at.push_back((slot + within(random)) / kSlots);
    if (k % 2 == 1) trials[k].kill_at.push_back((kSlots - 1 - slot + within(random)) / kSlots);
  }
  InParallel(kPointsPerShard, [&](int k) {
    Trial& trial = trials[k];
    const fs::path root = Copy("trial-" + std::to_string(k));
    for (double share : trial.kill_at) {
      if (RunAndKill(root, static_cast<int64_t>(share * static_cast<double>(length)))) {
        ++trial.killed;
      }
      trial.foreign_kept = trial.foreign_kept && ForeignRemoteKept(root);
    }
    trial.last = testsupport::Run(Args(root), env_);
    trial.state = Snapshot(root, version_);
  });

  int killed = 0;
  for (int k = 0; k < kPointsPerShard; ++k) {
    const Trial& trial = trials[k];
    SCOPED_TRACE(fmt::format("trial {}, killed after {:.3f} of the {} calls of a run", k,
                             fmt::join(trial.kill_at, " and "), length));
    EXPECT_TRUE(trial.foreign_kept) << "the foreign remote was lost";
    EXPECT_EQ(trial.last.status, 0) << trial.last.err;
    EXPECT_EQ(trial.last.err, "");
    EXPECT_EQ(Diff(want, trial.state), "");
    killed += trial.killed;
  }
  // Most kill points must fall inside a run, or the test proves little.
  EXPECT_GE(killed, kPointsPerShard / 2);
  RecordProperty("interrupted_runs", killed);
  std::printf("%s shard %d: %d runs interrupted, run length %lld calls\n", tool().name, shard,
              killed, static_cast<long long>(length));
}

INSTANTIATE_TEST_SUITE_P(Tools, KilledRunTest,
                         ::testing::Combine(::testing::ValuesIn(kTools),
                                            ::testing::Range(0, kShards)),
                         [](const auto& info) {
                           return fmt::format("{}_{}", std::get<0>(info.param).name,
                                              std::get<1>(info.param));
                         });

}  // namespace
}  // namespace robust
