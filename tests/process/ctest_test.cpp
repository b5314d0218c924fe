// How CTest runs the tests: a bare `ctest` in the build folder checks what
// CI checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "json/json.h"
#include "proc_util.h"

namespace vorda::proc {
namespace {

struct CTestProperty {
  std::string name;
  json::Raw value;
};
JSON_FIELDS(CTestProperty, JF(name), JF(value))
struct CTestTest {
  std::string name;
  std::vector<CTestProperty> properties;
};
JSON_FIELDS(CTestTest, JF(name), JF(properties))
struct CTestListing {
  std::vector<CTestTest> tests;
};
JSON_FIELDS(CTestListing, JF(tests))

// The variables a test gets: ENVIRONMENT's entries, and the ones
// ENVIRONMENT_MODIFICATION sets ("NAME=set:value" as "NAME=value").
std::vector<std::string> environmentOf(const CTestTest& t) {
  std::vector<std::string> out;
  for (const CTestProperty& p : t.properties) {
    if (p.name != "ENVIRONMENT" && p.name != "ENVIRONMENT_MODIFICATION") continue;
    std::vector<std::string> entries;
    json::decode(p.value.text, entries);
    for (std::string e : entries) {
      if (p.name == "ENVIRONMENT_MODIFICATION") {
        size_t at = e.find("=set:");
        if (at == std::string::npos) continue;
        e = e.substr(0, at) + "=" + e.substr(at + 5);
      }
      out.push_back(e);
    }
  }
  return out;
}

TEST(CTest, EveryTestRunsInTheCheckingModeWithTheBuiltServer) {
  // What CTest would run and with what, as a bare `ctest` in the build
  // folder finds it.
  std::string out;
  FILE* p = ::popen(("ctest --test-dir '" + std::string(VORDA_BUILD_DIR) + "' --show-only=json-v1").c_str(), "r");
  ASSERT_TRUE(p);
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ASSERT_EQ(::pclose(p), 0) << out.substr(0, 2000);
  CTestListing listing;
  json::decode(out, listing);
  ASSERT_FALSE(listing.tests.empty());
  const std::string bin = std::string("VORDA_BIN=") + VORDA_BUILD_DIR + "/vorda";
  for (const CTestTest& t : listing.tests) {
    const auto env = environmentOf(t);
    const bool check = std::find(env.begin(), env.end(), "VORDA_SAVE_CHECK=1") != env.end();
    const bool server = std::find(env.begin(), env.end(), bin) != env.end();
    EXPECT_TRUE(check && server) << t.name << " runs with: " << ::testing::PrintToString(env);
  }
}

}  // namespace
}  // namespace vorda::proc
