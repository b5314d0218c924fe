// Vouchers: what one is worth to an order, saving one through the record
// routes and in bulk, the POS check, and the uses counted by invoices and
// given back by their cancellation.
#include <regex>
#include <set>

#include "fixture.h"
#include "http.h"
#include "sales/voucher.h"

namespace vorda {
namespace {

using VoucherRules = testing::SalesStore;

// An active voucher with no dates, limit, customer or minimum, so a case adds just the rule it is
// about. The type is pct for a percentage or amt for a fixed amount.
Voucher voucher(const std::string& type, double value) {
  Voucher v;
  v.code = "V";
  v.type = type;
  v.value = value;
  v.active = true;
  return v;
}

// Calls voucherValue without an invoice. The bounds are tried on the edge: the first and last day
// and a total equal to the minimum pass, while 149 999 against 150 000 and a second use out of 2
// already spent do not.
TEST_F(VoucherRules, WhatAVoucherIsWorthAndWhenItIsRefused) {
  const std::string day = today();
  const std::string yesterday = addDays(Time::now(), -1), tomorrow = addDays(Time::now(), 1);
  struct Case {
    const char* name;
    // Replaces the whole voucher and then sets the fields of the case. The comma runs the
    // assignments from left to right, so voucher() has to come first or it would wipe them.
    std::function<void(Voucher&)> set;
    std::string customer;
    double total;
    double value;        // when it passes
    std::string refusal;  // else
  };
  // 10% of 800 000 is 80 000, cut to the cap of 50 000. 7.5% of 10 001 is 750.075, rounded to 750.
  // An amount of 100 000 on an order of 60 000 is worth 60 000, so an order does not fall below 0.
  const Case cases[] = {
      {"pct capped", [](Voucher& v) { v = voucher("pct", 10), v.maxDiscount = 50000; }, "", 800000, 50000, ""},
      {"pct under the cap", [](Voucher& v) { v = voucher("pct", 10), v.maxDiscount = 50000; }, "", 300000, 30000, ""},
      {"pct rounded", [](Voucher& v) { v = voucher("pct", 7.5); }, "", 10001, 750, ""},
      {"amount above the total", [](Voucher& v) { v = voucher("amt", 100000); }, "", 60000, 60000, ""},
      {"last day", [&](Voucher& v) { v = voucher("amt", 1000), v.to = day; }, "", 5000, 1000, ""},
      {"first day", [&](Voucher& v) { v = voucher("amt", 1000), v.from = day; }, "", 5000, 1000, ""},
      {"own customer", [](Voucher& v) { v = voucher("amt", 1000), v.customerId = "lan"; }, "lan", 5000, 1000, ""},
      {"the minimum", [](Voucher& v) { v = voucher("amt", 1000), v.minTotal = 5000; }, "", 5000, 1000, ""},
      {"switched off", [](Voucher& v) { v = voucher("amt", 1000), v.active = false; }, "", 5000, 0,
       "Mã giảm giá không tồn tại hoặc đã ngừng"},
      {"expired", [&](Voucher& v) { v = voucher("amt", 1000), v.to = yesterday; }, "", 5000, 0,
       "Mã giảm giá chưa đến hạn hoặc đã hết hạn"},
      {"not yet", [&](Voucher& v) { v = voucher("amt", 1000), v.from = tomorrow; }, "", 5000, 0,
       "Mã giảm giá chưa đến hạn hoặc đã hết hạn"},
      {"used up", [](Voucher& v) { v = voucher("amt", 1000), v.usageLimit = 2, v.used = 2; }, "", 5000, 0,
       "Mã giảm giá đã hết lượt sử dụng"},
      {"walk-in sale", [](Voucher& v) { v = voucher("amt", 1000), v.customerId = "lan"; }, "", 5000, 0,
       "Mã giảm giá chỉ dành cho khách hàng khác"},
      {"another customer", [](Voucher& v) { v = voucher("amt", 1000), v.customerId = "lan"; }, "hoa", 5000, 0,
       "Mã giảm giá chỉ dành cho khách hàng khác"},
      {"below the minimum", [](Voucher& v) { v = voucher("amt", 1000), v.minTotal = 150000; }, "", 149999, 0,
       "Đơn hàng chưa đạt giá trị tối thiểu 150.000"},
  };
  for (const Case& c : cases) {
    Voucher v;
    c.set(v);
    // Stays at -1 if the call throws, a value that no case expects.
    double got = -1;
    std::string refused = refusal([&] { got = voucherValue(&v, c.customer, c.total); });
    EXPECT_EQ(refused, c.refusal) << c.name;
    if (c.refusal.empty()) {
      EXPECT_EQ(got, c.value) << c.name;
    }
  }
  // A null voucher gets the same answer as one switched off, so the result of a failed lookup can
  // be passed on as it is.
  EXPECT_EQ(refusal([] { voucherValue(nullptr, "", 1000); }), "Mã giảm giá không tồn tại hoặc đã ngừng");
}

TEST_F(VoucherRules, ACodeTakenIsDrawnAgain) {
  std::vector<std::string> asked;
  // The function passed in answers whether a code is taken. It says yes to the first three and no
  // to the fourth, so the fourth is the one returned.
  std::string code = randomCode("KM", [&](const std::string& c) {
    asked.push_back(c);
    return asked.size() < 4;
  });
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(code, asked.back());
  for (const std::string& c : asked) EXPECT_TRUE(std::regex_match(c, std::regex("KM[0-9]{6}"))) << c;
  // With every code of the prefix held the draws stop, refused.
  size_t draws = 0;
  // ++draws > 0 is true on each call, so it reports every code as taken and counts the draws at
  // the same time.
  EXPECT_EQ(refusal([&] { randomCode("TET", [&](const std::string&) { return ++draws > 0; }); }),
            "Không còn mã trống cho tiền tố TET");
  // The number of draws has a limit, without which a full prefix would loop for ever.
  EXPECT_EQ(draws, size_t(kCodeDraws));
  // Six digits, each of the ten equally likely: a thousand draws show them all.
  std::set<char> digits;
  // These are 6000 digits. The chance that a given digit is missing from them is 0.9 to the power
  // 6000, practically nothing, so the test does not hang on luck.
  for (int i = 0; i < 1000; ++i) {
    std::string d = randDigits(6);
    ASSERT_EQ(d.size(), 6u);
    digits.insert(d.begin(), d.end());
  }
  EXPECT_EQ(digits.size(), 10u);
}

class VoucherRoutes : public testing::SalesHttp {
 protected:
  void SetUp() override {
    // With pos alone the cashier can sell and check a code, but is refused the list and the
    // creation of vouchers with 403.
    srv.addUser("thungan", "1234", "staff", {"pos"});
    cashier = srv.login("thungan", "1234");
    std::lock_guard<StoreLock> g(gLock);
    testing::SalesStore::product("a");
    testing::SalesStore::customer("lan", "Chị Lan");
  }
  std::string cashier;

  // The cash paid is fixed at 300 000, the price of the default 3 units, so whatever the voucher
  // takes off comes back as change.
  httplib::Result sell(const std::string& voucherCode, const std::string& customer = "", double qty = 3) {
    return post("/api/invoices", R"({"branchId":"CN1","customerId":")" + customer +
                                     R"(","lines":[{"productId":"a","qty":)" + json::encode(qty) +
                                     R"(,"price":100000}],"payCash":300000,"voucherCode":")" + voucherCode + "\"}",
                cashier);
  }
  // Returns a copy, which can be read after the lock is released. A code that is not found gives
  // an empty voucher.
  static Voucher stored(const std::string& code) {
    std::lock_guard<StoreLock> g(gLock);
    const Voucher* v = findVoucher(code);
    return v ? *v : Voucher{};
  }
};

TEST_F(VoucherRoutes, SavedWithAnUpperCaseCodeThatNoOtherVoucherHolds) {
  // The code is sent in lower case with spaces around it, and is stored trimmed and in capitals.
  auto v = as<Voucher>(post("/api/vouchers", R"({"code":"  summer10 ","name":"Hè","type":"pct","value":10,
                                               "active":true,"used":3})"));
  EXPECT_EQ(v.code, "SUMMER10");
  EXPECT_EQ(v.used, 3) << "a new voucher keeps what it was given";
  // Compared after the change to capitals, so another spelling of the same code is still taken.
  EXPECT_EQ(errorOf(post("/api/vouchers", R"({"code":"Summer10","type":"amt","value":5000})")),
            "Mã SUMMER10 đã tồn tại");
  EXPECT_EQ(errorOf(post("/api/vouchers", R"({"code":"X1","type":"amt","value":0})")), "Nhập giá trị giảm");
  EXPECT_EQ(errorOf(post("/api/vouchers", R"({"code":"X1","type":"amt","value":-5})")), "Nhập giá trị giảm");

  auto autoCode = as<Voucher>(post("/api/vouchers", R"({"type":"amt","value":5000,"active":true})"));
  // With no code sent, one is drawn with the prefix KM.
  EXPECT_TRUE(std::regex_match(autoCode.code, std::regex("KM[0-9]{6}"))) << autoCode.code;

  // An update keeps the stored uses and may keep its own code, not take
  // another's.
  auto edited = as<Voucher>(put("/api/vouchers/" + v.id, R"({"code":"summer10","name":"Hè 2","type":"pct",
                                                           "value":15,"active":true,"used":0})"));
  // The body says 0, but uses are counted by sales and an edit must not reset them.
  EXPECT_EQ(edited.used, 3);
  EXPECT_EQ(edited.value, 15);
  // The value is valid here, so it is the code that is refused.
  EXPECT_EQ(errorOf(put("/api/vouchers/" + v.id, R"({"code":")" + autoCode.code + R"(","value":1})")),
            "Mã " + autoCode.code + " đã tồn tại");
  EXPECT_EQ(errorOf(post("/api/vouchers", R"({"code":"","value":0})")), "Nhập giá trị giảm");

  // The codes are worth money, some held for one customer: they are listed
  // to the voucher screen's right only. The till checks one code at a time.
  EXPECT_EQ(get("/api/vouchers", cashier)->status, 403);
  srv.addUser("km", "1234", "staff", {"promotions"});
  // SUMMER10 and the drawn code; the refused ones were not stored.
  EXPECT_EQ(as<std::vector<Voucher>>(get("/api/vouchers", srv.login("km", "1234"))).size(), 2u);
  EXPECT_EQ(post("/api/vouchers", R"({"code":"Y","value":1})", cashier)->status, 403);
  ASSERT_EQ(del("/api/vouchers/" + autoCode.id)->status, 200);
  EXPECT_EQ(as<std::vector<Voucher>>(get("/api/vouchers")).size(), 1u);
}

TEST_F(VoucherRoutes, BulkCreationWithItsChecks) {
  // Takes the lock for the count alone, so it is free when the next request is sent.
  const auto countOf = [] {
    std::lock_guard<StoreLock> g(gLock);
    return db().vouchers.size();
  };
  // One below and one above the range; the full 1000 is accepted further down.
  for (const char* body : {R"({"count":0,"value":1000})", R"({"count":1001,"value":1000})"})
    EXPECT_EQ(errorOf(post("/api/vouchers/bulk", body)), "Số lượng mã từ 1 đến 1000") << body;
  for (const char* body : {R"({"count":5,"value":0})", R"({"count":5,"type":"pct","value":-10})"})
    EXPECT_EQ(errorOf(post("/api/vouchers/bulk", body)), "Nhập giá trị giảm") << body;
  EXPECT_EQ(post("/api/vouchers/bulk", R"({"count":5,"value":1000})", cashier)->status, 403);
  EXPECT_EQ(countOf(), 0u) << "a refused batch stores nothing";

  // The body also sends used, active, an id and a limit of 0. The checks below show that none of
  // them is taken over: each voucher starts unused, active, with its own id and a limit of 1.
  auto batch = as<VoucherCodes>(post("/api/vouchers/bulk", R"({"count":3,"prefix":"tet","name":"Tết","type":"amt",
      "value":20000,"usageLimit":0,"used":7,"active":false,"minTotal":100000,"id":"x"})"));
  ASSERT_EQ(batch.codes.size(), 3u);
  std::set<std::string> ids;
  for (const std::string& code : batch.codes) {
    EXPECT_TRUE(std::regex_match(code, std::regex("TET[0-9]{6}"))) << code;
    Voucher v = stored(code);
    EXPECT_EQ(v.code, code);
    EXPECT_EQ(v.name, "Tết");
    EXPECT_EQ(v.value, 20000);
    EXPECT_EQ(v.minTotal, 100000);
    EXPECT_EQ(v.usageLimit, 1) << "a gift voucher is used once unless told otherwise";
    EXPECT_EQ(v.used, 0) << "a new voucher has not been used, whatever the body says";
    EXPECT_TRUE(v.active);
    ids.insert(v.id);
  }
  // One id shared by all three would leave a single entry in the set.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(ids.count("x"));

  // A large batch: every code distinct from the others and from those
  // already stored, a limit of uses kept as given.
  auto big = as<VoucherCodes>(post("/api/vouchers/bulk", R"({"count":1000,"prefix":"TET","value":5000,"usageLimit":5})"));
  ASSERT_EQ(big.codes.size(), 1000u);
  std::set<std::string> all(batch.codes.begin(), batch.codes.end());
  all.insert(big.codes.begin(), big.codes.end());
  // The set merges equal codes, so 3 + 1000 entries mean that no code was drawn twice. The count
  // of the store agrees.
  EXPECT_EQ(all.size(), 1003u);
  EXPECT_EQ(countOf(), 1003u);
  EXPECT_EQ(stored(big.codes.back()).usageLimit, 5);
}

TEST_F(VoucherRoutes, TheCheckAnswersWhatTheInvoiceWillTakeOff) {
  as<Voucher>(post("/api/vouchers", R"({"code":"VIP","name":"Khách VIP","type":"pct","value":10,"active":true,
                                      "customerId":"lan","minTotal":100000})"));
  // %20 is a space in the address, so the code arrives as vip with spaces around it and is cleaned
  // as it is on saving. 10% of 300 000 is 30 000.
  auto ok = as<VoucherCheck>(get("/api/vouchers/check?code=%20vip%20&total=300000&customer=lan", cashier));
  EXPECT_EQ(ok.code, "VIP");
  EXPECT_EQ(ok.name, "Khách VIP");
  EXPECT_EQ(ok.value, 30000);
  // The total is high enough here; the missing customer is what refuses it.
  EXPECT_EQ(errorOf(get("/api/vouchers/check?code=VIP&total=300000", cashier)),
            "Mã giảm giá chỉ dành cho khách hàng khác");
  // The right customer is given this time, so the check gets as far as the minimum.
  EXPECT_EQ(errorOf(get("/api/vouchers/check?code=VIP&total=abc&customer=lan", cashier)),
            "Đơn hàng chưa đạt giá trị tối thiểu 100.000")
      << "an unreadable total counts as 0";
  EXPECT_EQ(errorOf(get("/api/vouchers/check?code=NONE&total=1", cashier)), "Mã giảm giá không tồn tại hoặc đã ngừng");
}

// Follows one voucher with a limit of 2 through two sales, a refusal, a cancellation and a sale
// that takes the freed use.
TEST_F(VoucherRoutes, InvoicesCountTheUsesAndCancellationGivesThemBack) {
  as<Voucher>(post("/api/vouchers", R"({"code":"GIAM50","type":"amt","value":50000,"usageLimit":2,"active":true})"));
  auto first = as<Invoice>(sell(" giam50 "));
  EXPECT_EQ(first.voucherCode, "GIAM50");
  EXPECT_EQ(first.voucherValue, 50000);
  // 300 000 less 50 000. The cash paid stays at 300 000, so 50 000 is change.
  EXPECT_EQ(first.total, 250000);
  EXPECT_EQ(first.change, 50000);
  as<Invoice>(sell("GIAM50"));
  EXPECT_EQ(stored("GIAM50").used, 2);

  // Taken after the second sale, when the limit is reached. The two refusals that follow must
  // leave this text unchanged.
  const std::string before = [] {
    std::lock_guard<StoreLock> g(gLock);
    return json::encode(db());
  }();
  EXPECT_EQ(errorOf(sell("GIAM50")), "Mã giảm giá đã hết lượt sử dụng");
  EXPECT_EQ(errorOf(sell("KHONGCO")), "Mã giảm giá không tồn tại hoặc đã ngừng");
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(json::encode(db()), before) << "a refused voucher leaves the store as it was";
  }

  as<Invoice>(post("/api/invoices/" + first.id + "/cancel", "{}"));
  EXPECT_EQ(stored("GIAM50").used, 1) << "the cancelled sale gives its use back";
  // Would be refused like the third sale if the cancellation had not brought the count from 2 down
  // to 1.
  as<Invoice>(sell("GIAM50"));
  EXPECT_EQ(stored("GIAM50").used, 2);

  // Expired, switched off, bound to a customer: refused at the sale as at
  // the check.
  as<Voucher>(post("/api/vouchers", R"({"code":"CU","type":"amt","value":1000,"active":true,"to":")" +
                                        addDays(Time::now(), -1) + "\"}"));
  as<Voucher>(post("/api/vouchers", R"({"code":"TAT","type":"amt","value":1000,"active":false})"));
  as<Voucher>(post("/api/vouchers", R"({"code":"LAN","type":"amt","value":1000,"active":true,"customerId":"lan"})"));
  // Sent in lower case and still found: the refusal is about the date and not about an unknown
  // code.
  EXPECT_EQ(errorOf(sell("cu")), "Mã giảm giá chưa đến hạn hoặc đã hết hạn");
  EXPECT_EQ(errorOf(sell("TAT")), "Mã giảm giá không tồn tại hoặc đã ngừng");
  EXPECT_EQ(errorOf(sell("LAN")), "Mã giảm giá chỉ dành cho khách hàng khác");
  EXPECT_EQ(as<Invoice>(sell("LAN", "lan")).voucherValue, 1000);

  // A cancelled sale of a voucher used no more does not go below 0.
  {
    std::lock_guard<StoreLock> g(gLock);
    // Sets the count back by hand, so the cancellation below has no use left to give back.
    findVoucher("LAN")->used = 0;
  }
  // Just one sale passed with LAN, the one to its own customer, so the first match is the right
  // invoice.
  const std::string lanSale = [] {
    std::lock_guard<StoreLock> g(gLock);
    for (const auto& [id, inv] : db().invoices)
      if (inv.voucherCode == "LAN") return id;
    // Written as std::string because the lambda's return type is deduced, and both returns must
    // give the same type; a bare literal would not compile.
    return std::string();
  }();
  as<Invoice>(post("/api/invoices/" + lanSale + "/cancel", "{}"));
  // Stays at 0 instead of going to -1, which would allow one use beyond the limit.
  EXPECT_EQ(stored("LAN").used, 0);
}

}  // namespace
}  // namespace vorda
