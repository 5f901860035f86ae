#include "backend/migration/task_step.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <unordered_map>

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

// The connection ids by name, the lowest id of each name, read once: the step looks a
// connection up for every task, and the table has no index on the name. A name not found here is
// looked up through the mapper all the same, so that a miss fails and is reported as it would be.
class ConnIds {
 public:
  explicit ConnIds(platform::db::DbHandle& v3) : v3_(v3) {
    auto rows = v3.Query("SELECT id, name FROM conns ORDER BY id");
    if (!rows.ok()) return;
    for (const auto& row : rows.value) {
      if (std::holds_alternative<std::nullptr_t>(row.at(1))) continue;  // "name = ?" never matches
      ids_.try_emplace(platform::db::AsText(row.at(1)), platform::db::AsInt64(row.at(0)));
    }
  }

  Result<int64_t> Find(const std::string& name) {
    if (auto it = ids_.find(name); it != ids_.end()) return it->second;
    auto conn = v3_.First(api::conn::model::ConnSchema(), "name = ?", {name});
    if (!conn.ok()) return conn.err;
    return conn.value.ID;
  }

 private:
  platform::db::DbHandle& v3_;
  std::unordered_map<std::string, int64_t> ids_;
};

void PrintNotice(const TaskDraft& draft, const Error& err, UndecryptablePolicy policy) {
  std::string line = policy == UndecryptablePolicy::kSaveWithoutPassword
                         ? "ERROR: conv task " + draft.task.Name + " error\n" + err.text() + "\n"
                         : "ERROR: conv task error " + err.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

Error SaveTasks(platform::db::DbHandle& v3, std::vector<TaskDraft> drafts,
                UndecryptablePolicy policy) {
  platform::IgnoreError(v3.DeleteAll(api::task::model::TaskSchema()),
                        "the inserts that follow meet the same fault");
  const auto passwords = DecryptAll(drafts);
  ConnIds conn_ids(v3);
  return v3.Batch([&]() -> Error {
    for (size_t i = 0; i < drafts.size(); ++i) {
      TaskDraft& draft = drafts[i];
      auto conn_id = conn_ids.Find(draft.link_name);
      if (!conn_id.ok()) return conn_id.err;
      if (!draft.cipher.empty()) {
        if (!passwords[i].ok()) {
          PrintNotice(draft, passwords[i].err, policy);
          if (policy == UndecryptablePolicy::kSkip) continue;
        } else {
          draft.task.EncryptPassword = passwords[i].value;
        }
      }
      draft.task.ConnID = conn_id.value;
      if (Error err = v3.Create(api::task::model::TaskSchema(), draft.task)) return err;
    }
    return {};
  });
}

}  // namespace migration
