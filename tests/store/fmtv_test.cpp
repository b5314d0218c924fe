/*
 * Checks the text fmtV() gives a number: the fewest digits that still read back as the same
 * double.
 */
#include "store/fmtv.h"

#include <gtest/gtest.h>

namespace vorda {
namespace {

// Plain notation ends between 999999 and 1e6, and below 0.0001.
TEST(FmtV, ShortestFormWithExponentOutsideTheUsualRange) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},          {5, "5"},           {-3, "-3"},        {0.5, "0.5"},          {1.235, "1.235"},
      {1500, "1500"},    {999999, "999999"}, {1e6, "1e+06"},    {1234567, "1.234567e+06"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {-2.5e-7, "-2.5e-07"}, {123456.75, "123456.75"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},   {1e100, "1e+100"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtV(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vorda
