#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  // Dates and day boundaries are the shop's local ones.
  setenv("TZ", "Asia/Ho_Chi_Minh", 1);
  tzset();
  // Passwords are derived at a cheap work factor in the tests' own servers;
  // a process test checks the strong default on the built binary.
  setenv("VORDA_TEST_SCRYPT_LOG2N", "8", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
