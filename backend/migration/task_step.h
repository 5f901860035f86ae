// The part of the task step shared by every version: connection lookup by link name, password
// decryption, and the inserts.
#pragma once

#include <string>
#include <vector>

#include "backend/api/task/model/task.h"
#include "platform/db/db.h"
#include "platform/error.h"

namespace migration {

// One version-2 task converted as far as the version-2 row allows.
struct TaskDraft {
  std::string link_name;  // finds ConnID
  std::string cipher;     // the stored password; empty: none
  api::task::model::Task task;
};

// What happens to a task whose password cannot be deciphered.
enum class UndecryptablePolicy {
  kSaveWithoutPassword,  // 2.0: "ERROR: conv task <name> error" and the error, task kept
  kSkip,                 // 2.1/2.2: "ERROR: conv task error <error>", task skipped
};

// Deletes every task row, then for each draft in order: finds its connection (the first with
// that name, lowest id; a miss ends the step with the lookup's error), deciphers its password,
// inserts the task. Rows inserted before an error stay.
platform::Error SaveTasks(platform::db::DbHandle& v3, std::vector<TaskDraft> drafts,
                          UndecryptablePolicy policy);

}  // namespace migration
