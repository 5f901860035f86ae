#include "baidupan/command/command.h"

#include <gtest/gtest.h>

#include "tests/support/ok.h"
#include "tests/support/scratch.h"

namespace baidupan::command {
namespace {
using testsupport::ScopedEnv;

TEST(GetIpTest, LocalAddressTowardsTheProbeWithoutPort) {
  ScopedEnv probe("VELMORA_IP_PROBE_ADDRESS", "127.0.0.1:53");  // nothing needs to listen
  auto ip = GetIp();
  ASSERT_OK(ip);
  EXPECT_EQ(ip.value, "127.0.0.1");
}

TEST(GetIpTest, AnUnusableProbeFailsWithOneText) {
  // The broadcast address refuses a connect without the broadcast option: no route for us.
  for (const char* probe : {"255.255.255.255:53", "dns.example:53", "10.0.0.1", "", "1.2.3.4:x"}) {
    ScopedEnv env("VELMORA_IP_PROBE_ADDRESS", probe);
    auto ip = GetIp();
    ASSERT_FALSE(ip.ok()) << probe << " gave " << ip.value;
    EXPECT_EQ(ip.err.text(), "IP Acquisition fail");
  }
}

}  // namespace
}  // namespace baidupan::command
