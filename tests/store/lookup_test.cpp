// The lookups must answer as a walk over the whole map would, however the
// store came to hold its records: built by hand, loaded, or grown through
// the note functions.
#include "store/lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "json/tracked.h"

namespace vorda {
namespace {

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override { gStore = std::make_unique<DB>(); }
  void TearDown() override { gStore.reset(); }

  static Invoice& addInvoice(const std::string& id, const std::string& code, const std::string& customer,
                             bool note) {
    Invoice inv;
    inv.id = id;
    inv.code = code;
    inv.customerId = customer;
    Invoice& stored = db().invoices[id] = inv;
    if (note) noteInvoice(stored);
    return stored;
  }
  static Serial& addSerial(const std::string& id, const std::string& number, const std::string& product) {
    Serial s;
    s.id = id;
    s.serial = number;
    s.productId = product;
    return db().serials[id] = s;
  }
  // The ids of records a lookup found, in its order.
  template <class R>
  static std::vector<std::string> ids(const std::vector<R*>& recs) {
    std::vector<std::string> out;
    for (const R* r : recs) out.push_back(r->id);
    return out;
  }
  static std::vector<std::string> idsOf(const std::string& customer) { return ids(invoicesOf(customer)); }
};

TEST_F(LookupTest, InvoicesFoundByCodeAndCustomerInStoreOrder) {
  addInvoice("i3", "HD000003", "c1", false);
  addInvoice("i1", "HD000001", "c1", false);
  addInvoice("i2", "HD000002", "c2", false);
  addInvoice("i4", "HD000004", "", false);
  EXPECT_TRUE(invoiceCodeTaken("HD000001"));
  EXPECT_FALSE(invoiceCodeTaken("HD000009"));
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i1", "i3"}));
  EXPECT_TRUE(idsOf("").empty());

  // Kept in step: a noted invoice whose id sorts before the others.
  addInvoice("i0", "HD000010", "c1", true);
  EXPECT_TRUE(invoiceCodeTaken("HD000010"));
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i0", "i1", "i3"}));
}

TEST_F(LookupTest, ChangesMadeWithoutANoteAreNeverMissed) {
  addInvoice("i1", "HD000001", "c1", true);
  addInvoice("i2", "HD000002", "c1", true);
  ASSERT_EQ(idsOf("c1").size(), 2u);

  // Added behind the lookups' back: the size tells.
  addInvoice("i5", "HD000005", "c1", false);
  EXPECT_TRUE(invoiceCodeTaken("HD000005"));
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i1", "i2", "i5"}));

  // Changed in place: the old answers no longer hold, noted or not; the
  // new ones hold once noted.
  db().invoices["i2"].customerId = "c2";
  db().invoices["i1"].code = "HD000100";
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i1", "i5"}));
  EXPECT_FALSE(invoiceCodeTaken("HD000001"));
  noteInvoice(db().invoices["i1"]);
  noteInvoice(db().invoices["i2"]);
  EXPECT_TRUE(invoiceCodeTaken("HD000100"));
  EXPECT_EQ(idsOf("c2"), (std::vector<std::string>{"i2"}));

  // Removed: nothing points at it any more.
  db().invoices.erase("i5");
  EXPECT_FALSE(invoiceCodeTaken("HD000005"));
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i1"}));
}

TEST_F(LookupTest, SerialsByNumberInStoreOrder) {
  addSerial("s2", "IMEI1", "p2");
  addSerial("s1", "IMEI1", "p1");
  addSerial("s3", "IMEI2", "p1");
  auto numbered = [](const std::string& n) { return ids(serialsNumbered(n)); };
  EXPECT_EQ(numbered("IMEI1"), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(numbered("imei1").empty());

  noteSerial(addSerial("s0", "IMEI1", "p3"));
  EXPECT_EQ(numbered("IMEI1"), (std::vector<std::string>{"s0", "s1", "s2"}));
  db().serials["s1"].serial = "IMEI9";
  EXPECT_EQ(numbered("IMEI1"), (std::vector<std::string>{"s0", "s2"}));
}

TEST_F(LookupTest, SerialsByProductInStoreOrder) {
  addSerial("s2", "A", "p1");
  addSerial("s1", "B", "p1");
  addSerial("s3", "C", "p2");
  auto of = [](const std::string& p) { return ids(serialsOf(p)); };
  EXPECT_EQ(of("p1"), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(of("p9").empty());
  noteSerial(addSerial("s0", "D", "p1"));
  addSerial("s4", "E", "p1");  // unnoted: the size tells
  EXPECT_EQ(of("p1"), (std::vector<std::string>{"s0", "s1", "s2", "s4"}));
  db().serials.erase("s1");
  EXPECT_EQ(of("p1"), (std::vector<std::string>{"s0", "s2", "s4"}));
}

TEST_F(LookupTest, AliasesOfAProductFollowEveryChange) {
  auto product = [](const std::string& id, const std::string& type, const std::string& base) {
    Product& p = db().products[id];
    p.id = id;
    p.type = type;
    p.baseId = base;
  };
  auto of = [](const std::string& base) { return ids(aliasesOf(base)); };
  product("b", "normal", "");
  product("a2", "alias", "b");
  product("a1", "alias", "b");
  product("v", "normal", "b");  // a variant names its base too, but is no alias
  EXPECT_EQ(of("b"), (std::vector<std::string>{"a1", "a2"}));
  // With the store's slices kept, the index follows the changed records
  // only; it must still see each kind of change.
  ASSERT_TRUE(json::refreshSlices(json::slicedFields(db()), std::chrono::steady_clock::time_point::max()));
  EXPECT_EQ(of("b"), (std::vector<std::string>{"a1", "a2"}));
  product("a3", "alias", "b");
  db().products["a1"].type = "normal";
  EXPECT_EQ(of("b"), (std::vector<std::string>{"a2", "a3"}));
  db().products["a2"].baseId = "c";
  db().products.erase("a3");
  EXPECT_TRUE(of("b").empty());
  EXPECT_EQ(of("c"), (std::vector<std::string>{"a2"}));
}

// With the store's slices kept, the indexes follow only the records a
// change reached: after random changes of every kind each one still finds
// what a walk of the whole map finds, in store order.
TEST_F(LookupTest, KeptIndexesAnswerAsAWalkAfterRandomChanges) {
  std::mt19937_64 g(77);
  auto pick = [&](size_t n) { return size_t(g() % n); };
  auto some = [&](const char* what, size_t n) { return what + std::to_string(pick(n)); };
  auto invoice = [&](const std::string& id) {
    Invoice& inv = db().invoices[id];
    inv.id = id;
    inv.status = pick(4) ? "done" : "cancelled";
    inv.customerId = pick(3) ? some("c", 5) : "";
    inv.shiftId = pick(3) ? some("s", 4) : "";
    inv.remainCompany = pick(2) ? 0 : 1000;
    inv.remainCash = pick(3) ? 0 : 500;
  };
  auto entry = [&](const std::string& id) {
    CashEntry& e = db().cash[id];
    e.id = id;
    e.shiftId = pick(3) ? some("s", 4) : "";
  };
  for (int i = 0; i < 60; ++i) {
    invoice(some("i", 1000));
    entry(some("e", 1000));
  }
  auto walked = [](const auto& items, auto keep) {
    std::vector<std::string> out;
    for (const auto& [id, rec] : items)
      if (keep(rec)) out.push_back(id);
    return out;
  };
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const DB& d = cdb();
    for (const std::string shift : {"s0", "s1", "s2", "s3", ""}) {
      EXPECT_EQ(ids(invoicesOfShift(shift)), walked(d.invoices, [&](const Invoice& inv) {
                  return !shift.empty() && inv.shiftId == shift;
                })) << shift;
      EXPECT_EQ(ids(cashOfShift(shift)), walked(d.cash, [&](const CashEntry& e) {
                  return !shift.empty() && e.shiftId == shift;
                })) << shift;
    }
    EXPECT_EQ(ids(invoicesOwing()), walked(d.invoices, [](const Invoice& inv) {
                return inv.status == "done" && !inv.customerId.empty() && (inv.remainCompany != 0 || inv.remainCash != 0);
              }));
  };
  check("unkept");
  ASSERT_TRUE(json::refreshSlices(json::slicedFields(db()), std::chrono::steady_clock::time_point::max()));
  check("kept");
  for (int round = 0; round < 300; ++round) {
    std::string what;
    const std::string id = std::next(cdb().invoices.begin(), ptrdiff_t(pick(cdb().invoices.size())))->first;
    switch (pick(7)) {
      case 0: what = "new invoice"; invoice(some("i", 1000)); break;
      case 1: what = "gone"; if (cdb().invoices.size() > 20) db().invoices.erase(id); break;
      case 2: what = "paid"; db().invoices[id].remainCompany = 0; db().invoices.at(id).remainCash = 0; break;
      case 3: what = "owes"; db().invoices.find(id)->second.remainCash = 300; break;
      case 4: what = "cancelled"; db().invoices[id].status = "cancelled"; break;
      case 5: what = "cash"; entry(some("e", 1000)); break;
      default:
        // More marks than the map keeps: the indexes are made afresh.
        what = "many";
        for (int pass = 0; pass < 80; ++pass)
          for (auto& [k, inv] : db().invoices) inv.shiftId = some("s", 4);
        break;
    }
    // Now and then a save cuts the slices anew.
    if (pick(5) == 0) {
      ASSERT_TRUE(json::refreshSlices(json::slicedFields(db()), std::chrono::steady_clock::time_point::max()));
    }
    check("round " + std::to_string(round) + ": " + what);
  }
}

TEST_F(LookupTest, StockMovesOfAProductOldestFirst) {
  auto move = [](const std::string& product) {
    StockMove m;
    m.productId = product;
    db().moves.make().push_back(m);
  };
  EXPECT_TRUE(movesOf("p1").empty());
  for (const char* p : {"p1", "p2", "p1", "p3"}) move(p);
  EXPECT_EQ(movesOf("p1"), (std::vector<size_t>{0, 2}));
  EXPECT_TRUE(movesOf("p9").empty());
  // Kept in step as the moves grow; looked at afresh when they shrink or
  // are replaced by others as many.
  move("p1");
  EXPECT_EQ(movesOf("p1"), (std::vector<size_t>{0, 2, 4}));
  db().moves.make().resize(2);
  EXPECT_EQ(movesOf("p1"), (std::vector<size_t>{0}));
  move("p2");
  EXPECT_EQ(movesOf("p2"), (std::vector<size_t>{1, 2}));
  db().moves.make()[1].productId = "p1";
  EXPECT_EQ(movesOf("p2"), (std::vector<size_t>{2}));
  EXPECT_EQ(movesOf("p1"), (std::vector<size_t>{0, 1}));
}

TEST_F(LookupTest, PurchasesBySupplierInStoreOrder) {
  auto buy = [](const std::string& id, const std::string& supplier) -> Purchase& {
    Purchase& p = db().purchases[id];
    p.id = id;
    p.supplierId = supplier;
    return p;
  };
  auto bought = [](const std::string& supplier) { return ids(purchasesOf(supplier)); };
  buy("p2", "s1");
  buy("p1", "s1");
  buy("p3", "s2");
  buy("p4", "");
  EXPECT_EQ(bought("s1"), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(bought("").empty());
  notePurchase(buy("p0", "s1"));
  EXPECT_EQ(bought("s1"), (std::vector<std::string>{"p0", "p1", "p2"}));
  buy("p5", "s2");  // unnoted: the size tells
  EXPECT_EQ(bought("s2"), (std::vector<std::string>{"p3", "p5"}));
  db().purchases["p1"].supplierId = "s2";  // changed in place, unnoted
  EXPECT_EQ(bought("s1"), (std::vector<std::string>{"p0", "p2"}));
}

// The records a span of time gives, as ids: oldest first, and in no set
// order (sorted here by time) from the other walk, which must agree.
std::vector<std::string> between(int64_t from, int64_t to) {
  std::vector<std::string> out;
  eachTimedBetween(db().cash, &CashEntry::time, from, to, [&](const CashEntry& e) { out.push_back(e.id); });
  std::vector<const CashEntry*> within;
  eachTimedWithin(db().cash, &CashEntry::time, from, to, [&](const CashEntry& e) { within.push_back(&e); });
  std::stable_sort(within.begin(), within.end(), [](const CashEntry* a, const CashEntry* b) {
    if (a->time != b->time) return a->time < b->time;
    return a->id > b->id;
  });
  std::vector<std::string> ids;
  for (const CashEntry* e : within) ids.push_back(e->id);
  EXPECT_EQ(ids, out);
  return out;
}

void file(const std::string& id, int64_t unix, bool note) {
  CashEntry& e = db().cash[id];
  e.id = id;
  e.time = Time::fromUnix(unix, 0, 7 * 3600);
  if (note) noteTimed(db().cash, id, e.time);
}

TEST_F(LookupTest, RecordsOfASpanOfTime) {
  file("c", 300, false);
  file("a", 100, false);
  file("b", 200, false);
  EXPECT_EQ(between(INT64_MIN, INT64_MAX), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(between(150, 300), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(between(101, 199), (std::vector<std::string>{}));
  // Kept in step: a new record, a record moved in time (noted twice at the
  // same time, still seen once), and one added unnoted.
  file("d", 150, true);
  db().cash["c"].time = Time::fromUnix(50, 0, 0);
  noteTimed(db().cash, "c", db().cash["c"].time);
  noteTimed(db().cash, "c", db().cash["c"].time);
  EXPECT_EQ(between(INT64_MIN, INT64_MAX), (std::vector<std::string>{"c", "a", "d", "b"}));
  file("e", 250, false);
  EXPECT_EQ(between(200, INT64_MAX), (std::vector<std::string>{"b", "e"}));
}

TEST_F(LookupTest, ALongSpanOfALargeMapInOneWalk) {
  // Records of equal time come in reverse store order either way.
  for (int i = 0; i < 3000; ++i) file("x" + std::to_string(10000 + i), 1000 + i / 2, i % 2 == 0);
  std::vector<std::string> all = between(INT64_MIN, INT64_MAX);
  ASSERT_EQ(all.size(), 3000u);
  EXPECT_EQ(all[0] + " " + all[1] + " " + all[2999], "x10001 x10000 x12998");
  std::vector<std::string> some = between(1100, 1101);
  EXPECT_EQ(some, (std::vector<std::string>{"x10201", "x10200", "x10203", "x10202"}));
}

TEST_F(LookupTest, FirstStockMoveOfASpan) {
  auto move = [](int64_t unix) {
    StockMove m;
    m.time = Time::fromUnix(unix, 0, 7 * 3600);
    db().moves.make().push_back(m);
  };
  EXPECT_EQ(firstMoveFrom(0), 0u);
  // Appended about in time order: one move dated a little before the one
  // ahead of it, so the times alone are not sorted.
  for (int64_t t : {100, 300, 250, 400}) move(t);
  EXPECT_EQ(firstMoveFrom(50), 0u);
  EXPECT_EQ(firstMoveFrom(200), 1u);
  EXPECT_EQ(firstMoveFrom(260), 1u);  // the move at 300 may not be skipped
  EXPECT_EQ(firstMoveFrom(301), 3u);
  EXPECT_EQ(firstMoveFrom(500), 4u);
  // Kept in step as the moves grow; looked at afresh when they shrink.
  move(600);
  EXPECT_EQ(firstMoveFrom(500), 4u);
  db().moves.make().resize(2);
  EXPECT_EQ(firstMoveFrom(150), 1u);
  EXPECT_EQ(firstMoveFrom(500), 2u);
}

}  // namespace
}  // namespace vorda
