/*
 * Tests the settings update against a real database file in a scratch directory, with both hooks
 * replaced by counters. The cases cover rejected options, which hook runs for which change, and
 * what remains in memory and on disk when a hook fails. The last test needs no database and checks
 * the defaults and the exact JSON text.
 */
#include "backend/api/setting/model/setting.h"

#include <gtest/gtest.h>

#include "backend/api/errors.h"
#include "platform/json_text.h"
#include "tests/support/ok.h"
#include "tests/support/scratch.h"

namespace api::setting::model {
namespace {

using platform::Error;
using platform::db::DbHandle;
using platform::db::Naming;

constexpr int64_t kFiveMinutes = kDefaultPollingInterval;

// The hooks are globals whose lambdas capture this fixture, so TearDown must put the no-ops back
// before the fixture is destroyed.
class SettingUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::Init();
    auto opened = DbHandle::Open(dir_ / "velmorad.db", Naming::kPlural);
    ASSERT_OK(opened);
    db_ = std::move(opened.value);
    ASSERT_OK(db_.AutoMigrate(SettingSchema()));
    ReloadTask = [this](const SettingOptions&) { ++reloads_; };
    UpdateUserTasks = [this](const ilka::os::OsUser&, const SettingOptions&) {
      ++updates_;
      // Holds no error unless a test sets it, so by default the hook succeeds and the save goes
      // ahead.
      return hook_error_;
    };
  }
  void TearDown() override {
    ReloadTask = [](const SettingOptions&) {};
    UpdateUserTasks = [](const ilka::os::OsUser&, const SettingOptions&) { return Error{}; };
  }
  size_t Rows() {
    auto rows = db_.Find(SettingSchema());
    EXPECT_OK(rows);
    return rows.value.size();
  }

  testsupport::ScratchDir dir_;
  DbHandle db_;
  ilka::os::OsUser user_;
  int reloads_ = 0;
  int updates_ = 0;
  Error hook_error_;
};

TEST_F(SettingUpdateTest, InvalidCountIsRejectedBeforeAnything) {
  for (int64_t count : {0, -1}) {
    Setting s;
    Error err = s.Update(user_, {count, kFiveMinutes, 0, 0}, db_);
    EXPECT_TRUE(err == ErrSettingsConcurrentTaskCountInvalid);
    EXPECT_EQ(err.text(), "ErrSettingsConcurrentTaskCountInvalid");
    // The check comes before the copy, so refused options leave the record at its initial 0.
    EXPECT_EQ(s.ConcurrentTaskCount, 0);
  }
  // Neither counter can go down, so a zero sum means that neither hook ran.
  EXPECT_EQ(reloads_ + updates_, 0);
  EXPECT_EQ(Rows(), 0u);
}

TEST_F(SettingUpdateTest, HooksRunForWhatChanged) {
  struct Step {
    SettingOptions options;
    int reloads, updates;
  };
  // The steps share one record, so each is compared with the options left by the step before;
  // their order matters.
  const Step steps[] = {
      {{2, kFiveMinutes, 0, 0}, 1, 1},  // new record: both differ from 0
      {{2, kFiveMinutes, 0, 0}, 0, 0},  // same options again
      {{2, kFiveMinutes, 0, 7}, 0, 1},  // only the download limit
      {{3, kFiveMinutes, 0, 7}, 1, 0},  // only the count
  };
  Setting s;
  for (const Step& step : steps) {
    // Reset for each step, so the expected numbers are calls per update and not running totals.
    reloads_ = updates_ = 0;
    ASSERT_OK(s.Update(user_, step.options, db_));
    EXPECT_EQ(reloads_, step.reloads);
    EXPECT_EQ(updates_, step.updates);
    EXPECT_GT(s.ID, 0);
    // The first save inserts the row and fills in the ID; later saves must update that row and not
    // add another.
    EXPECT_EQ(Rows(), 1u);
  }
  // Read back from the database, because the record in memory would hold the last options even if
  // no save had worked.
  auto stored = db_.First(SettingSchema(), "id = ?", {s.ID});
  ASSERT_OK(stored);
  EXPECT_EQ(static_cast<SettingOptions>(stored.value), (SettingOptions{3, kFiveMinutes, 0, 7}));
}

TEST_F(SettingUpdateTest, CountWithoutIntervalCallsOnlyReload) {
  Setting s;
  // The interval stays at 0, equal to the fresh record's, so only the count differs.
  ASSERT_OK(s.Update(user_, {3, 0, 0, 0}, db_));
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(updates_, 0);
}

TEST_F(SettingUpdateTest, HookFailureRollsBackTheRowButKeepsMemoryAndHookWrites) {
  ASSERT_OK(db_.Exec("CREATE TABLE marks (v integer)"));
  UpdateUserTasks = [this](const ilka::os::OsUser&, const SettingOptions&) {
    // Goes through the fixture's own handle and not the transaction's, which is why this mark
    // outlives the rollback.
    EXPECT_OK(db_.Exec("INSERT INTO marks VALUES (1)"));
    return Error::New("T");
  };
  Setting s;
  Error err = s.Update(user_, {2, kFiveMinutes, 0, 0}, db_);
  // A plain error gets the code 5101 and the wrapper's name in front of its text, whereas the
  // coded ErrConnNotFound further down comes back as the same value.
  EXPECT_EQ(err.code().number, 5101);
  EXPECT_EQ(err.text(), "ErrOperationFaild: T");
  EXPECT_EQ(s.ConcurrentTaskCount, 2);
  EXPECT_EQ(Rows(), 0u);
  auto marks = db_.Query("SELECT count(*) FROM marks");
  ASSERT_OK(marks);
  EXPECT_EQ(std::get<int64_t>(marks.value.at(0).at(0)), 1);  // written outside the transaction

  hook_error_ = ErrConnNotFound;
  UpdateUserTasks = [this](const ilka::os::OsUser&, const SettingOptions&) { return hook_error_; };
  Setting fresh;
  EXPECT_TRUE(fresh.Update(user_, {2, kFiveMinutes, 0, 0}, db_) == ErrConnNotFound);
}

TEST(SettingTest, ApplyDefaultAndJson) {
  Setting s;
  // Fields in order are count, interval, upload and download limit: the two zeros take their
  // defaults, -5 becomes 0 and 10 is kept.
  static_cast<SettingOptions&>(s) = {0, 0, -5, 10};
  EXPECT_EQ(s.ApplyDefault(), (SettingOptions{2, kFiveMinutes, 0, 10}));

  Setting row;
  row.ID = 1;
  static_cast<SettingOptions&>(row) = {2, kFiveMinutes, 0, 0};
  // Compared as text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(platform::JsonText(ToJson(row)),
            R"({"ID":1,"Uid":0,"concurrentTaskCount":2,"pollingInterval":300000000000,)"
            R"("uploadMaxBytesPerSecond":0,"downloadMaxBytesPerSecond":0})");
}

}  // namespace
}  // namespace api::setting::model
