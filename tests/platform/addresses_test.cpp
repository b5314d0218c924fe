#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vorda::platform {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// A machine whose addresses the test changes, and a clock it moves.
struct FakeMachine {
  std::vector<std::string> ips{"192.168.1.5"};
  int reads = 0;
  Time now{};
  AddressCache cache{[this] { return ++reads, ips; }, 3000ms, [this] { return now; }};
};

TEST(AddressCache, ReadsOnceWithinItsAgeAndSeesAChangeAfterIt) {
  FakeMachine m;
  EXPECT_EQ(m.cache.get(), std::vector<std::string>{"192.168.1.5"});
  // The address changes (a new DHCP lease): not seen until the age passes.
  m.ips = {"10.0.0.7", "192.168.1.5"};
  m.now += 2999ms;
  EXPECT_EQ(m.cache.get(), std::vector<std::string>{"192.168.1.5"});
  EXPECT_EQ(m.reads, 1);
  m.now += 1ms;
  EXPECT_EQ(m.cache.get(), (std::vector<std::string>{"10.0.0.7", "192.168.1.5"}));
  EXPECT_EQ(m.reads, 2);
  // The age runs from the last read, not from the first.
  m.ips = {};
  m.now += 2999ms;
  EXPECT_EQ(m.cache.get().size(), 2u);
  m.now += 1ms;
  EXPECT_TRUE(m.cache.get().empty());
  EXPECT_EQ(m.reads, 3);
}

}  // namespace
}  // namespace vorda::platform
