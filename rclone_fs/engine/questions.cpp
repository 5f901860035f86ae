#include "rclone_fs/engine/questions.h"

#include <fmt/core.h>

#include "platform/json_text.h"
#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/engine.h"

namespace rclone_fs::engine {

using platform::JsonTextField;

Error AnswerWithDefaults(const Context& ctx, const std::string& name, const Json& answer) {
  Error err = AnswerWithDefaults(
      ctx, name, answer, [&](const std::string& state, const std::string& result) {
        // No parameters: the answer alone moves the dialogue on, without a prompt as at creation.
        Json input = {
            {"name", name},
            {"parameters", Json::object()},
            {"opt",
             {{"nonInteractive", true}, {"continue", true}, {"state", state}, {"result", result}}}};
        return Call(ctx, "config/update", input);
      });
  if (!err.ok()) return err;
  // The engine also writes values of its own, some from the provider's replies (a drive type).
  auto written = ConfigGetSection(name);
  if (!written.ok()) return written.err;
  if (Error bad = CheckConfigText(name, written.value); !bad.ok()) {
    return Error::New(
        fmt::format("creating remote \"{}\" wrote a configuration where {}", name, bad.text()));
  }
  return {};
}

Error AnswerWithDefaults(const Context& ctx, const std::string& name, Json answer,
                         const AnswerFunc& send) {
  for (int round = 0;; ++round) {
    if (!answer.is_object()) return {};
    if (std::string err = JsonTextField(answer, "Error"); !err.empty()) return EngineText(err);
    const std::string state = JsonTextField(answer, "State");
    if (state.empty()) return {};
    auto option = answer.find("Option");
    const Json question = option != answer.end() && option->is_object() ? *option : Json::object();
    const std::string asked = JsonTextField(question, "Name");
    // The engine's own authorisation: its defaults would have it listen on a port of its own
    // for a browser, or refresh the token. This adapter hands it a token instead.
    if (state.starts_with("*oauth")) {
      return Error::New(fmt::format(
          "creating remote \"{}\" stopped at the engine's authorisation question \"{}\"", name,
          asked));
    }
    // The default as the engine prints it, sent for every type: the typed one would give a size
    // in bytes or a duration in nanoseconds, which the engine reads back in KiB or in seconds.
    const std::string result = JsonTextField(question, "DefaultStr");
    if (result.empty()) {
      return Error::New(fmt::format(
          "creating remote \"{}\" stopped at the engine's question \"{}\", which has no default",
          name, asked));
    }
    // A default may come from the provider (a drive id): it goes into the configuration.
    if (!CheckConfigText(name, {{asked, result}}).ok()) {
      return Error::New(fmt::format(
          "creating remote \"{}\": the default of the engine's question \"{}\" holds a line "
          "break or a NUL byte",
          name, asked));
    }
    if (round == kMaxQuestionRounds) {
      return Error::New(
          fmt::format("creating remote \"{}\": the engine still asked \"{}\" after {} answers",
                      name, asked, kMaxQuestionRounds));
    }
    if (Error err = ctx.Err(); !err.ok()) return err;
    auto next = send(state, result);
    if (!next.ok()) return next.err;
    answer = std::move(next.value);
  }
}

}  // namespace rclone_fs::engine
