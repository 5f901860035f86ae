// A deadline for a test's wait on a child or a peer: a fault that makes the wait endless fails
// the test with a message instead of holding it until ctest's time-out.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace testsupport {

// Runs `work` on a thread of its own and waits at most `limit` for it; true when it ended in
// time. Otherwise runs `unblock`, which must make `work` end (wake a stopped child, answer a
// peer), and waits up to `grace` more for it: `work` may hold references into the caller, so one
// that still runs then ends the test program with a message.
inline bool FinishesWithin(std::chrono::milliseconds limit, const std::function<void()>& work,
                           const std::function<void()>& unblock,
                           std::chrono::milliseconds grace = std::chrono::seconds(20)) {
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread runner([&] {
    work();
    done.set_value();
  });
  const bool in_time = ended.wait_for(limit) == std::future_status::ready;
  if (!in_time) {
    unblock();
    if (ended.wait_for(grace) != std::future_status::ready) {
      std::fprintf(stderr, "a wait still runs %lld ms past its limit of %lld ms; giving up\n",
                   static_cast<long long>(grace.count()), static_cast<long long>(limit.count()));
      std::abort();
    }
  }
  runner.join();
  return in_time;
}

}  // namespace testsupport
