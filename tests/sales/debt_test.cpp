/*
 * Checks how a customer's payment is spread over what they owe, and how cancelling the receipt
 * undoes it. The direct tests build an opening debt and invoices, call payCustomer or
 * revertAllocs, and compare both the receipt's allocations and the remaining amounts in the store.
 * customerDebtItems gives the order in which debts are settled. The last test takes the same path
 * over HTTP, paying through the customer route and cancelling through the cash book.
 */
#include "sales/debt.h"

#include "fixture.h"
#include "http.h"
#include "sales/cash.h"

namespace vorda {
namespace {

// An allocation without its refCode, which the tests check apart, so that whole lists can be
// compared in one expectation. Amounts are compared exactly, with no tolerance.
struct Alloc {
  std::string refId;
  double amount = 0;
  std::string part;
  bool operator==(const Alloc&) const = default;
};
// GoogleTest prints values through this operator, so a failed comparison shows readable
// allocations instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Alloc& a) { return os << a.refId << " " << a.amount << " " << a.part; }

std::vector<Alloc> allocsOf(const CashEntry& e) {
  std::vector<Alloc> out;
  for (const PayAlloc& a : e.allocs) out.push_back({a.refId, a.amount, a.part});
  return out;
}

// An empty part lets the payment run over cash and company debts alike, and a refId confines it to
// that one document. Other fields keep the defaults of PayReq.
PayReq pay(double amount, const std::string& part = "", const std::string& refId = "") {
  PayReq r;
  r.amount = amount;
  r.part = part;
  r.refId = refId;
  return r;
}

class Debt : public testing::SalesStore {
 protected:
  // Opening debt 200 000; invoice a owes cash 100 000 due 1 May, invoice b
  // owes company 300 000 due 20 April.
  void SetUp() override {
    Customer& c = customer("c", "Bà Năm");
    c.openingDebt = c.openingRemain = 200000;
    // Invoice a is dated before b but falls due after it, so settling by invoice date instead of
    // due date would show up in the tests.
    owing("a", "c", "2024-05-01", Time::local(2024, 4, 1), 0, 100000);
    owing("b", "c", "2024-04-20", Time::local(2024, 4, 2), 300000, 0);
  }
  Customer& c() { return db().customers["c"]; }
  Invoice& inv(const std::string& id) { return db().invoices[id]; }
};

// The opening debt comes first, then invoices by due date, with equal dates decided by invoice
// time: d of 1 March goes before b of 2 April. Within an invoice the company part precedes the
// cash part. Settled and cancelled invoices and those of another customer are left out, and an
// empty or unknown part gives an empty list.
TEST_F(Debt, ItemsInSettlingOrderPerPart) {
  owing("d", "c", "2024-04-20", Time::local(2024, 3, 1), 10, 20);  // same due as b, earlier
  owing("paid", "c", "2024-01-01", Time::local(2024, 1, 1), 0, 0);
  owing("gone", "c", "2024-01-01", Time::local(2024, 1, 1), 0, 500).status = "cancelled";
  owing("other", "x", "2024-01-01", Time::local(2024, 1, 1), 0, 500);
  struct Case {
    std::string part;
    std::vector<std::string> want;  // id/part
  };
  const Case cases[] = {
      {"auto", {"opening/cash", "d/company", "d/cash", "b/company", "a/cash"}},
      {"company", {"d/company", "b/company"}},
      {"cash", {"opening/cash", "d/cash", "a/cash"}},
      {"", {}},
      {"mixed", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.part);
    std::vector<std::string> got;
    for (const DebtItem& it : customerDebtItems(c(), k.part)) got.push_back(it.id + "/" + it.part);
    EXPECT_EQ(got, k.want);
  }
  auto items = customerDebtItems(c(), "auto");
  EXPECT_EQ(items[0].code, "Nợ đầu kỳ");
  // Compared as text, this sorts before the due dates of the invoices, which keeps the opening
  // debt in front.
  EXPECT_EQ(items[0].due, "0000");
  // An item points at the stored amount itself, not at a copy, so lowering it through the pointer
  // changes the customer or invoice directly.
  EXPECT_EQ(items[0].remain, &c().openingRemain);
  EXPECT_EQ(items[3].remain, &inv("b").remainCompany);
}

TEST_F(Debt, AutoPaymentAllocatesInOrderAndNamesItsParts) {
  const CashEntry& e = payCustomer(c(), boss, pay(450000));
  // The 450000 first clears the opening 200000, and the remaining 250000 goes to b, leaving 50000
  // of its 300000. Nothing reaches a. The receipt took from both a cash and a company debt, so its
  // part is mixed.
  EXPECT_EQ(allocsOf(e), (std::vector<Alloc>{{"opening", 200000, "cash"}, {"b", 250000, "company"}}));
  EXPECT_EQ(e.allocs.get()[0].refCode, "Nợ đầu kỳ");
  EXPECT_EQ(e.allocs.get()[1].refCode, "HD-b");
  EXPECT_EQ(e.part, "mixed");
  EXPECT_EQ(c().openingRemain, 0);
  EXPECT_EQ(inv("b").remainCompany, 50000);
  EXPECT_EQ(inv("a").remainCash, 100000);
  EXPECT_EQ(e.code, "PT000001");
  EXPECT_EQ(e.kind, "thu");
  EXPECT_EQ(e.method, "cash");
  EXPECT_EQ(e.amount, 450000);
  EXPECT_EQ(e.category, "Thu nợ khách hàng");
  EXPECT_EQ(e.partnerType, "customer");
  EXPECT_EQ(e.partnerId, "c");
  EXPECT_EQ(e.partnerName, "Bà Năm");
  EXPECT_EQ(e.userName, "Chủ tiệm");
  EXPECT_EQ(e.branchId, "CN1");
  EXPECT_FALSE(e.auto_);

  // The opening debt is already at zero and gets no allocation, so the cash payment goes straight
  // to a, from 100000 down to 70000.
  const CashEntry& one = payCustomer(c(), boss, pay(30000, "cash"));
  EXPECT_EQ(allocsOf(one), (std::vector<Alloc>{{"a", 30000, "cash"}}));
  EXPECT_EQ(one.part, "cash");
  const CashEntry& only = payCustomer(c(), boss, pay(20000, "", "b"));
  EXPECT_EQ(allocsOf(only), (std::vector<Alloc>{{"b", 20000, "company"}}));
  EXPECT_EQ(only.part, "company");
  EXPECT_EQ(inv("a").remainCash, 70000);
}

TEST_F(Debt, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    PayReq req;
    std::string want;
  };
  PayReq elsewhere = pay(1000);
  elsewhere.branchId = "XX";
  // The cash part owes 200000 + 100000 = 300000 in all, and invoice a alone 100000. An amount of
  // 0.4 passes the check for being above zero but is too small to take off any debt.
  const Case cases[] = {
      {"nothing to pay", pay(0), "Số tiền phải lớn hơn 0"},
      {"unknown branch", elsewhere, "Chi nhánh không tồn tại"},
      {"cash part owes less", pay(450000, "cash"), "Số tiền thu (450.000) lớn hơn số nợ của khoản này (300.000)"},
      {"one document owes less", pay(100001, "cash", "a"),
       "Số tiền thu (100.001) lớn hơn số nợ của khoản này (100.000)"},
      {"too little to allocate", pay(0.4), "Số tiền thu không trừ được vào khoản nợ nào"},
  };
  // One snapshot serves all the cases, because each refusal must leave the store exactly as it
  // was, with no allocation half made.
  const std::string before = storeText();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(refusal([&] { payCustomer(c(), boss, k.req); }), k.want);
    EXPECT_EQ(storeText(), before);
  }
}

TEST_F(Debt, ToleranceOfHalfADong) {
  // Being 0.4 over the debt is accepted, while 1 over is refused in the test above. The receipt
  // records the 100000 allocated, not the amount sent.
  const CashEntry& e = payCustomer(c(), boss, pay(100000.4, "cash", "a"));
  EXPECT_EQ(allocsOf(e), (std::vector<Alloc>{{"a", 100000, "cash"}}));
  EXPECT_EQ(e.amount, 100000);
  EXPECT_EQ(inv("a").remainCash, 0);
  // A named part files even a receipt too small to allocate.
  const CashEntry& tiny = payCustomer(c(), boss, pay(0.4, "company"));
  EXPECT_TRUE(tiny.allocs.empty());
  EXPECT_EQ(tiny.part, "company");
}

TEST_F(Debt, CancellingGivesBackExactlyWhatWasTaken) {
  c().openingRemain = 100.4;  // an opening debt typed with a fraction
  inv("a").remainCash = 50;
  // Allocations are whole numbers: 100 of the 100.4 goes to the opening debt, which keeps 0.4, and
  // 50 to a. Reverting adds back the allocated 100, so the fraction returns intact.
  const CashEntry& e = payCustomer(c(), boss, pay(150.4, "cash"));
  EXPECT_EQ(allocsOf(e), (std::vector<Alloc>{{"opening", 100, "cash"}, {"a", 50, "cash"}}));
  EXPECT_NEAR(c().openingRemain, 0.4, 1e-9);
  revertAllocs(e);
  EXPECT_EQ(c().openingRemain, 100.4);
  EXPECT_EQ(inv("a").remainCash, 50);
}

TEST_F(Debt, RevertFollowsThePartnerKind) {
  Supplier& s = db().suppliers["s"];
  s.id = "s";
  s.openingRemain = 10;
  Purchase& p = db().purchases["p"];
  p.id = "p";
  p.remain = 20;
  CashEntry e;
  e.partnerType = "customer";
  e.partnerId = "c";
  e.allocs = {{"opening", "Nợ đầu kỳ", 5, "cash"},
              {"b", "HD-b", 7, "company"},
              {"a", "HD-a", 3, "cash"},
              {"vanished", "HD-x", 9, "cash"}};
  // The refId picks the opening debt or an invoice, and the part picks which remainder of the
  // invoice grows. An id found nowhere is skipped without stopping the rest.
  revertAllocs(e);
  EXPECT_EQ(c().openingRemain, 200005);
  EXPECT_EQ(inv("b").remainCompany, 300007);
  EXPECT_EQ(inv("a").remainCash, 100003);

  // Both supplier kinds reach the same records, so two rounds add 1 twice to the opening 10 and 2
  // twice to the purchase's 20.
  for (const char* kind : {"supplier", "supplier_in"}) {
    CashEntry sp;
    sp.partnerType = kind;
    sp.partnerId = "s";
    sp.allocs = {{"opening", "Nợ đầu kỳ", 1, ""}, {"p", "PN1", 2, ""}};
    revertAllocs(sp);
  }
  EXPECT_EQ(s.openingRemain, 12);
  EXPECT_EQ(p.remain, 24);

  const std::string before = storeText();
  CashEntry other = e;
  other.partnerType = "other";
  revertAllocs(other);
  EXPECT_EQ(storeText(), before);
}

TEST_F(Debt, ReceiptDatedByTheSentDay) {
  PayReq r = pay(1000);
  r.time = "2024-03-05";
  // The receipt takes the sent day and the current hour, with minutes and seconds at zero. The
  // hour is read on both sides of the call in case it turns in between.
  int hourBefore = Time::now().civil().hour;
  const CashEntry& e = payCustomer(c(), boss, r);
  int hourAfter = Time::now().civil().hour;
  Civil t = e.time.civil();
  EXPECT_EQ(e.time.dateText(), "2024-03-05");
  EXPECT_TRUE(t.hour == hourBefore || t.hour == hourAfter);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  // A day that does not exist, another format, missing zero padding or no text at all falls back
  // to today.
  for (const char* bad : {"2024-02-30", "05/03/2024", "2024-3-5", ""}) {
    SCOPED_TRACE(bad);
    r.time = bad;
    EXPECT_EQ(payCustomer(c(), boss, r).time.dateText(), today());
  }
}

// Over HTTP: the route, the receipt's cancellation in the cash book.
class DebtRoute : public testing::SalesHttp {
 protected:
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    Customer& c = db().customers["c"];
    c.id = "c";
    c.name = "Bà Năm";
    c.openingDebt = c.openingRemain = 200000;
    Invoice& b = db().invoices["b"];
    b.id = "b";
    b.code = "HD000009";
    b.customerId = "c";
    b.status = "done";
    b.dueDate = "2024-04-20";
    b.remainCompany = 300000;
  }
};

TEST_F(DebtRoute, PayThenCancelInTheCashBook) {
  EXPECT_EQ(errorOf(post("/api/customers/nobody/pay", R"({"amount":1000})")), "Không tìm thấy khách hàng");
  srv.addUser("tn", "1234", "staff", {"pos"});
  auto denied = post("/api/customers/c/pay", R"({"amount":1000})", srv.login("tn", "1234"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 403);

  auto e = as<CashEntry>(
      post("/api/customers/c/pay", R"({"amount":450000,"part":"auto","method":"bank","note":"trả nợ"})"));
  EXPECT_EQ(e.method, "bank");
  EXPECT_EQ(e.note, "trả nợ");
  EXPECT_EQ(e.part, "mixed");
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(db().customers["c"].openingRemain, 0);
    EXPECT_EQ(db().invoices["b"].remainCompany, 50000);
  }
  // The cash book can cancel this receipt because it is not marked automatic, and doing so gives
  // its allocations back: 200000 to the opening debt and 250000 to b.
  auto cancelled = as<CashEntry>(post("/api/cash/" + e.id + "/cancel", "{}"));
  EXPECT_EQ(cancelled.status, "cancelled");
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(db().customers["c"].openingRemain, 200000);
    EXPECT_EQ(db().invoices["b"].remainCompany, 300000);
    const AuditEntry& last = db().audit.get().back();
    EXPECT_EQ(last.action, "Hủy phiếu thu/chi");
    EXPECT_EQ(last.ref, e.code);
    EXPECT_EQ(last.detail, "450.000 Bà Năm");
  }
  // A second cancellation must be refused, or the same allocations would be added to the debts
  // twice.
  EXPECT_EQ(errorOf(post("/api/cash/" + e.id + "/cancel", "{}")), "Phiếu không tồn tại hoặc đã hủy");
}

}  // namespace
}  // namespace vorda
