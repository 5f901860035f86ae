// What the task model needs from the program that embeds it: the task manager that runs tasks,
// the hook told of every change of a task's Status, and the model's logger.
//
// `taskManager` and `FuncUpdateTaskStatus` are set once by the embedding program before tasks
// are started or stopped and only read afterwards; nothing guards them. The manager's operations
// and the hook run on the caller's thread.
#pragma once

#include <functional>
#include <memory>

#include "backend/api/task/model/task.h"
#include "platform/slog/slog.h"

namespace api::task::model {

class TaskManager {
 public:
  virtual ~TaskManager() = default;
  virtual platform::Error StartTask(Task& task) = 0;
  virtual void StopTask(Task& task) = 0;
  virtual Status TaskSyncStatus(Task& task) = 0;
};

// Nothing until the embedding program sets it; nothing in the tools does.
extern std::shared_ptr<TaskManager> taskManager;

// Called with the task after every change of its Status; does nothing by default.
extern std::function<void(Task&)> FuncUpdateTaskStatus;

// The model's logger: the default structured logger of start-up time, with "component" =
// "taskManager". Drops every record until Init().
extern platform::slog::Logger log;

// Makes `log`. The tools call it at start-up, after the coded errors.
void Init();

}  // namespace api::task::model
