// The questions of a backend's dialogue answered with their defaults: the loop against scripted
// engine answers, and a creation with the real rclone whose dialogue ends at a question without
// a default.
#include "rclone_fs/engine/questions.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/create.h"
#include "rclone_fs/engine/testing.h"
#include "tests/support/ok.h"

namespace rclone_fs::engine {
namespace {

Json Question(const std::string& state, const std::string& name, Json default_value) {
  return {{"State", state},
          {"Option", {{"Name", name}, {"Default", std::move(default_value)}}},
          {"Error", ""},
          {"Result", ""}};
}
const Json kDone = {{"State", ""}, {"Option", nullptr}, {"Error", ""}, {"Result", ""}};

TEST(AnswerWithDefaultsTest, AnswersEachQuestionWithItsDefaultUntilTheDialogueEnds) {
  using Sent = std::vector<std::pair<std::string, std::string>>;
  const Json asks_type = Question("choose_type_done", "config_type", "onedrive");
  const Json again = Question("loop", "config_again", "yes");
  struct Case {
    std::string what;
    Json first;
    std::vector<Json> next;  // the engine's answers to what is sent, in order
    Sent sent;
    std::string error;
  } cases[] = {
      {"done at once", kDone, {}, {}, ""},
      {"a choice, a list and a confirmation",
       asks_type,
       {Question("driveid_final", "config_driveid", "drive-1"),
        Question("driveid_final_end", "config_drive_ok", true), kDone},
       {{"choose_type_done", "onedrive"},
        {"driveid_final", "drive-1"},
        {"driveid_final_end", "true"}},
       ""},
      {"an error after an answer",
       asks_type,
       {{{"State", "choose_type"}, {"Option", nullptr}, {"Error", "Failed to query"}}},
       {{"choose_type_done", "onedrive"}},
       "Failed to query"},
      {"no default",
       Question("standard_token", "config_login_token", nullptr),
       {},
       {},
       "creating remote \"r\" stopped at the engine's question \"config_login_token\", which has "
       "no default"},
      {"an empty default",
       Question("standard_token", "config_login_token", ""),
       {},
       {},
       "creating remote \"r\" stopped at the engine's question \"config_login_token\", which has "
       "no default"},
      {"a default that would break a line of the configuration",
       asks_type,
       {Question("driveid_final", "config_driveid", "drive-1\r\n[x]"), kDone},
       {{"choose_type_done", "onedrive"}},
       "creating remote \"r\": the default of the engine's question \"config_driveid\" holds a "
       "line break or a NUL byte"},
      {"the engine's own authorisation",
       Question("*oauth-islocal,,,", "config_is_local", true),
       {},
       {},
       "creating remote \"r\" stopped at the engine's authorisation question \"config_is_local\""},
      {"a dialogue that keeps asking", again, std::vector<Json>(kMaxQuestionRounds, again),
       Sent(kMaxQuestionRounds, {"loop", "yes"}),
       "creating remote \"r\": the engine still asked \"config_again\" after 10 answers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sent sent;
    Error err = AnswerWithDefaults(Context(), "r", c.first,
                                   [&](const std::string& state, const std::string& result) {
                                     sent.emplace_back(state, result);
                                     if (sent.size() > c.next.size()) {
                                       return Result<Json>(Error::New("asked once too often"));
                                     }
                                     return Result<Json>(c.next[sent.size() - 1]);
                                   });
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(AnswerWithDefaultsTest, StopsWhenTheCallFailsOrTheContextEnds) {
  int calls = 0;
  const Json q = Question("s", "q", "d");
  Error err = AnswerWithDefaults(Context(), "r", q, [&](const std::string&, const std::string&) {
    ++calls;
    return Result<Json>(Error::New("engine gone"));
  });
  EXPECT_EQ(err.text(), "engine gone");
  EXPECT_EQ(calls, 1);

  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  err = AnswerWithDefaults(ctx, "r", q, [&](const std::string&, const std::string&) {
    ++calls;
    return Result<Json>(kDone);
  });
  EXPECT_EQ(err, platform::context::Canceled());
  EXPECT_EQ(calls, 1);
}

// jottacloud offers its authentication types (default "standard"), then asks for a personal
// login token, which has no default: the creation fails after one answer and leaves nothing.
TEST(CreateRemoteQuestionsTest, AQuestionWithoutADefaultFailsTheCreationAndLeavesNoSection) {
  testing::ScratchDir dir;
  testing::WriteFile(dir / "rclone.conf", "[kept]\ntype = local\n");
  ASSERT_OK(SetConfigPath(dir / "rclone.conf"));
  Error err = CreateRemote(Context(), "jc", "jottacloud", {});
  EXPECT_EQ(err.text(),
            "creating remote \"jc\" stopped at the engine's question \"config_login_token\", which "
            "has no default");
  auto sections = ConfigListSections();
  ASSERT_OK(sections);
  EXPECT_EQ(sections.value, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace rclone_fs::engine
