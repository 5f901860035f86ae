// Bounded waits for tests: a test that waits on a flow, a child or a peer fails with a message
// when its wait passes what it expects, instead of hanging until the runner's time-out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace testsupport {

// The value of `future`, waited for at most `limit` before the test fails with a message naming
// `what`. The wait then goes on: the code under test must end by a deadline of its own (a future
// of std::async would wait for it anyway).
template <typename T>
T Await(std::future<T>& future, std::chrono::milliseconds limit, const std::string& what) {
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not end within " << limit.count() << " ms";
  }
  return future.get();
}

// Runs `fn` on a thread of its own and gives its value, as Await does.
template <typename F>
auto Within(std::chrono::milliseconds limit, const std::string& what, F fn) {
  auto future = std::async(std::launch::async, std::move(fn));
  return Await(future, limit, what);
}

// For work that has no deadline of its own (a wait on a stopped child, a peer that never
// answers): runs `work` on a thread of its own and waits at most `limit` for it; true when it
// ended in time. Otherwise runs `unblock`, which must make `work` end (wake a stopped child,
// answer a peer), and waits up to `grace` more for it: `work` may hold references into the
// caller, so one that still runs then ends the test program with a message.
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
