// The questions of a backend's dialogue answered with their defaults: the loop against scripted
// engine answers, and a creation with the real rclone whose dialogue ends at a question without
// a default.
#include "rclone_fs/engine/questions.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/quote.h"
#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/create.h"
#include "rclone_fs/engine/testing.h"
#include "tests/support/ok.h"

namespace rclone_fs::engine {
namespace {

// A question as the engine puts it: the option's typed default and the text it prints for it
// (left out when null).
Json Question(const std::string& state, const std::string& name, Json typed, Json printed) {
  Json option = {{"Name", name}, {"Default", std::move(typed)}};
  if (!printed.is_null()) option["DefaultStr"] = std::move(printed);
  return {{"State", state}, {"Option", option}, {"Error", ""}, {"Result", ""}};
}
Json Question(const std::string& state, const std::string& name, const std::string& text) {
  return Question(state, name, text, text);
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
        Question("driveid_final_end", "config_drive_ok", true, "true"), kDone},
       {{"choose_type_done", "onedrive"},
        {"driveid_final", "drive-1"},
        {"driveid_final_end", "true"}},
       ""},
      {"a size and a duration: their typed defaults count bytes and nanoseconds",
       Question("*all-set,1,false", "chunk_size", 2147483648, "2Gi"),
       {Question("*all-set,2,false", "idle_timeout", 60000000000, "1m0s"), kDone},
       {{"*all-set,1,false", "2Gi"}, {"*all-set,2,false", "1m0s"}},
       ""},
      {"an error after an answer",
       asks_type,
       {{{"State", "choose_type"}, {"Option", nullptr}, {"Error", "Failed to query"}}},
       {{"choose_type_done", "onedrive"}},
       "Failed to query"},
      {"an error of the engine's that would forge a line of ours",
       asks_type,
       {{{"State", "choose_type"}, {"Option", nullptr}, {"Error", "no drive \"x\nforged\""}}},
       {{"choose_type_done", "onedrive"}},
       platform::Quote("no drive \"x\nforged\"")},
      {"no default",
       Question("standard_token", "config_login_token", nullptr, nullptr),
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
       Question("*oauth-islocal,,,", "config_is_local", true, "true"),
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

// Asked for every option, as a user who goes through them all, chunker puts a size and hasher a
// duration. Their defaults leave the options at their values: the typed ones would have been
// read back as 2 TiB and as some 300 billion years.
TEST(CreateRemoteQuestionsTest, SizeAndDurationQuestionsKeepTheirDefaults) {
  testing::ScratchDir dir;
  ASSERT_OK(SetConfigPath(dir / "rclone.conf"));
  struct Case {
    std::string type;
    std::map<std::string, std::string> given;  // besides the remote
    std::string first_type;                    // of the first question
  } cases[] = {
      {"chunker", {}, "SizeSuffix"},
      {"hasher", {{"hashes", "md5"}}, "Duration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto given = c.given;
    given["remote"] = dir.path().string();
    Json input = {{"name", c.type},
                  {"type", c.type},
                  {"parameters", given},
                  {"opt", {{"nonInteractive", true}, {"all", true}}}};
    auto asked = Call(Context(), "config/create", input);
    ASSERT_OK(asked);
    EXPECT_EQ(asked.value["Option"].value("Type", ""), c.first_type) << asked.value.dump();
    ASSERT_OK(AnswerWithDefaults(Context(), c.type, asked.value));
    given["type"] = c.type;
    EXPECT_EQ(ConfigGetSection(c.type).value, given);
  }
}

}  // namespace
}  // namespace rclone_fs::engine
