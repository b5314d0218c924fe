#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  // Dates and day boundaries are the shop's local ones.
  setenv("TZ", "Asia/Ho_Chi_Minh", 1);
  tzset();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
