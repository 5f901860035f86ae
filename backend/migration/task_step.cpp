#include "backend/migration/task_step.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "backend/api/conn/model/conn.h"
#include "ilka/crypt/crypt.h"

namespace migration {
namespace {

using platform::Error;
using platform::Result;

// Each stored password is deciphered on its own (an RSA decryption costs about a millisecond),
// so they are deciphered up front, spread over the cores; the results are used in row order.
std::vector<Result<std::string>> DecryptAll(const std::vector<TaskDraft>& drafts) {
  std::vector<Result<std::string>> plain(drafts.size());
  std::vector<size_t> todo;
  for (size_t i = 0; i < drafts.size(); ++i) {
    if (!drafts[i].cipher.empty()) todo.push_back(i);
  }
  if (todo.empty()) return plain;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t k = next++; k < todo.size(); k = next++) {
      plain[todo[k]] = ilka::crypt::BaseDecrypt(drafts[todo[k]].cipher);
    }
  };
  const size_t threads =
      std::clamp<size_t>(todo.size() / 16, 1, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  return plain;
}

void PrintNotice(const TaskDraft& draft, const Error& err, UndecryptablePolicy policy) {
  std::string line = policy == UndecryptablePolicy::kSaveWithoutPassword
                         ? "ERROR: conv task " + draft.task.Name + " error\n" + err.text() + "\n"
                         : "ERROR: conv task error " + err.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

Error SaveTasks(platform::db::DbHandle& v3, std::vector<TaskDraft> drafts,
                UndecryptablePolicy policy) {
  (void)v3.DeleteAll(api::task::model::TaskSchema());
  const auto passwords = DecryptAll(drafts);
  return v3.Batch([&]() -> Error {
    for (size_t i = 0; i < drafts.size(); ++i) {
      TaskDraft& draft = drafts[i];
      auto conn = v3.First(api::conn::model::ConnSchema(), "name = ?", {draft.link_name});
      if (!conn.ok()) return conn.err;
      if (!draft.cipher.empty()) {
        if (!passwords[i].ok()) {
          PrintNotice(draft, passwords[i].err, policy);
          if (policy == UndecryptablePolicy::kSkip) continue;
        } else {
          draft.task.EncryptPassword = passwords[i].value;
        }
      }
      draft.task.ConnID = conn.value.ID;
      if (Error err = v3.Create(api::task::model::TaskSchema(), draft.task)) return err;
    }
    return {};
  });
}

}  // namespace migration
