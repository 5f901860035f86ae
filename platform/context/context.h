// Cancellation contexts and task groups.
//
// A `Context` is a cheap, copyable handle to a cancellation signal that may carry a deadline. A
// context ends when it is cancelled, when its deadline passes or when its parent ends; from then on
// `Err()` gives "context canceled" or "context deadline exceeded" (the two values below, compared
// by identity) and stays so. Contexts are safe to share between threads.
//
// A `Group` runs tasks on their own threads under a context derived from a parent; the first task
// that returns an error cancels that context (and so its siblings), and `Wait` gives that error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::context {

// The error of a cancelled context: "context canceled".
Error Canceled();
// The error of a context whose deadline passed: "context deadline exceeded".
Error DeadlineExceeded();

using Clock = std::chrono::steady_clock;
using CancelFunc = std::function<void()>;

class Context {
 public:
  // The background context: never ends, has no deadline.
  Context();

  // A child that also ends when `cancel` is called (idempotent, safe from any thread).
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends at `deadline` (or earlier with its parent or its cancel).
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     Clock::time_point deadline);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

  // Nothing while the context lives; afterwards the reason it ended.
  Error Err() const;
  bool Done() const { return !Err().ok(); }
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends.
  void Wait() const;
  // Blocks until the context ends or `timeout` passes; true when it ended.
  bool WaitFor(Clock::duration timeout) const;

  // A token that is stop-requested once the context ends: for std::condition_variable_any waits
  // and std::stop_callback hooks (for example stopping an in-flight HTTP request).
  std::stop_token StopToken() const;

  // Runs `fn` once when the context ends (at once, on this thread, if it already has), as long as
  // the returned registration is kept; dropping it unregisters `fn`.
  using Registration = std::unique_ptr<std::stop_callback<std::function<void()>>>;
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  struct State;  // opaque

 private:
  static std::pair<Context, CancelFunc> WithDeadlineImpl(const Context& parent,
                                                         std::optional<Clock::time_point> d);
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A group of tasks whose first failure cancels the others. Not copyable; `Wait` must be called
// before destruction when tasks run (the destructor also waits).
class Group {
 public:
  explicit Group(const Context& parent);
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // The group context: ends when the first task fails, when the parent ends, or after `Wait`.
  const Context& ctx() const { return ctx_; }

  // Starts `task` on a new thread with the group context.
  void Go(std::function<Error(const Context&)> task);

  // Waits for every task; gives the first error (or nothing) and ends the group context.
  Error Wait();

 private:
  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;
  Error first_;
  std::vector<std::jthread> threads_;
};

}  // namespace platform::context
