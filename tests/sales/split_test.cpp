// The two-part money of a sale on its own: which lines make which part, how
// the reductions are shared and rounded, where the delivery fee goes.
#include "sales/split.h"

#include <gtest/gtest.h>

#include <cmath>

#include "store/access.h"
#include "store/helpers.h"

namespace vorda {
namespace {

// A prepared line: amounts already in whole đồng.
Line sold(double amount, double vatAmount, bool vat) {
  // The first case gives a line without VAT a vatAmount of 7, which must not reach either part.
  Line l;
  l.amount = amount;
  l.vatAmount = vatAmount;
  l.vat = vat;
  return l;
}

// goodsParts adds the lines up into two parts, and splitMoney takes the reductions off both and
// adds the fee. The company share is reductions x company / (company + cash), rounded: 16 000 x
// 110 000 / 160 000 = 11 000, and the other 5 000 comes off the cash part.
TEST(MoneySplit, PartsSharesAndRounding) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    double reductions, fee;
    double goodsCompany, goodsCash, share, company, cash, total;
  };
  // 1 x 100 / 200 is 0.5 and becomes 1, while 1 x 1 / 3 becomes 0 and the cash part bears the
  // whole 1. For 100.5 the share is 50.25, kept as 50; the cash part would be 949.5 and is rounded
  // to 950. With no goods the divisor would be 0, so the share has to be 0 without dividing.
  const Case cases[] = {
      {"VAT lines bring their VAT to the company part, the others only their amount",
       {sold(100000, 10000, true), sold(50000, 0, false), sold(20000, 7, false)}, 0, 0,
       110000, 70000, 0, 110000, 70000, 180000},
      {"reductions shared in proportion to the goods",
       {sold(100000, 10000, true), sold(50000, 0, false)}, 16000, 0,
       110000, 50000, 11000, 99000, 45000, 144000},
      {"a share of half a đồng rounds away from zero",
       {sold(100, 0, true), sold(100, 0, false)}, 1, 0,
       100, 100, 1, 99, 100, 199},
      {"what the rounded share leaves goes to the cash part",
       {sold(1, 0, true), sold(2, 0, false)}, 1, 0,
       1, 2, 0, 1, 1, 2},
      {"a fractional reduction still leaves whole đồng",
       {sold(1000, 0, true), sold(1000, 0, false)}, 100.5, 0,
       1000, 1000, 50, 950, 950, 1900},
      {"the delivery fee joins the cash part and takes no share",
       {sold(100000, 10000, true), sold(50000, 0, false)}, 16000, 30000,
       110000, 50000, 11000, 99000, 75000, 174000},
      {"reductions equal to the goods leave only the fee",
       {sold(1000, 100, true), sold(900, 0, false)}, 2000, 500,
       1100, 900, 1100, 0, 500, 500},
      {"no goods: the fee alone, nothing shared", {}, 0, 25000,
       0, 0, 0, 0, 25000, 25000},
      {"only VAT lines: the company part takes every reduction",
       {sold(3333, 333, true)}, 1000, 0,
       3666, 0, 1000, 2666, 0, 2666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GoodsParts goods = goodsParts(c.lines);
    EXPECT_EQ(goods.company, c.goodsCompany);
    EXPECT_EQ(goods.cash, c.goodsCash);
    MoneySplit m = splitMoney(goods, c.reductions, c.fee);
    EXPECT_EQ(m.companyShare, c.share);
    EXPECT_EQ(m.companyTotal, c.company);
    EXPECT_EQ(m.cashTotal, c.cash);
    EXPECT_EQ(m.total, c.total);
    // EXPECT_EQ takes -0.0 and 0 as equal, so the sign is checked separately.
    EXPECT_FALSE(std::signbit(m.companyTotal) || std::signbit(m.cashTotal)) << "negative zero";
  }
}

TEST(MoneySplit, SumsTooLargeToKeepAreRefused) {
  // Gives an empty string when nothing is thrown, so a refusal that does not come shows up as a
  // mismatch.
  auto refusal = [](auto f) -> std::string {
    try {
      f();
    } catch (const ApiErr& e) {
      return e.what();
    }
    return "";
  };
  // 2e308 is above the largest double, about 1.8e308, so the sum would be infinite.
  EXPECT_EQ(refusal([] { goodsParts({sold(1e308, 0, false), sold(1e308, 0, false)}); }), "Số tiền không hợp lệ");
  // Each part fits here; only the two together are too large.
  EXPECT_EQ(refusal([] { goodsParts({sold(1e308, 0, true), sold(1e308, 0, false)}); }), "Số tiền không hợp lệ");
  // Each part finite, but the share's product is not.
  EXPECT_EQ(refusal([] { splitMoney({1e300, 1e300}, 1e300, 0); }), "Số tiền không hợp lệ");
  // Nothing is shared, but adding the fee to the cash part overflows.
  EXPECT_EQ(refusal([] { splitMoney({0, 1.7e308}, 0, 1.7e308); }), "Số tiền không hợp lệ");
  EXPECT_EQ(refusal([] { finiteAmount(std::nan("")); }), "Số tiền không hợp lệ");
  // Only the size matters to this check, so a negative amount comes back unchanged.
  EXPECT_EQ(finiteAmount(-1e15), -1e15);
}

}  // namespace
}  // namespace vorda
