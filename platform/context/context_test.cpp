/*
 * Exercises contexts and task groups with real threads and the real steady clock. The context
 * tests follow how an end and its reason travel from parent to child, and how deadlines and
 * callbacks behave around it. The group tests build on that, with tasks that block on the group
 * context until something ends it.
 */
#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tests/support/ok.h"

namespace platform::context {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg;
  EXPECT_OK(bg.Err());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(10ms));
}

// Cancelling the middle of three levels shows the direction: the grandchild ends with the same
// reason, the parent stays alive.
TEST(ContextTest, CancelEndsChildrenNotParent) {
  auto [parent, cancel_parent] = Context::WithCancel(Context());
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, cancel_grandchild] = Context::WithCancel(child);
  cancel_child();
  EXPECT_OK(parent.Err());
  EXPECT_EQ(child.Err(), Canceled());
  EXPECT_EQ(grandchild.Err(), Canceled());
  EXPECT_EQ(child.Err().text(), "context canceled");
  cancel_child();  // idempotent
  cancel_parent();
  EXPECT_EQ(child.Err(), Canceled());
}

TEST(ContextTest, DeadlineEndsWithItsOwnErrorAndIsInherited) {
  auto [ctx, cancel] = Context::WithTimeout(Context(), 50ms);
  // The child's own deadline is later than its parent's, so it takes over the parent's and ends
  // through the parent, receiving the parent's reason.
  auto [child, cancel_child] = Context::WithTimeout(ctx, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());  // the earlier one wins
  child.Wait();
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  EXPECT_EQ(child.Err(), DeadlineExceeded());
  EXPECT_EQ(child.Err().text(), "context deadline exceeded");
  cancel();  // after the deadline: the reason stays
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
}

// Leaving the scope destroys the context, which joins its timer thread. If cancelling did not wake
// that thread, the scope would last the full hour; the 5s limit leaves room for a slow machine.
TEST(ContextTest, CancelBeforeDeadlineStopsTheTimerAtOnce) {
  auto start = Clock::now();
  {
    auto [ctx, cancel] = Context::WithTimeout(Context(), 1h);
    cancel();
    EXPECT_EQ(ctx.Err(), Canceled());
  }
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(ContextTest, OnDoneRunsOnceAndNotAfterUnregistering) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  std::atomic<int> kept = 0, dropped = 0;
  auto reg = ctx.OnDone([&] { ++kept; });
  {
    auto gone = ctx.OnDone([&] { ++dropped; });
  }
  cancel();
  cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  // The callback runs inside this call, so the count can be checked right after it.
  auto late = ctx.OnDone([&] { ++kept; });  // already ended: runs at once
  EXPECT_EQ(kept, 2);
}

// The first task blocks until the second one fails, so Wait() would hang if the failure did not
// cancel the group. "boom" is recorded before the cancellation that releases the other task, so
// "later" cannot replace it.
TEST(GroupTest, FirstErrorCancelsSiblingsAndIsReturned) {
  Group group(Context{});
  Error boom = Error::New("boom");
  std::atomic<bool> sibling_saw_cancel = false;
  group.Go([&](const Context& ctx) {
    ctx.Wait();
    sibling_saw_cancel = ctx.Err() == Canceled();
    return Error::New("later");
  });
  group.Go([&](const Context&) { return boom; });
  EXPECT_EQ(group.Wait(), boom);
  EXPECT_TRUE(sibling_saw_cancel);
}

TEST(GroupTest, AllSucceedGivesNothingAndEndsTheContext) {
  Group group(Context{});
  std::atomic<int> ran = 0;
  for (int i = 0; i < 4; ++i)
    group.Go([&](const Context&) {
      ++ran;
      return Error{};
    });
  EXPECT_OK(group.Wait());
  EXPECT_EQ(ran, 4);
  // Wait() cancels the group context even when no task failed.
  EXPECT_TRUE(group.ctx().Done());
}

TEST(GroupTest, ParentCancelReachesTasks) {
  auto [parent, cancel] = Context::WithCancel(Context());
  Group group(parent);
  group.Go([](const Context& ctx) {
    ctx.Wait();
    return ctx.Err();
  });
  // The order against the task's start does not matter: a task that starts after this finds its
  // context already ended.
  cancel();
  EXPECT_EQ(group.Wait(), Canceled());
}

}  // namespace
}  // namespace platform::context
