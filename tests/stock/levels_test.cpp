#include <cmath>

#include "fixture.h"
#include "stock/stock.h"
#include "store/helpers.h"

namespace vorda {
namespace {

using Levels = testing::StockStore;
using TargetList = std::vector<std::pair<std::string, double>>;

TargetList targetsOf(const std::string& id, double qty) {
  TargetList out;
  for (const Target& t : stockTargets(db().products.at(id), qty)) out.emplace_back(t.p->id, t.qty);
  return out;
}

TEST_F(Levels, TargetsFollowAliasesAndCombos) {
  product("A");
  product("B");
  product("SV", "service");
  product("ODD", "thing");  // an unknown kind bears stock like a normal product
  alias("AA", "A");
  alias("AAA", "AA");
  alias("GONE", "nothing");
  combo("INNER", {{"A", 1}});
  combo("C", {{"A", 2}, {"B", 3}});
  combo("MIX", {{"missing", 1}, {"INNER", 4}, {"SV", 1}, {"AA", 5}, {"B", 1}, {"A", 1}});
  combo("ZERO", {{"A", 0}});
  alias("AC", "C");
  combo("NEST", {{"AC", 2}});  // a combo inside a combo, reached through its alias

  struct Case {
    std::string id;
    double qty;
    TargetList want;
  };
  const Case cases[] = {
      {"A", 2.5, {{"A", 2.5}}},
      {"ODD", 1, {{"ODD", 1}}},
      {"AA", 3, {{"A", 3}}},
      {"AAA", 3, {}},
      {"GONE", 3, {}},
      {"SV", 3, {}},
      {"C", 2, {{"A", 4}, {"B", 6}}},
      // missing and combo parts skipped, a service adds nothing, order kept, repeats not merged
      {"MIX", 2, {{"A", 10}, {"B", 2}, {"A", 2}}},
      {"ZERO", 4, {{"A", 0}}},
      {"AC", 1, {{"A", 2}, {"B", 3}}},
      {"NEST", 1, {{"A", 4}, {"B", 6}}},
  };
  for (const Case& c : cases) EXPECT_EQ(targetsOf(c.id, c.qty), c.want) << c.id;

  // Targets point at the stored products, so posting through them changes the store.
  auto t = stockTargets(db().products.at("AA"), 1);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].p, &db().products.at("A"));
  Product copy = db().products.at("B");
  t = stockTargets(copy, 1);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].p, &db().products.at("B"));
}

TEST_F(Levels, StockOfEachKind) {
  struct Case {
    std::string name;
    std::map<std::string, double> a, b;  // stock of A and B per branch
    std::vector<ComboItem> parts;        // of the combo asked about
    std::string branch;
    double want;
  };
  const Case cases[] = {
      {"combo min", {{"x", 7}}, {{"x", 10}}, {{"A", 2}, {"B", 3}}, "x", 3},
      {"combo scarce part", {{"x", 1}}, {{"x", 10}}, {{"A", 2}, {"B", 3}}, "x", 0},
      {"negative part first", {{"x", -4}}, {{"x", 10}}, {{"A", 2}, {"B", 3}}, "x", 0},
      {"negative part last", {{"x", -4}}, {{"x", 10}}, {{"B", 3}, {"A", 2}}, "x", 0},
      {"zero quantity part does not count", {{"x", 7}}, {}, {{"A", 0}}, "x", 0},
      {"zero quantity part beside a counted one", {{"x", 7}}, {{"x", 10}}, {{"A", 0}, {"B", 3}}, "x", 3},
      {"missing part does not count", {}, {{"x", 10}}, {{"none", 1}, {"B", 2}}, "x", 5},
      {"no part counts", {}, {}, {{"none", 1}}, "x", 0},
      {"whole shop", {{"x", 7}, {"y", 7}}, {{"x", 10}}, {{"A", 2}, {"B", 3}}, "", 3},
      {"other branch", {{"x", 7}}, {{"x", 10}}, {{"A", 2}, {"B", 3}}, "y", 0},
      // 0.3 / 0.1 is 2.9999999999999996 in binary; three whole combos are there
      {"binary fraction", {{"x", 0.3}}, {}, {{"A", 0.1}}, "x", 3},
      {"fraction truncated", {{"x", 0.35}}, {}, {{"A", 0.1}}, "x", 3},
      {"through an alias part", {{"x", 9}}, {}, {{"AA", 4}}, "x", 2},
  };
  for (const Case& c : cases) {
    product("A", "normal", 0, c.a);
    product("B", "normal", 0, c.b);
    alias("AA", "A");
    Product& k = combo("K", c.parts);
    EXPECT_EQ(stockOf(k, c.branch), c.want) << c.name;
  }

  Product& n = product("N", "normal", 0, {{"x", 5}, {"y", -2}});
  EXPECT_EQ(stockOf(n, ""), 3);
  EXPECT_EQ(stockOf(n, "y"), -2);
  EXPECT_EQ(stockOf(n, "never"), 0);
  EXPECT_EQ(stockOf(alias("AN", "N"), "x"), 5);
  EXPECT_EQ(stockOf(alias("AAN", "AN"), "x"), 0);
  EXPECT_EQ(stockOf(product("S", "service", 0, {{"x", 4}}), "x"), 0);
  EXPECT_EQ(stockOf(product("W", "weird", 0, {{"x", 4}}), "x"), 4);
}

TEST_F(Levels, CostOfEachKind) {
  product("A", "normal", 1000);
  product("B", "normal", 250.5);
  product("SV", "service", 70);
  alias("AA", "A", 5);
  alias("AAA", "AA", 9);
  alias("LOST", "none", 11);
  combo("INNER", {{"A", 1}});
  struct Case {
    std::string id;
    double want;
  };
  combo("C", {{"A", 2}, {"B", 2}});
  combo("SVC", {{"SV", 3}, {"A", 1}});                // a service part adds its own cost
  combo("SKIP", {{"INNER", 5}, {"none", 1}, {"AA", 1}});  // combo and missing parts cost nothing
  combo("NEG", {{"A", -1}, {"B", 4}});                 // part quantities used as stored
  combo("EMPTY", {});
  alias("AC", "C", 3);
  const Case cases[] = {
      {"A", 1000}, {"SV", 70},     {"AA", 1000}, {"AAA", 9},   {"LOST", 11}, {"C", 2501},
      {"SVC", 1210}, {"SKIP", 1000}, {"NEG", 2}, {"EMPTY", 0}, {"AC", 2501},
  };
  for (const Case& c : cases) EXPECT_EQ(costOf(db().products.at(c.id)), c.want) << c.id;
}

TEST_F(Levels, MoveStockKeepsLedgerAndBalances) {
  Product& p = product("A", "normal", 123.456);
  Time t1 = Time::local(2025, 3, 1, 9, 0, 0);
  Time t2 = Time::local(2025, 3, 2, 9, 0, 0);
  EXPECT_TRUE(p.stock.isNull());
  moveStock(p, "x", "Nhập hàng", "PN000001", "NCC Một", 1.5, 12345.678, t1);
  moveStock(p, "x", "Bán hàng", "HD000001", "Khách lẻ", -0.25, 99.9, t2);
  EXPECT_FALSE(p.stock.isNull());
  EXPECT_EQ(stockAt(p, "x"), 1.25);
  EXPECT_EQ(stockAt(p, "y"), 0);
  ASSERT_EQ(moves().size(), 2u);
  const StockMove& m = moves()[0];
  EXPECT_TRUE(m.time.identical(t1));
  EXPECT_EQ(m.productId, "A");
  EXPECT_EQ(m.branchId, "x");
  EXPECT_EQ(m.qty, 1.5);
  EXPECT_EQ(m.balance, 1.5);
  EXPECT_EQ(m.cost, 12345.678);  // the caller's cost, not rounded
  EXPECT_EQ(m.type, "Nhập hàng");
  EXPECT_EQ(m.refCode, "PN000001");
  EXPECT_EQ(m.partner, "NCC Một");
  EXPECT_EQ(moves()[1].qty, -0.25);
  EXPECT_EQ(moves()[1].balance, 1.25);
  EXPECT_EQ(moves()[1].partner, "Khách lẻ");
  EXPECT_TRUE(moves()[1].time.identical(t2));
  EXPECT_EQ(p.cost, 123.456);  // moves never touch the cost
}

TEST_F(Levels, MoveStockRoundsAfterEveryMove) {
  struct Case {
    std::vector<double> deltas;
    std::vector<double> qtys, balances;
  };
  const Case cases[] = {
      {{0.1, 0.2}, {0.1, 0.2}, {0.1, 0.3}},
      {{0.0004, 0.0004}, {0, 0}, {0, 0}},
      {{2.0006, -1}, {2.001, -1}, {2.001, 1.001}},
      // 1.001 + 0.0005 rounds back to 1.001 in binary; the balance still moves by the 0.001 the ledger shows
      {{1.001, 0.0005}, {1.001, 0.001}, {1.001, 1.002}},
      {{-0.0001}, {0}, {0}},
  };
  for (const Case& c : cases) {
    gStore = std::make_unique<DB>();
    Product& p = product("A");
    for (double d : c.deltas) moveStock(p, "x", "Kiểm kho", "KK000001", "", d, 0, Time());
    ASSERT_EQ(moves().size(), c.deltas.size());
    double before = 0;
    for (size_t i = 0; i < c.deltas.size(); ++i) {
      EXPECT_EQ(moves()[i].qty, c.qtys[i]) << i;
      EXPECT_EQ(moves()[i].balance, c.balances[i]) << i;
      // Walking the ledger back from a balance gives the balance before it.
      EXPECT_EQ(round3(moves()[i].balance - moves()[i].qty), before) << i;
      before = moves()[i].balance;
    }
    EXPECT_EQ(stockAt(p, "x"), c.balances.back());
  }
  // A move of nothing is still a move, written as 0 rather than -0.
  moveStock(db().products.at("A"), "x", "Bán hàng", "HD1", "", -0.0, 0, Time());
  EXPECT_NE(json::encode(moves().back()).find("\"qty\":0,"), std::string::npos);
}

TEST_F(Levels, StockProductIdResolvesAliases) {
  product("A");
  alias("AA", "A");
  combo("C", {{"A", 1}});
  EXPECT_EQ(stockProductID("AA"), "A");
  EXPECT_EQ(stockProductID("A"), "A");
  EXPECT_EQ(stockProductID("C"), "C");
  EXPECT_EQ(stockProductID("nothing"), "nothing");
}

// A combo that reaches itself through an alias of it, directly or over
// another combo, must answer (no endless recursion) and treat the looping
// part as bearing no stock.
TEST_F(Levels, LoopsThroughAliasesBearNoStock) {
  product("B", "normal", 400, {{"x", 10}});
  product("D", "normal", 50, {{"x", 100}});
  Product& c = combo("C", {{"LOOP", 1}, {"B", 2}});
  alias("LOOP", "C", 7);  // C → LOOP → C
  Product& c1 = combo("C1", {{"A2", 1}, {"D", 1}});
  combo("C2", {{"A1", 1}, {"B", 1}});
  alias("A1", "C1");
  alias("A2", "C2");  // C1 → A2 → C2 → A1 → C1
  Product& self = combo("SELF", {{"SELF", 1}, {"D", 1}});  // a stored combo listing itself

  EXPECT_EQ(targetsOf("C", 1), (TargetList{{"B", 2}}));
  EXPECT_EQ(targetsOf("LOOP", 3), (TargetList{{"B", 6}}));
  EXPECT_EQ(targetsOf("C1", 2), (TargetList{{"B", 2}, {"D", 2}}));
  EXPECT_EQ(targetsOf("SELF", 1), (TargetList{{"D", 1}}));

  EXPECT_EQ(stockOf(c, "x"), 0);
  EXPECT_EQ(stockOf(db().products.at("LOOP"), "x"), 0);
  EXPECT_EQ(stockOf(c1, "x"), 0);
  EXPECT_EQ(stockOf(self, "x"), 0);

  EXPECT_EQ(costOf(c), 800);
  EXPECT_EQ(costOf(db().products.at("LOOP")), 800);
  EXPECT_EQ(costOf(c1), 450);

  // Two aliases of one base in a combo are no loop: both count.
  alias("B1", "B");
  alias("B2", "B");
  Product& twice = combo("TWICE", {{"B1", 1}, {"B2", 4}});
  EXPECT_EQ(targetsOf("TWICE", 1), (TargetList{{"B", 1}, {"B", 4}}));
  EXPECT_EQ(stockOf(twice, "x"), 2);
  EXPECT_EQ(costOf(twice), 2000);
}

}  // namespace
}  // namespace vorda
