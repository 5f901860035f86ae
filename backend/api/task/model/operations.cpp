/*
 * Carries out a task's start, stop and sync status through the process-wide task manager, and
 * passes status changes on to the hook. These three operations fetch the manager before they touch
 * the record, so a missing one stops the process with the task unchanged. The remaining operations
 * only edit fields of the record.
 */
#include "backend/api/task/model/manager.h"
#include "ilka/os/user.h"
#include "platform/stop.h"

namespace api::task::model {

std::shared_ptr<TaskManager> taskManager;
std::function<void(Task&)> FuncUpdateTaskStatus = [](Task&) {};
platform::slog::Logger log{nullptr};

void Init() { log = platform::slog::Default().With({{"component", "taskManager"}}); }

namespace {

inline constexpr int64_t kOperationFaildCode = 5101;

TaskManager& Manager() {
  if (!taskManager) platform::Stop("taskManager not found");
  return *taskManager;
}

}  // namespace

platform::Error Task::Start() {
  TaskManager& manager = Manager();
  ErrCode = 0;
  ErrMsg.clear();
  platform::Error err = manager.StartTask(*this);
  if (err) {
    log.Error("Task start failed", {{"name", Name}});
    const platform::Code code = err.code();
    // Without a positive number the code cannot identify the error, so the text is kept instead: a
    // plain "disk gone" is stored as 5101 and "disk gone", but ErrConnNotFound as 5006 and its
    // name.
    if (code.number <= 0) {
      ErrCode = kOperationFaildCode;
      ErrMsg = err.text();
    } else {
      ErrCode = code.number;
      ErrMsg = code.name;
    }
  }
  Status = err ? kTaskStopped : kTaskStarted;
  FuncUpdateTaskStatus(*this);
  return err;
}

void Task::Stop() {
  TaskManager& manager = Manager();
  // Set before the call so that the manager already sees a stopped task.
  Status = kTaskStopped;
  manager.StopTask(*this);
  FuncUpdateTaskStatus(*this);
}

Status Task::SyncStatus() { return Manager().TaskSyncStatus(*this); }

void Task::SetErr(const platform::Error& err) {
  const platform::Code code = err.code();
  ErrCode = code.number;
  ErrMsg = code.name;
}

void Task::MaskSecret() {
  // An empty password stays empty, so a masked record still shows whether one was set.
  if (!EncryptPassword.empty()) EncryptPassword = "<secret_data>";
}

void Task::ApplyUname() { Uname = ilka::os::LoginNameOrId(Uid); }

}  // namespace api::task::model
