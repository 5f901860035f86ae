#include "platform/context/context.h"

#include <condition_variable>
#include <mutex>

namespace platform::context {

Error Canceled() {
  static const Error kCanceled = Error::New("context canceled");
  return kCanceled;
}

Error DeadlineExceeded() {
  static const Error kDeadline = Error::New("context deadline exceeded");
  return kDeadline;
}

struct Context::State {
  std::shared_ptr<State> parent;  // keeps ancestors alive while a child lives
  std::stop_source src;
  std::mutex mu;
  Error err;                                  // set once, before src is stop-requested
  std::optional<Clock::time_point> deadline;  // effective: the earliest of the chain
  // Member order matters for destruction: the parent link goes first (it may call End), then the
  // timer thread is stopped and joined.
  std::jthread timer;
  std::optional<std::stop_callback<std::function<void()>>> parent_link;

  Error Err() {
    std::lock_guard lock(mu);
    return err;
  }

  void End(const Error& why) {
    {
      std::lock_guard lock(mu);
      if (!err.ok()) return;
      err = why;
    }
    src.request_stop();
    if (timer.joinable()) timer.request_stop();
  }
};

namespace {

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent,
                                         std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent;
  state->deadline = parent->deadline;
  // A deadline no earlier than the parent's needs no timer: the parent ends the child first.
  bool own_timer = deadline && (!state->deadline || *deadline < *state->deadline);
  if (own_timer) state->deadline = deadline;
  if (own_timer) {
    Context::State* raw = state.get();
    Clock::time_point when = *state->deadline;
    state->timer = std::jthread([raw, when](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_until(lock, stop, when, [] { return false; });
      if (!stop.stop_requested()) raw->End(DeadlineExceeded());
    });
  }
  Context::State* raw = state.get();
  Context::State* up = parent.get();
  state->parent_link.emplace(parent->src.get_token(),
                             std::function<void()>([raw, up] { raw->End(up->Err()); }));
  return state;
}

}  // namespace

// The background state is never ended and lives for the whole process.
Context::Context() {
  static const std::shared_ptr<State> kBackground = std::make_shared<State>();
  state_ = kBackground;
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  return WithDeadlineImpl(parent, std::nullopt);
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent,
                                                     Clock::time_point deadline) {
  return WithDeadlineImpl(parent, deadline);
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent,
                                                    Clock::duration timeout) {
  return WithDeadlineImpl(parent, Clock::now() + timeout);
}

std::pair<Context, CancelFunc> Context::WithDeadlineImpl(const Context& parent,
                                                         std::optional<Clock::time_point> d) {
  auto state = NewChild(parent.state_, d);
  // The cancel function holds the state weakly: calling it after every context handle is gone
  // does nothing.
  std::weak_ptr<State> weak = state;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->End(Canceled());
  };
  return {Context(std::move(state)), std::move(cancel)};
}

Error Context::Err() const { return state_->Err(); }

std::optional<Clock::time_point> Context::Deadline() const { return state_->deadline; }

void Context::Wait() const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, state_->src.get_token(), [] { return false; });
}

bool Context::WaitFor(Clock::duration timeout) const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_token token = state_->src.get_token();
  cv.wait_for(lock, token, timeout, [] { return false; });
  return token.stop_requested();
}

std::stop_token Context::StopToken() const { return state_->src.get_token(); }

Context::Registration Context::OnDone(std::function<void()> fn) const {
  return std::make_unique<std::stop_callback<std::function<void()>>>(state_->src.get_token(),
                                                                     std::move(fn));
}

Group::Group(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

// Joins the tasks; whoever wanted their error called Wait() before.
Group::~Group() { IgnoreError(Wait(), "nobody is left to take it"); }

void Group::Go(std::function<Error(const Context&)> task) {
  std::lock_guard lock(mu_);
  threads_.emplace_back([this, task = std::move(task)] {
    Error err = task(ctx_);
    if (err.ok()) return;
    {
      std::lock_guard inner(mu_);
      if (first_.ok()) first_ = err;
    }
    cancel_();
  });
}

Error Group::Wait() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  cancel_();
  std::lock_guard lock(mu_);
  return first_;
}

}  // namespace platform::context
