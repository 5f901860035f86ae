#include "rclone_fs/engine/create.h"

#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/questions.h"

namespace rclone_fs::engine {

Error CreateRemote(const Context& ctx, const std::string& name, const std::string& type,
                   const std::map<std::string, std::string>& parameters, const CreateOptions& opt) {
  if (Error err = CheckConfigText(name, parameters); !err.ok()) return err;
  Json input = {{"name", name},
                {"type", type},
                {"parameters", parameters},
                // The engine never prompts: the child has no terminal, and an OAuth backend would
                // wait on its own listener. A question comes back as an answer instead.
                {"opt", {{"obscure", opt.obscure}, {"nonInteractive", true}}}};
  auto answer = Call(ctx, "config/create", input);
  Error err = answer.ok() ? AnswerWithDefaults(ctx, name, answer.value) : answer.err;
  // The engine writes the section before its backend's dialogue, so a failure there leaves one
  // behind. An older remote of the same name is lost as well, even on a refusal (no such
  // backend): the engine replaces its section in memory before it refuses, and this clean-up
  // deletes the section it then finds.
  if (!err.ok()) {
    auto written = ConfigGetValue(name, "type");
    if (written.ok() && written.value == type) (void)ConfigDeleteRemote(name);
  }
  return err;
}

}  // namespace rclone_fs::engine
