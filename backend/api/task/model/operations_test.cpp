/*
 * Tests the task operations with a fake manager, a status hook that notes the Status at each call,
 * and a captured log. The fixture installs all three before each test and removes the manager and
 * the hook afterwards, because both are process-wide. A separate death test checks that a missing
 * manager ends the process before anything else happens.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "backend/api/errors.h"
#include "backend/api/task/model/manager.h"
#include "platform/slog/testing.h"

namespace api::task::model {
namespace {

using platform::Error;

// Records what the model asks of it; StartTask returns `start_result`.
class FakeManager : public TaskManager {
 public:
  Error StartTask(Task&) override {
    ++starts;
    return start_result;
  }
  // Notes the Status at the moment of the call, which shows whether Stop changed it before or
  // after asking the manager.
  void StopTask(Task& task) override { status_seen_by_stop = task.Status; }
  Status TaskSyncStatus(Task&) override { return {7}; }

  Error start_result;
  int starts = 0;
  // Neither kTaskStarted (0) nor kTaskStopped (2), so a StopTask that was never called cannot pass
  // for one that was.
  int64_t status_seen_by_stop = -1;
};

class TaskOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::Init();
    // Must come after the capture is in place, since Init takes the default logger of that moment;
    // capture_ is a member and so exists before SetUp runs.
    Init();  // the model's logger now writes into `capture_`
    taskManager = manager_;
    // Captures the fixture, so TearDown has to replace it before the fixture goes away.
    FuncUpdateTaskStatus = [this](Task& t) { updates_.push_back(t.Status); };
    task_.Name = "photos";
  }
  void TearDown() override {
    taskManager.reset();
    FuncUpdateTaskStatus = [](Task&) {};
  }

  platform::slog::testing::ScopedCapture capture_;
  std::shared_ptr<FakeManager> manager_ = std::make_shared<FakeManager>();
  std::vector<int64_t> updates_;  // Status at each hook call
  Task task_;
};

// One task goes through all the cases in turn, so the final success also proves that Start clears
// the ErrCode and ErrMsg left by the failure before it.
TEST_F(TaskOperationsTest, StartRecordsTheOutcome) {
  const Error plain = Error::New("disk gone");
  struct Case {
    const char* what;
    Error result;
    int64_t code;
    std::string msg;
    int64_t status;
  } cases[] = {
      {"success", {}, 0, "", kTaskStarted},
      {"coded", ErrConnNotFound, 5006, "ErrConnNotFound", kTaskStopped},
      {"plain", plain, 5101, "disk gone", kTaskStopped},
      {"wrapped plain", ErrOperationFaild(plain), 5101, "ErrOperationFaild", kTaskStopped},
      {"coded zero", Error::Coded({0, "Zero", ""}), 5101, "Zero", kTaskStopped},
      {"success after a failure", {}, 0, "", kTaskStarted},
  };
  size_t failures = 0;
  // Codes above 0 are stored with their name alone, so the wrapped error loses "disk gone" from
  // ErrMsg. The error coded 0 falls back to 5101 with its whole text, just as the plain one does.
  for (const auto& c : cases) {
    updates_.clear();
    manager_->start_result = c.result;
    const Error got = task_.Start();
    EXPECT_TRUE(got == c.result) << c.what;  // the very same error
    EXPECT_EQ(task_.ErrCode, c.code) << c.what;
    EXPECT_EQ(task_.ErrMsg, c.msg) << c.what;
    EXPECT_EQ(task_.Status, c.status) << c.what;
    // Comparing the whole list checks both the value and that the hook ran exactly once, after
    // Status was set.
    EXPECT_EQ(updates_, std::vector<int64_t>{c.status}) << c.what;
    failures += c.result ? 1 : 0;
  }
  const auto records = capture_.records();
  // Four of the six cases fail, so four records are expected. This has to be an ASSERT, because
  // records[0] is read next.
  ASSERT_EQ(records.size(), failures);
  EXPECT_EQ(records[0].level, platform::slog::Level::kError);
  EXPECT_EQ(records[0].msg, "Task start failed");
  EXPECT_EQ(records[0].attrs,
            (std::vector<platform::slog::Attr>{{"component", "taskManager"}, {"name", "photos"}}));
}

TEST_F(TaskOperationsTest, StopMarksStoppedBeforeTheManagerRuns) {
  task_.Status = kTaskStarted;
  task_.Stop();
  EXPECT_EQ(manager_->status_seen_by_stop, kTaskStopped);
  EXPECT_EQ(task_.Status, kTaskStopped);
  EXPECT_EQ(updates_, std::vector<int64_t>{kTaskStopped});
  // The 7 comes from the fake manager, so the answer is passed through and not worked out from the
  // record.
  EXPECT_EQ(task_.SyncStatus().Pending, 7);
  EXPECT_TRUE(capture_.records().empty());
}

TEST_F(TaskOperationsTest, SetErrMaskSecretApplyUname) {
  struct Case {
    Error err;
    int64_t code;
    std::string msg;
  } cases[] = {
      {{}, -1, ""},
      {Error::New("plain"), -1, ""},
      {ErrSettingsConcurrentTaskCountInvalid, 5015, "ErrSettingsConcurrentTaskCountInvalid"},
      {ErrOperationFaild(Error::New("x")), 5101, "ErrOperationFaild"},
  };
  // Unlike Start, SetErr has no fallback to 5101: an error without a code, or no error at all,
  // gives -1 and an empty message.
  for (const auto& c : cases) {
    task_.SetErr(c.err);
    EXPECT_EQ(task_.ErrCode, c.code);
    EXPECT_EQ(task_.ErrMsg, c.msg);
  }

  task_.MaskSecret();
  EXPECT_EQ(task_.EncryptPassword, "");
  task_.EncryptPassword = "s3cret";
  task_.MaskSecret();
  EXPECT_EQ(task_.EncryptPassword, "<secret_data>");

  // No user has an id beyond the system's range; such an id must not wrap onto one that exists.
  for (const auto& [uid, uname] : std::vector<std::pair<int64_t, std::string>>{
           {0, "root"}, {987654, "987654"}, {int64_t{1} << 32, "4294967296"}, {-1, "-1"}}) {
    // Cut to 32 bits, 4294967296 would become 0 and be shown as "root"; the expected result is the
    // number itself, as for the unknown id 987654.
    task_.Uid = uid;
    task_.ApplyUname();
    EXPECT_EQ(task_.Uname, uname);
  }
}

TEST(TaskOperationsDeathTest, NoManagerStopsTheProcess) {
  // The threadsafe style runs the test binary afresh for each death check instead of only forking,
  // which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  taskManager.reset();
  // Nothing is done before the stop: a status hook that ran would write first.
  FuncUpdateTaskStatus = [](Task&) { std::fputs("status hook ran\n", stderr); };
  Task task;
  // The ^ ties the message to the very start of stderr, so a hook that wrote first would break the
  // match.
  EXPECT_EXIT(task.Start(), ::testing::ExitedWithCode(2), "^taskManager not found\n");
  EXPECT_EXIT(task.Stop(), ::testing::ExitedWithCode(2), "^taskManager not found\n");
  EXPECT_EXIT(task.SyncStatus(), ::testing::ExitedWithCode(2), "^taskManager not found\n");
  // The hook is process-wide and would otherwise keep printing in later tests.
  FuncUpdateTaskStatus = [](Task&) {};
}

}  // namespace
}  // namespace api::task::model
