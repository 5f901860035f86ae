// Bounded waits for tests: a test that waits on a flow, a child or a peer fails with a message
// when its wait passes what it expects, instead of hanging until the runner's time-out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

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

}  // namespace testsupport
