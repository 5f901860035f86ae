// The login name of a user id when the system's entry does not fit the suggested buffer.
#include "ilka/os/user.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "tests/support/waits.h"

namespace ilka::os {
namespace {

// A user database of one entry, "longuser" (uid 4242), that needs `g_needed` bytes of buffer.
std::atomic<size_t> g_needed = 0;
std::atomic<size_t> g_largest_offered = 0;

int LongEntryLookup(uid_t uid, passwd* entry, char* buffer, size_t size, passwd** found) {
  *found = nullptr;
  g_largest_offered = std::max(g_largest_offered.load(), size);
  if (uid != 4242) return 0;
  if (size < g_needed) return ERANGE;
  std::strcpy(buffer, "longuser");
  entry->pw_name = buffer;
  *found = entry;
  return 0;
}

TEST(LoginNameOrIdTest, GrowsTheBufferForALongEntryUpToItsCap) {
  struct Case {
    size_t needed;
    int64_t uid;
    std::string expected;
  } cases[] = {
      {100, 4242, "longuser"},
      {1500 + 4096, 4242, "longuser"},        // past any suggested size
      {kMaxPasswdBuffer, 4242, "longuser"},   // exactly the cap
      {kMaxPasswdBuffer + 1, 4242, "4242"},   // never fits: the id, after a bounded search
      {100, 7, "7"},                          // no such user
      {100, -1, "-1"},
  };
  for (const Case& c : cases) {
    g_needed = c.needed;
    g_largest_offered = 0;
    std::string name;
    // A retry that never grows its buffer would ask for ever: the entry then shrinks to fit.
    ASSERT_TRUE(testsupport::FinishesWithin(
        std::chrono::seconds(2), [&] { name = LoginNameOrId(c.uid, &LongEntryLookup); },
        [] { g_needed = 0; }))
        << c.needed << ": still looking up after 2 s";
    EXPECT_EQ(name, c.expected) << c.needed;
    EXPECT_LE(g_largest_offered, kMaxPasswdBuffer) << c.needed;
  }
}

}  // namespace
}  // namespace ilka::os
