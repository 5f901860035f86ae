// The questions a backend's dialogue puts after the engine has been given all it was told: each
// is answered with the default the engine offers, as a user pressing Enter at every prompt would.
#pragma once

#include <functional>
#include <string>

#include "rclone_fs/engine/engine.h"

namespace rclone_fs::engine {

// Rounds after which a dialogue that keeps asking is given up.
inline constexpr int kMaxQuestionRounds = 10;

// Sends `result` as the answer to the question of state `state` and gives the engine's next
// answer (config/update with continue).
using AnswerFunc = std::function<Result<Json>(const std::string& state, const std::string& result)>;

// Follows the dialogue of remote `name` from the engine's `answer` (of config/create or
// config/update: {State, Option, Error, Result}) until it is done. Each question is answered
// through `send` with its default as the engine prints it (the option's DefaultStr, "2Gi" or
// "1m0s" where the typed Default is a count of bytes or nanoseconds). Errors: the engine's `Error`
// text; a question without that default (none, or an empty one: there is nothing a user could
// accept); a question of the engine's own authorisation (its states "*oauth..."), which a missing
// token leads to; a default holding CR, LF or NUL (the error names the question); more than
// kMaxQuestionRounds questions; `send`'s failure; `ctx` ending between rounds.
Error AnswerWithDefaults(const Context& ctx, const std::string& name, Json answer,
                         const AnswerFunc& send);
// The same with the engine's own config/update, each call bounded by `ctx`; once the dialogue is
// done, the remote's section as the engine wrote it must pass CheckConfigText.
Error AnswerWithDefaults(const Context& ctx, const std::string& name, const Json& answer);

}  // namespace rclone_fs::engine
