// The dashboard and the reminders on a small shop whose figures are worked
// out by hand below.
#include "reports/report.h"

#include "sales/fixture.h"

namespace vorda {
namespace {

// A moment k days before now (whole days: the calendar day is k back).
Time daysAgo(double k, double seconds = 0) { return Time::now().addSeconds(-86400.0 * k - seconds); }

// A line's base quantity is qty × rate, and a rate of 0 counts as 1: B with qty 1 and rate 2 is 2
// units, while A with qty 3 and rate 0 is 3 units costing 3,000. The cost is per base unit.
Line sold(const std::string& productId, double qty, double rate, double amount, double cost) {
  Line l;
  l.productId = productId;
  l.qty = qty;
  l.rate = rate;
  l.amount = amount;
  l.cost = cost;
  return l;
}

// Fills the store directly, with no routes involved, so each total, time and cost is known
// exactly. Changing an amount or a time here means working out the expected figures of the tests
// again.
class DashboardFigures : public testing::SalesStore {
 protected:
  void SetUp() override {
    Branch& b = db().branches["CN2"];
    b.id = "CN2";
    b.name = "Chi nhánh 2";
    product("A").stock = std::map<std::string, double>{{"CN1", 10}, {"CN2", 5}};  // cost 1,000
    // Negative stock is kept as it is and lowers the stock value, here by 1 × 2,000.
    product("B").stock = std::map<std::string, double>{{"CN1", -1}};
    db().products.at("B").cost = 2000;
    product("C").type = "combo";  // bears no stock value of its own
    customer("k1", "Chị Một");
    customer("k2", "Anh Hai").openingRemain = 5000;
    Supplier& s = db().suppliers["ncc"];
    s.id = "ncc";
    s.name = "Nhà cung cấp";
    s.openingRemain = 7000;

    // Today at CN1: net value 110,000 − 10,000 VAT = 100,000; line cost
    // 2 × 1,000 + 2 × 1 × 2,000 = 6,000. Owes 30,000.
    Invoice& i1 = invoice("i1", "CN1", "k1", daysAgo(0, 60), "done", 110000);
    i1.vatTotal = 10000;
    // The debt on an invoice is the sum of both parts, 10,000 + 20,000 = 30,000.
    i1.remainCompany = 10000;
    i1.remainCash = 20000;
    i1.lines = std::vector<Line>{sold("A", 2, 1, 60000, 1000), sold("B", 1, 2, 40000, 2000),
                                 sold("gone", 1, 0, 5000, 0)};
    // Yesterday at CN2: 50,000 − 5,000 delivery = 45,000; cost 3,000.
    Invoice& i2 = invoice("i2", "CN2", "k2", daysAgo(1), "done", 50000);
    i2.deliveryFee = 5000;
    i2.lines = std::vector<Line>{sold("A", 3, 0, 45000, 1000)};
    // A cancelled invoice must stay out of every revenue figure but still appears among the
    // activities. Its odd total makes any leak into the sums obvious.
    invoice("i3", "CN1", "k1", daysAgo(0, 30), "cancelled", 999999);
    // Forty days back lies before the 30-day series and before this month, so it too counts only
    // as an activity. It has no customer and adds no debt.
    invoice("i4", "CN1", "", daysAgo(40), "done", 70000);

    // A return today at CN1 of 20,000 that had cost 1,000.
    Return& r = db().returns["r1"];
    r.id = "r1";
    r.code = "TH000001";
    r.branchId = "CN1";
    r.userName = "Thu ngân";
    r.time = daysAgo(0, 10);
    r.status = "done";
    r.total = 20000;
    // The returned goods' cost comes back with them, so the return lowers profit by 20,000 − 1,000
    // = 19,000 and not by the full 20,000.
    r.lines = std::vector<Line>{sold("A", 1, 1, 20000, 1000)};

    Purchase& p = db().purchases["p1"];
    p.id = "p1";
    p.code = "PN000001";
    p.branchId = "CN1";
    p.userName = "Kho";
    p.supplierId = "ncc";
    p.time = daysAgo(2);
    p.status = "done";
    p.total = 8000;
    // Only the unpaid 3,000 of the 8,000 enters the payable.
    p.remain = 3000;
  }
  // Hands back the stored record itself, so callers can go on to set VAT, debts or lines on it.
  // Using an id a second time changes the existing invoice.
  static Invoice& invoice(const std::string& id, const std::string& branch, const std::string& customerId, Time t,
                          const std::string& status, double total) {
    Invoice& inv = db().invoices[id];
    inv.id = id;
    inv.code = "HD-" + id;
    inv.branchId = branch;
    inv.customerId = customerId;
    inv.userName = "Thu ngân";
    inv.time = t;
    inv.status = status;
    inv.total = total;
    return inv;
  }
  // Whether yesterday still lies in this month (not so on the 1st).
  static bool yesterdayInMonth() { return addDays(Time::now(), -1) >= today().substr(0, 7) + "-01"; }
};

// Flattens each entry to "id name value qty", so that one comparison checks content and order
// together.
std::vector<std::string> idsOf(const std::vector<TopEntry>& v) {
  std::vector<std::string> out;
  for (const TopEntry& e : v) out.push_back(e.id + " " + e.name + " " + json::encode(e.value) + " " +
                                            json::encode(e.qty));
  return out;
}

// An empty branch id asks for the figures of all branches together.
TEST_F(DashboardFigures, WholeShop) {
  Dashboard d = dashboard("");
  EXPECT_EQ(d.todayCount, 1);
  // Today's revenue is before returns, which are reported on their own; the series below is the
  // place where they are subtracted.
  EXPECT_EQ(d.todayRevenue, 100000);
  EXPECT_EQ(d.yesterdayRevenue, 45000);
  EXPECT_EQ(d.todayReturn, 20000);
  EXPECT_EQ(d.todayReturnCount, 1);
  ASSERT_EQ(d.series.size(), 30u);
  EXPECT_EQ(d.series.front().date, addDays(Time::now(), -29));
  EXPECT_EQ(d.series.back().date, today());
  // Today: 100,000 − 20,000 returned; profit 94,000 − (20,000 − 1,000).
  EXPECT_EQ(d.series[29].revenue, 80000);
  EXPECT_EQ(d.series[29].profit, 75000);
  EXPECT_EQ(d.series[29].count, 1);
  EXPECT_EQ(d.series[28].revenue, 45000);
  EXPECT_EQ(d.series[28].profit, 42000);
  EXPECT_EQ(d.series[28].count, 1);
  double rest = 0;
  // Absolute values keep a positive and a negative day from cancelling out. The sum would also
  // reveal i4 if it were put on a wrong day.
  for (int i = 0; i < 28; ++i) rest += std::abs(d.series[i].revenue) + d.series[i].count;
  EXPECT_EQ(rest, 0);

  // A product no longer in the store is named by its id, hence "gone gone". The return does not
  // reduce these lists: A keeps its 60,000 and 2 units although one was brought back.
  std::vector<std::string> products = {"A Hàng A 60000 2", "B Hàng B 40000 2", "gone gone 5000 1"};
  std::vector<std::string> customers = {"k1 Chị Một 100000 0"};
  // The top lists cover the calendar month, not the last 30 days, so i2 belongs to them except on
  // the 1st. With it, A grows to 60,000 + 45,000 = 105,000 and 2 + 3 = 5 units.
  if (yesterdayInMonth()) {
    products[0] = "A Hàng A 105000 5";
    customers.push_back("k2 Anh Hai 45000 0");
  }
  EXPECT_EQ(idsOf(d.topProducts), products);
  EXPECT_EQ(idsOf(d.topCustomers), customers);

  EXPECT_EQ(d.receivable, 35000);  // 30,000 owed on i1 + 5,000 opening
  EXPECT_EQ(d.payable, 10000);     // 7,000 opening + 3,000 on p1
  EXPECT_EQ(d.stockValue, 13000);  // 15 × 1,000 − 1 × 2,000

  std::vector<std::string> acts;
  for (const Activity& a : d.activities) acts.push_back(a.kind + " " + a.code + " " + a.text);
  // Sorted by time with the newest first, across all kinds of document: 10 s, 30 s, 60 s, one day,
  // two days and 40 days ago.
  EXPECT_EQ(acts, (std::vector<std::string>{
                      "return TH000001 Thu ngân vừa nhận trả hàng", "invoice HD-i3 Thu ngân vừa bán đơn hàng",
                      "invoice HD-i1 Thu ngân vừa bán đơn hàng", "invoice HD-i2 Thu ngân vừa bán đơn hàng",
                      "purchase PN000001 Kho vừa nhập hàng", "invoice HD-i4 Thu ngân vừa bán đơn hàng"}));
  EXPECT_EQ(d.activities[1].amount, 999999);
}

// The same shop seen from CN2, where only i2 was sold: today is empty and yesterday is unchanged.
TEST_F(DashboardFigures, OneBranch) {
  Dashboard d = dashboard("CN2");
  EXPECT_EQ(d.todayCount, 0);
  EXPECT_EQ(d.todayRevenue, 0);
  EXPECT_EQ(d.todayReturnCount, 0);
  EXPECT_EQ(d.yesterdayRevenue, 45000);
  EXPECT_EQ(d.series[29].revenue, 0);
  EXPECT_EQ(d.series[28].revenue, 45000);
  // i2 has a single line, so the list holds A alone, or nothing when yesterday was in another
  // month.
  EXPECT_EQ(d.topProducts.size(), yesterdayInMonth() ? 1u : 0u);
  // CN2 holds 5 of A at 1,000; the negative stock of B lies at CN1 and does not count here.
  EXPECT_EQ(d.stockValue, 5000);
  // Debts and activity are the whole shop's.
  EXPECT_EQ(d.receivable, 35000);
  EXPECT_EQ(d.payable, 10000);
  EXPECT_EQ(d.activities.size(), 6u);
}

TEST_F(DashboardFigures, TopListsKeepTheLargest) {
  for (int i = 0; i < 14; ++i) {
    std::string id = "x" + std::to_string(i);
    customer(id);
    // The larger the amount, the older the invoice, so the order by value and the order by time
    // run opposite ways and cannot be mistaken for each other.
    Invoice& inv = invoice(id, "CN1", id, daysAgo(0, 100 + i), "done", 1e6 * (i + 1));
    inv.lines = std::vector<Line>{sold("A", 1, 1, 1e6 * (i + 1), 0)};
  }
  // x13 (14 million) down to x4 (5 million); k1's 100,000 is cut.
  Dashboard d = dashboard("");
  ASSERT_EQ(d.topCustomers.size(), 10u);
  EXPECT_EQ(d.topCustomers[0].id, "x13");
  EXPECT_EQ(d.topCustomers[9].id, "x4");
  for (size_t i = 1; i < 10; ++i) EXPECT_GT(d.topCustomers[i - 1].value, d.topCustomers[i].value);
  // The new invoices sell only A, so the products are still A, B and the deleted one.
  EXPECT_EQ(d.topProducts.size(), 3u);
  // r1, i3, i1, then x0 (100 s ago) to x11: the 15 newest.
  ASSERT_EQ(d.activities.size(), 15u);
  EXPECT_EQ(d.activities[3].code, "HD-x0");
  EXPECT_EQ(d.activities.back().code, "HD-x11");
}

TEST_F(DashboardFigures, DaysInTheShopsTimeZone) {
  // 00:00:30 today and 23:59:30 yesterday, local: in UTC both fall on
  // yesterday, but they count by the shop's own days.
  const Dashboard before = dashboard("");
  Civil c = Time::now().civil();
  Time justAfterMidnight = Time::local(c.year, c.month, c.day, 0, 0, 30);
  invoice("early", "CN1", "", justAfterMidnight, "done", 7000);
  invoice("late", "CN1", "", justAfterMidnight.addSeconds(-60), "done", 3000);
  const Dashboard after = dashboard("");
  EXPECT_EQ(after.todayCount - before.todayCount, 1);
  EXPECT_EQ(after.todayRevenue - before.todayRevenue, 7000);
  EXPECT_EQ(after.yesterdayRevenue - before.yesterdayRevenue, 3000);
  EXPECT_EQ(after.series[29].count - before.series[29].count, 1);
  EXPECT_EQ(after.series[28].revenue - before.series[28].revenue, 3000);
}

// Works on a store of its own without the fixture. The lock is held for the whole test because the
// global store is replaced and then dropped.
TEST(DashboardEmpty, ZerosAndEmptyLists) {
  std::lock_guard<StoreLock> g(gLock);
  gStore = std::make_unique<DB>();
  // Prepares the bare store before the first figures are asked of it.
  ensure(*gStore);
  std::string text = json::encode(dashboard(""));
  for (const char* key : {"\"activities\":[]", "\"topCustomers\":[]", "\"topProducts\":[]", "\"payable\":0",
                          "\"receivable\":0", "\"stockValue\":0", "\"todayCount\":0"})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  EXPECT_EQ(dashboard("").series.size(), 30u);
  std::string r = json::encode(reminders());
  // The first 57 characters end right after the colon of remindDays, so the check does not depend
  // on the default number of days. Empty lists must be written as [] and not as null.
  EXPECT_EQ(r.substr(0, 57), R"({"customers":[],"expiring":[],"lowStock":[],"remindDays":)");
  EXPECT_NE(r.find("\"suppliers\":[]"), std::string::npos);
  gStore.reset();
}

// Sets a debt window of 3 days and an expiry window of 30, with helpers that place documents and
// batches just inside or just outside them.
class ReminderFigures : public testing::SalesStore {
 protected:
  void SetUp() override {
    db().settings.remindDays = 3;
    db().settings.expiryDays = 30;
    customer("k1", "Chị Một").phone = "0901";
    Customer& k2 = customer("k2", "Anh Hai");
    k2.openingRemain = 5000;
    // An opening debt without a due date falls due on the day the customer was created, so this
    // one is 10 days overdue.
    k2.created = daysAgo(10);
    Customer& k3 = customer("k3", "Cô Ba");
    k3.openingRemain = 5000;
    // Due in 10 days, past the 3-day window, so k3 must not appear.
    k3.openingDue = in(10);
    Supplier& s = db().suppliers["ncc"];
    s.id = "ncc";
    s.name = "Nhà cung cấp";
    s.phone = "0283";
  }
  static std::string in(int days) { return addDays(Time::now(), days); }
  // Hides the base helper of the same name and calls it with a document time of 5 days ago. The
  // name put on the invoice differs from the customer's record, so the test can tell which of the
  // two a row shows.
  static Invoice& owing(const std::string& id, const std::string& customerId, const std::string& due,
                        double company, double cash, const std::string& status = "done") {
    Invoice& inv = SalesStore::owing(id, customerId, due, daysAgo(5), company, cash);
    inv.customerName = "Tên trên hóa đơn";
    inv.status = status;
    return inv;
  }
  static Purchase& buying(const std::string& id, const std::string& due, double remain,
                          const std::string& status = "done") {
    Purchase& p = db().purchases[id];
    p.id = id;
    p.code = "PN-" + id;
    p.supplierId = "ncc";
    p.supplierName = "Nhà cung cấp";
    p.time = daysAgo(4);
    p.dueDate = due;
    p.remain = remain;
    p.status = status;
    return p;
  }
  static void batch(const std::string& id, const std::string& productId, double qty, const std::string& expiry) {
    db().batches[id] = Batch{id, productId, "CN1", "L-" + id, expiry, qty};
  }
};

TEST_F(ReminderFigures, DebtsDue) {
  owing("d1", "k1", in(-2), 10000, 20000);
  // The last day of the window still counts.
  owing("d2", "k1", in(3), 0, 15000);
  owing("d3", "k1", in(4), 0, 15000);       // beyond the window
  owing("d4", "k1", "", 0, 8000);           // no due date: always due
  // Leftovers of less than one unit of money are dropped, here 0.4 and for the supplier below 0.5,
  // however long they are overdue.
  owing("d5", "k1", in(-9), 0, 0.4);        // nothing worth reminding
  owing("d6", "k1", in(-9), 0, 9000, "cancelled");
  owing("d7", "", in(-9), 0, 9000);         // no customer
  buying("p1", in(-1), 3000);
  buying("p2", in(-1), 0.5);
  buying("p3", in(-1), 3000, "cancelled");
  buying("p4", in(5), 3000);

  Reminders r = reminders();
  EXPECT_EQ(r.remindDays, 3);
  std::vector<std::string> rows;
  // Days are counted from the due date to today: positive when overdue, negative when still ahead,
  // and 0 for a debt without a date.
  for (const RemindRow& x : r.customers)
    rows.push_back(x.refId + " " + x.code + " " + x.due + " " + std::to_string(x.days) + " " +
                   json::encode(x.company) + "+" + json::encode(x.cash) + "=" + json::encode(x.remain) + " " +
                   x.partner + " " + x.phone);
  // Rows run by due date with the undated one first. An invoice row takes the name from the
  // invoice but the phone from the customer; the opening row has only the customer's record to
  // draw on, and k2 has no phone.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "d4 HD-d4  0 0+8000=8000 Tên trên hóa đơn 0901",
                      "opening Nợ đầu kỳ " + in(-10) + " 10 0+5000=5000 Anh Hai ",
                      "d1 HD-d1 " + in(-2) + " 2 10000+20000=30000 Tên trên hóa đơn 0901",
                      "d2 HD-d2 " + in(3) + " -3 0+15000=15000 Tên trên hóa đơn 0901",
                  }));
  // The date is the day of the document, 5 days ago, and not the day it falls due.
  EXPECT_EQ(r.customers[2].date, daysAgo(5).dateText());
  ASSERT_EQ(r.suppliers.size(), 1u);
  const RemindRow& s = r.suppliers[0];
  EXPECT_EQ(s.kind, "supplier");
  EXPECT_EQ(s.refId + " " + s.id + " " + s.phone, "p1 ncc 0283");
  EXPECT_EQ(s.days, 1);
  // A supplier debt has no company part, so the whole remainder stands as cash.
  EXPECT_EQ(s.cash, 3000);
  EXPECT_EQ(s.remain, 3000);
}

TEST_F(ReminderFigures, ExpiringAndLowStock) {
  product("A", 0, 15).minStock = 20;
  product("B", 0, 0);                   // no minimum
  product("D", 0, 0).minStock = 5;
  db().products.at("D").active = false;  // inactive
  // Low means strictly below the minimum, so 5 against 5 is not listed.
  product("E", 0, 5).minStock = 5;       // not below
  Product& f = product("F", 0, 1);
  f.minStock = 3;
  f.name = "Ấm trà";
  f.stock.make()["CN2"] = 1;  // all branches count: 2 < 3
  // Already expired goods are still listed while some are left.
  batch("b1", "A", 5, in(-7));
  batch("b2", "A", 0, in(-7));   // nothing left
  batch("b3", "A", 2, in(30));
  batch("b4", "A", 2, in(31));   // beyond the window
  batch("b5", "gone", 2, in(1));  // product deleted
  batch("b6", "A", 2, "");       // undated
  // An unknown branch must not drop the batch; it is listed with an empty branch name.
  db().batches.at("b3").branchId = "nowhere";

  Reminders r = reminders();
  ASSERT_EQ(r.expiring.size(), 2u);
  EXPECT_EQ(r.expiring[0].batch, "L-b1");
  // The sign is the opposite of that in the debt rows: here days are those left until expiry, so a
  // batch that expired a week ago gives −7.
  EXPECT_EQ(r.expiring[0].days, -7);
  // Makes sure the comparison on the next line means something, since an empty name is also what
  // an unknown branch gives.
  EXPECT_FALSE(db().branches.at("CN1").name.empty());
  EXPECT_EQ(r.expiring[0].branch, db().branches.at("CN1").name);
  EXPECT_EQ(r.expiring[0].product + " " + r.expiring[0].code, "Hàng A SP-A");
  EXPECT_EQ(r.expiring[0].qty, 5);
  EXPECT_EQ(r.expiring[1].batch, "L-b3");
  EXPECT_EQ(r.expiring[1].days, 30);
  EXPECT_EQ(r.expiring[1].branch, "");

  std::vector<std::string> low;
  for (const LowStock& l : r.lowStock) low.push_back(l.id + " " + json::encode(l.stock) + "/" + json::encode(l.min));
  EXPECT_EQ(low, (std::vector<std::string>{"A 15/20", "F 2/3"}));
}

// Counts from the first date to the second. A date that is not strictly YYYY-MM-DD or does not
// exist, such as 30 February or month 13, gives 0, so a caller cannot tell it from the same day.
// The 2024 case passes through 29 February and gives 2.
TEST(DayDiff, CalendarDays) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"2026-01-01", "2026-01-31", 30}, {"2026-03-01", "2026-02-28", -1}, {"2024-02-28", "2024-03-01", 2},
      {"2025-12-31", "2026-01-01", 1},  {"2026-05-05", "2026-05-05", 0},  {"", "2026-01-01", 0},
      {"2026-02-30", "2026-03-01", 0},  {"2026-1-01", "2026-01-02", 0},   {"2026-01-01", "2026-01-01T00", 0},
      {"2026-13-01", "2026-01-01", 0},  {"abcd-01-01", "2026-01-01", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dayDiff(c.a, c.b), c.want) << c.a << " → " << c.b;
}

TEST(PeriodOk, BranchAndInclusiveDays) {
  // Half past eleven at night shows that the last day of a period counts to its end and not just
  // to its first moment.
  const Time t = Time::local(2026, 3, 15, 23, 30);
  struct Case {
    Period q;
    std::string branch;
    bool want;
  };
  // An empty from or to leaves that side open, and an empty branch in the period accepts any
  // branch; a named one must match exactly.
  const Case cases[] = {
      {{"2026-03-15", "2026-03-15", ""}, "CN1", true},  {{"2026-03-16", "", ""}, "CN1", false},
      {{"", "2026-03-15", ""}, "CN1", true},            {{"", "2026-03-14", ""}, "CN1", false},
      {{"2026-03-01", "2026-03-31", "CN2"}, "CN1", false}, {{"2026-03-01", "2026-03-31", "CN1"}, "CN1", true},
      {{"", "", ""}, "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.q.ok(t, c.branch), c.want) << c.q.from << ".." << c.q.to << " " << c.q.branch;
}

}  // namespace
}  // namespace vorda
