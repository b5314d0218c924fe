/*
 * Fills the store with customers, suppliers and their documents, then reads the partner lists and
 * detail pages over HTTP and compares them with amounts worked out by hand. The Partners helpers
 * write into db() while the caller holds gLock, in a block or SetUp that ends before the request
 * is sent. Two sets of numbers are kept apart: debts add up the open amounts of documents, whereas
 * ledger rows follow opening debts, totals, payments and returns. The test data makes the two
 * disagree on purpose, so a value taken from the wrong source is noticed.
 */
#include "catalog/partners.h"

#include "catalog_fixture.h"
#include "purchase/debt.h"
#include "sales/debt.h"
#include "sales/tiers.h"

namespace vorda {
namespace {

// The detail replies as a client reads them.
struct CustomerDetailReply {
  Customer customer;
  std::vector<Invoice> invoices;
  CustomerLedger ledger;
  std::vector<Return> returns;
};
JSON_FIELDS(CustomerDetailReply, JF(customer), JF(invoices), JF(ledger), JF(returns))

struct SupplierDetailReply {
  // A supplier's ledger has one debt figure, whereas a customer's splits it into company and cash.
  SupplierLedger ledger;
  std::vector<Purchase> purchases;
  Supplier supplier;
};
JSON_FIELDS(SupplierDetailReply, JF(ledger), JF(purchases), JF(supplier))

Time day(int m, int d, int h = 9) { return Time::local(2024, m, d, h, 0, 0); }

class Partners : public testing::CatalogTest {
 protected:
  // Store helpers; callers hold gLock.
  static Customer& customer(const std::string& id, const std::string& name, Time created, double openingRemain = 0) {
    // The [] creates the record on first use and finds it afterwards. A second call with the same
    // id overwrites the fields set here and leaves the others, and the returned reference lets a
    // test fill in the rest.
    Customer& c = db().customers[id];
    c.id = id;
    c.name = name;
    c.code = "KH-" + id;
    c.created = created;
    // Starts with nothing paid. A test that needs the opening debt and its unpaid part to differ
    // changes one of them afterwards.
    c.openingDebt = c.openingRemain = openingRemain;
    return c;
  }
  // Sets neither the split into company and cash nor the open amounts; these do not follow from
  // total, so a test sets the ones it needs on the returned invoice.
  static Invoice& invoice(const std::string& id, const std::string& cust, const char* status, Time t, double total) {
    Invoice& inv = db().invoices[id];
    inv.id = id;
    inv.code = "HD-" + id;
    inv.branchId = "CN1";
    inv.customerId = cust;
    inv.status = status;
    inv.time = t;
    inv.total = total;
    return inv;
  }
  // Leaves the amounts by which the return reduced the debt to the caller, since the ledger goes
  // by those and not by total.
  static Return& customerReturn(const std::string& id, const std::string& cust, const char* status, Time t,
                                double total) {
    Return& r = db().returns[id];
    r.id = id;
    r.code = "TH-" + id;
    r.customerId = cust;
    r.status = status;
    r.time = t;
    r.total = total;
    return r;
  }
  // The open amount is passed separately from the total because the debt is built from the first
  // and the purchase sum from the second.
  static Purchase& purchase(const std::string& id, const std::string& sup, const char* status, Time t, double total,
                            double remain) {
    Purchase& p = db().purchases[id];
    p.id = id;
    p.code = "PN-" + id;
    p.supplierId = sup;
    p.status = status;
    p.time = t;
    p.total = total;
    p.remain = remain;
    return p;
  }
  // The allocations say what the money paid: a document id or "opening", its code, the amount and,
  // for customers, the part it belongs to. An entry without them gives no ledger row.
  static CashEntry& cash(const std::string& id, const std::string& partnerType, const std::string& partner,
                         const char* status, Time t, const std::string& method, std::vector<PayAlloc> allocs) {
    CashEntry& e = db().cash[id];
    e.id = id;
    e.code = "PT-" + id;
    e.partnerType = partnerType;
    e.partnerId = partner;
    e.status = status;
    e.time = t;
    e.method = method;
    e.allocs = std::move(allocs);
    return e;
  }

  // Reduces rows to their codes, so a test of which rows are listed can compare one vector. The
  // opening row has an empty code.
  static std::vector<std::string> codes(const std::vector<LedgerRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.code);
    return out;
  }
};

// Calls tierOf directly, so the lock is held for the whole test.
TEST_F(Partners, TierOfPicksTheLargestMinimumReached) {
  std::lock_guard<StoreLock> g(gLock);
  // The tiers are out of order and two share the minimum 100, so neither the first match nor the
  // last one in the list would pass every case.
  db().settings.tiers = {{"A", 0, 0, 1}, {"B", 100, 0, 1}, {"C", 100, 0, 1}, {"D", 50, 0, 1}};
  struct Case {
    // 99 gets D, whose minimum of 50 beats A's 0 although D stands last. 100 reaches B and C
    // alike, and the later one, C, wins. -1 is below every minimum and gives null.
    double spend;
    const char* tier;  // null: none
  } cases[] = {{-1, nullptr}, {0, "A"}, {49.9, "A"}, {99, "D"}, {100, "C"}, {1e12, "C"}};
  for (const auto& cs : cases) {
    const Tier* t = tierOf(cs.spend);
    EXPECT_EQ(t ? t->name : "(none)", cs.tier ? cs.tier : "(none)") << cs.spend;
  }
}

// Checks the sums of the list, the order of its rows and their exact JSON text, then compares the
// debts with customerDebt.
TEST_F(Partners, CustomerListRows) {
  std::map<std::string, std::string> stored;  // id → the customer's own JSON
  {
    std::lock_guard<StoreLock> g(gLock);
    customer("k1", "An", day(1, 1), 200000).phone = "0901";
    customer("k2", "Bình", day(3, 1));
    customer("k3", "Chi", day(2, 1));
    // For k1 the company part is 1000.4 + 0.2 = 1000.6, rounded to 1001; the cash part is 200000 +
    // 0.3 + 500, rounded to 200500. Rounding each document first would give 1000 for the company
    // part. The sale is at 23:00 local time, and lastBuy must show that local date.
    invoice("i1", "k1", "done", day(5, 2, 23), 30000000).remainCompany = 1000.4;
    db().invoices["i1"].remainCash = 0.3;
    invoice("i2", "k1", "done", day(4, 1), 25000000).remainCompany = 0.2;
    db().invoices["i2"].remainCash = 500;
    // The newest and largest sale of k1, so counting it anywhere would change the debt, the total,
    // the tier or the last date.
    invoice("i3", "k1", "cancelled", day(6, 1), 100000000).remainCash = 9999;  // counts nowhere
    // Lowers the total sale but is no purchase: lastBuy stays at May 2 although the return is of
    // May 3.
    customerReturn("r1", "k1", "done", day(5, 3), 5000000);
    invoice("i4", "k2", "done", day(3, 2), 10000000);
    invoice("i5", "", "done", day(3, 2), 7000);  // walk-in sale
    // Encoded after the data is complete and under the same lock, to be compared with the text of
    // the list below.
    for (const auto& [id, c] : db().customers) stored[id] = json::encode(c);
  }
  auto res = get("/api/customers-list");
  ASSERT_EQ(res->status, 200);
  auto rows = as<std::vector<CustomerRow>>(res);
  ASSERT_EQ(rows.size(), 3u);
  struct Want {
    const char* id;
    double debtCompany, debtCash, totalSale;
    const char* lastBuy;
    const char* tier;
  } want[] = {
      // Newest first by created.
      {"k2", 0, 0, 10000000, "2024-03-02", "Bạc"},
      {"k3", 0, 0, 0, "", "Thành viên"},
      // 30M + 25M − 5M reaches the 50M of "Vàng" exactly.
      {"k1", 1001, 200500, 50000000, "2024-05-02", "Vàng"},
  };
  // Keeps the text of each row as sent, since decoding into a struct would hide the order of the
  // fields.
  std::vector<json::Raw> raw;
  json::decode(res->body, raw);
  for (size_t i = 0; i < 3; ++i) {
    const auto& r = rows[i];
    const auto& w = want[i];
    EXPECT_EQ(r.id, w.id);
    EXPECT_EQ(r.debtCompany, w.debtCompany) << w.id;
    EXPECT_EQ(r.debtCash, w.debtCash) << w.id;
    EXPECT_EQ(r.debt, w.debtCompany + w.debtCash) << w.id;
    EXPECT_EQ(r.totalSale, w.totalSale) << w.id;
    EXPECT_EQ(r.lastBuy, w.lastBuy) << w.id;
    EXPECT_EQ(r.tier, w.tier) << w.id;
    // Every customer field as stored, then the list's own.
    std::string own = stored[w.id];
    // Without its closing brace the customer's JSON must be the exact start of the row. A search
    // with rfind from position 0 matches there or nowhere.
    own.pop_back();
    EXPECT_EQ(raw[i].text.rfind(own + ",\"debtCompany\":", 0), 0u) << raw[i].text;
    std::lock_guard<StoreLock> g(gLock);
    // The list and customerDebt must give the same rounded amounts, or two pages would show
    // different debts for one customer.
    CustomerDebt d = customerDebt(db().customers[w.id]);
    EXPECT_EQ(d.company, r.debtCompany);
    EXPECT_EQ(d.cash, r.debtCash);
  }
}

// Suppliers have one debt figure and no tier. Rows come newest first here too, so s2 precedes s1.
TEST_F(Partners, SupplierListRows) {
  std::string own;
  {
    std::lock_guard<StoreLock> g(gLock);
    Supplier& s1 = db().suppliers["s1"];
    s1.id = "s1";
    s1.name = "Cty A";
    s1.created = day(1, 1);
    // Differs from the unpaid 100000 below, which is the amount that must enter the debt.
    s1.openingDebt = 150000;
    s1.openingRemain = 100000;
    Supplier& s2 = db().suppliers["s2"];
    s2.id = "s2";
    s2.name = "Cty B";
    s2.created = day(2, 1);
    purchase("p1", "s1", "done", day(3, 1), 300000, 50000.4);
    // Cancelled with its whole amount still open: it must count neither in the debt nor in the
    // total.
    purchase("p2", "s1", "cancelled", day(3, 2), 1000000, 1000000);
    purchase("p3", "s1", "done", day(3, 3), 200000, 0.3);
    // Belongs to no supplier, so it must not appear in either row.
    purchase("p4", "", "done", day(3, 3), 90000, 90000);
    own = json::encode(s1);
    own.pop_back();
  }
  auto res = get("/api/suppliers-list");
  auto rows = as<std::vector<SupplierRow>>(res);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "s2");
  EXPECT_EQ(rows[0].debt, 0);
  EXPECT_EQ(rows[0].totalPurchase, 0);
  EXPECT_EQ(rows[1].id, "s1");
  EXPECT_EQ(rows[1].debt, 150001);  // round(100000 + 50000.4 + 0.3)
  // 300000 + 200000 from the two purchases that are done.
  EXPECT_EQ(rows[1].totalPurchase, 500000);
  std::vector<json::Raw> raw;
  json::decode(res->body, raw);
  // Compares the whole row, so a further field or another order fails as well.
  EXPECT_EQ(raw[1].text, own + ",\"debt\":150001,\"totalPurchase\":500000}");
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(supplierDebt(db().suppliers["s1"]), 150001);
}

// A list without rows must be sent as an array and not as null, which a client could not loop
// over.
TEST_F(Partners, EmptyListsAreArrays) {
  {
    std::lock_guard<StoreLock> g(gLock);
    db().customers.clear();
  }
  EXPECT_EQ(get("/api/customers-list")->body, "[]\n");
  EXPECT_EQ(get("/api/suppliers-list")->body, "[]\n");
}

// Opening debt 200 000, a sale at the same instant, two payments, returns
// and a later sale; see the balances below.
class CustomerLedgerTest : public Partners {
 protected:
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    customer("k1", "An", day(3, 1), 200000);
    // Has the same time as the customer's creation, so the test settles the tie: the opening debt
    // comes first. The two parts set below add up to the total, 110000 + 50000 = 160000.
    Invoice& i1 = invoice("i1", "k1", "done", day(3, 1), 160000);
    i1.companyTotal = 110000;
    i1.cashTotal = 50000;
    i1.dueDate = "2024-03-31";
    i1.vatInvoiceNo = "VAT-1";
    // An open amount that fits no ledger sum. When it turns up as the company debt, the debt must
    // have come from the invoice.
    i1.remainCompany = 7;
    invoice("i2", "k1", "done", day(3, 12), 20000.5).cashTotal = 20000.5;
    db().invoices["i2"].remainCash = 3;
    // This cancelled sale and the next one, of another customer, must leave no ledger row.
    invoice("i3", "k1", "cancelled", day(3, 2), 999).cashTotal = 999;
    invoice("i4", "k2", "done", day(3, 2), 999).cashTotal = 999;
    // One payment split over both parts of an invoice. It must give a single row with -60000 and
    // -40000.
    cash("c1", "customer", "k1", "done", day(3, 5), "card",
         {{"i1", "HD-i1", 60000, "company"}, {"i1", "HD-i1", 40000, "cash"}})
        .note = "Thu nợ";
    // The reference is appended to the note in the ledger, giving "Thu nợ HD-i1".
    db().cash["c1"].refCode = "HD-i1";
    // Pays the opening debt. The ledger has no label for this method, so the row's type ends in
    // empty brackets, and its empty note and reference leave one space.
    cash("c2", "customer", "k1", "done", day(3, 6), "momo", {{"opening", "Nợ đầu kỳ", 10000, "cash"}});
    cash("c3", "customer", "k1", "done", day(3, 6), "cash", {});  // no allocations: not in the ledger
    cash("c4", "customer", "k1", "cancelled", day(3, 6), "cash", {{"i1", "HD-i1", 5, "cash"}});
    // Names k1 but under another partner type, so it is not the customer's payment.
    cash("c5", "other", "k1", "done", day(3, 6), "cash", {{"i1", "HD-i1", 5, "cash"}});
    customerReturn("r1", "k1", "done", day(3, 7), 1000).debtReduced = 0;  // reduced no debt
    Return& r2 = customerReturn("r2", "k1", "done", day(3, 7, 10), 1000);
    // A negative reduction raises the debt: the ledger subtracts it, which gives a row of +5000.
    // For customers just a reduction of exactly zero leaves a return out.
    r2.debtReduced = r2.debtCash = -5000;
    r2.invoiceCode = "HD-i1";
    Return& r3 = customerReturn("r3", "k1", "done", day(3, 10), 30000);
    r3.debtReduced = 30000;
    r3.debtCompany = 20000;
    r3.debtCash = 10000;
  }
  // The query comes with its question mark, or is empty for the whole history.
  CustomerLedger ledger(const std::string& query) {
    auto reply = as<CustomerDetailReply>(get("/api/customers/k1/detail" + query));
    return reply.ledger;
  }
};

TEST_F(CustomerLedgerTest, RowsAndRunningBalances) {
  CustomerLedger l = ledger("");
  // The cash balance runs 200000, 250000, 210000, 200000, 205000, 195000 and finally 215000.5,
  // shown as 215001. Balances are rounded, while the amount of the row keeps its 20000.5.
  struct Want {
    const char* code;
    const char* type;
    double company, cash, balCompany, balCash, balance;
    const char* note;
  } want[] = {
      {"", "Nợ đầu kỳ", 0, 200000, 0, 200000, 200000, ""},
      {"HD-i1", "Bán hàng", 110000, 50000, 110000, 250000, 360000, ""},
      {"PT-c1", "Thanh toán (thẻ)", -60000, -40000, 50000, 210000, 260000, "Thu nợ HD-i1"},
      {"PT-c2", "Thanh toán ()", 0, -10000, 50000, 200000, 250000, " "},
      {"TH-r2", "Trả hàng", 0, 5000, 50000, 205000, 255000, "HD-i1"},
      {"TH-r3", "Trả hàng", -20000, -10000, 30000, 195000, 225000, ""},
      {"HD-i2", "Bán hàng", 0, 20000.5, 30000, 215001, 245001, ""},
  };
  ASSERT_EQ(l.rows.size(), std::size(want)) << json::encode(l.rows);
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& r = l.rows[i];
    const auto& w = want[i];
    EXPECT_EQ(r.code, w.code) << i;
    EXPECT_EQ(r.type, w.type) << i;
    EXPECT_EQ(r.company, w.company) << i;
    EXPECT_EQ(r.cash, w.cash) << i;
    EXPECT_EQ(r.balCompany, w.balCompany) << i;
    EXPECT_EQ(r.balCash, w.balCash) << i;
    EXPECT_EQ(r.balance, w.balance) << i;
    EXPECT_EQ(r.note, w.note) << i;
  }
  EXPECT_EQ(l.rows[1].due, "2024-03-31");
  EXPECT_EQ(l.rows[1].vatNo, "VAT-1");
  // A sale row links to its invoice by id; a payment row has no such link.
  EXPECT_EQ(l.rows[1].refId, "i1");
  EXPECT_EQ(l.rows[2].refId, "");
  // Without a start date nothing lies before the window, so the opening debt appears as a row and
  // not as a carried balance.
  EXPECT_EQ(l.openCompany, 0);
  EXPECT_EQ(l.openCash, 0);
  // The debt comes from the documents' open amounts, not the ledger sums.
  EXPECT_EQ(l.debtCompany, 7);
  // 200000 unpaid from the opening plus the 3 still open on i2, while the last ledger row says
  // 215001.
  EXPECT_EQ(l.debtCash, 200003);
}

TEST_F(CustomerLedgerTest, WindowCarriesTheEarlierBalances) {
  // Both dates are inclusive. From March 6 the carried amounts are those after the payment of
  // March 5: 50000 and 210000. A window after the last event lists no rows but still carries the
  // final balances.
  struct Case {
    const char* query;
    std::vector<std::string> codes;
    double openCompany, openCash;
  } cases[] = {
      {"?from=2024-03-06&to=2024-03-10", {"PT-c2", "TH-r2", "TH-r3"}, 50000, 210000},
      {"?to=2024-03-01", {"", "HD-i1"}, 0, 0},
      {"?from=2024-04-01", {}, 30000, 215001},  // after every event
      {"?from=2024-03-12&from=2024-01-01", {"HD-i2"}, 30000, 195000},  // the first value counts
  };
  for (const auto& cs : cases) {
    CustomerLedger l = ledger(cs.query);
    EXPECT_EQ(codes(l.rows), cs.codes) << cs.query;
    EXPECT_EQ(l.openCompany, cs.openCompany) << cs.query;
    EXPECT_EQ(l.openCash, cs.openCash) << cs.query;
  }
  // Listed rows keep their balances from the whole history.
  CustomerLedger l = ledger("?from=2024-03-10");
  ASSERT_EQ(l.rows.size(), 2u);
  // The same 225000 as in the full ledger. A balance started afresh inside the window would be
  // -30000.
  EXPECT_EQ(l.rows[0].balance, 225000);
}

TEST_F(CustomerLedgerTest, DetailListsTheCustomersDocuments) {
  auto res = get("/api/customers/k1/detail");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->body.rfind("{\"customer\":{\"id\":\"k1\"", 0), 0u);
  auto d = as<CustomerDetailReply>(res);
  std::vector<std::string> inv;
  for (const auto& i : d.invoices) inv.push_back(i.code);
  // Cancelled i3 is in this list although it has no ledger row.
  EXPECT_EQ(inv, (std::vector<std::string>{"HD-i2", "HD-i3", "HD-i1"}));  // every status, newest first
  // A set, so the test does not fix the order of the returns. r1 is among them although it reduced
  // no debt.
  std::set<std::string> ret;
  for (const auto& r : d.returns) ret.insert(r.code);
  EXPECT_EQ(ret, (std::set<std::string>{"TH-r1", "TH-r2", "TH-r3"}));
  EXPECT_EQ(errorOf(get("/api/customers/nope/detail")), "Không tìm thấy khách hàng");

  // A customer without documents: empty lists, not null.
  {
    std::lock_guard<StoreLock> g(gLock);
    customer("k9", "Mới", day(1, 1));
  }
  auto empty = get("/api/customers/k9/detail");
  // The text runs from the invoices to the end of the returns. Empty rows also show that an
  // opening debt of zero gets no row of its own.
  EXPECT_NE(empty->body.find("\"invoices\":[],\"ledger\":{\"debtCash\":0,\"debtCompany\":0,\"openCash\":0,"
                             "\"openCompany\":0,\"rows\":[]},\"returns\":[]}"),
            std::string::npos)
      << empty->body;
}

TEST_F(CustomerLedgerTest, ANegativeOpeningDebtOpensWithACredit) {
  {
    std::lock_guard<StoreLock> g(gLock);
    // Changes the opening debt alone. The unpaid part stays at 200000, so the row of -30000 must
    // come from openingDebt.
    db().customers["k1"].openingDebt = -30000;
  }
  CustomerLedger l = ledger("?to=2024-03-01");
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.rows[0].cash, -30000);
  EXPECT_EQ(l.rows[0].balance, -30000);
  // -30000 + 160000, the sale at the same instant.
  EXPECT_EQ(l.rows[1].balance, 130000);
}

TEST_F(Partners, SupplierDetailAndLedger) {
  {
    std::lock_guard<StoreLock> g(gLock);
    Supplier& s = db().suppliers["s1"];
    s.id = "s1";
    s.name = "Cty A";
    s.created = day(3, 1);
    // The ledger starts from this 100000, the debt from the unpaid 40000 below.
    s.openingDebt = 100000;
    s.openingRemain = 40000;
    Purchase& p1 = purchase("p1", "s1", "done", day(3, 1), 300000, 120000.4);
    p1.dueDate = "2024-04-01";
    p1.vatInvoiceNo = "VAT-9";
    // Listed among the purchases, but it adds neither a ledger row nor anything to the debt.
    purchase("p2", "s1", "cancelled", day(3, 4), 500000, 500000);
    purchase("p3", "s2", "done", day(3, 4), 1, 1);
    // Two allocations, one row: 50000 + 20000 gives -70000.
    cash("c1", "supplier", "s1", "done", day(3, 5), "cash",
         {{"p1", "PN-p1", 50000, ""}, {"opening", "Nợ đầu kỳ", 20000, ""}})
        .note = "Trả";
    // The partner type "supplier_in" is left out of the ledger even with an allocation to p1.
    cash("c2", "supplier_in", "s1", "done", day(3, 5), "cash", {{"p1", "PN-p1", 1, ""}});
    cash("c3", "supplier", "s1", "done", day(3, 5), "cash", {});
    // Only t1 gives a row. For suppliers a return must reduce the debt by more than zero, so the
    // -5 of t3 is dropped, whereas a customer's negative reduction is listed.
    for (auto [id, reduced] : {std::pair{"t1", 30000.0}, {"t2", 0.0}, {"t3", -5.0}}) {
      PReturn& r = db().pReturns[id];
      r.id = id;
      r.code = std::string("THN-") + id;
      r.supplierId = "s1";
      r.status = "done";
      r.time = day(3, 8);
      r.debtReduced = reduced;
    }
  }
  auto res = get("/api/suppliers/s1/detail");
  ASSERT_EQ(res->status, 200);
  // Fixes the start of the reply: the ledger comes first, and within it the debt before the rows.
  EXPECT_EQ(res->body.rfind("{\"ledger\":{\"debt\":160000,\"rows\":[", 0), 0u) << res->body;
  auto d = as<SupplierDetailReply>(res);
  EXPECT_EQ(d.supplier.id, "s1");
  ASSERT_EQ(d.purchases.size(), 2u);
  EXPECT_EQ(d.purchases[0].code, "PN-p2");  // every status, newest first
  // One amount column is enough, since suppliers have no company part: the loop expects zero there
  // and the cash balance equal to the whole balance. It runs 100000, 400000, 330000, 300000.
  struct Want {
    const char* code;
    const char* type;
    double cash, balance;
    const char* note;
  } want[] = {
      {"", "Nợ đầu kỳ", 100000, 100000, ""},
      {"PN-p1", "Nhập hàng", 300000, 400000, ""},
      {"PT-c1", "Thanh toán", -70000, 330000, " Trả"},  // reference first, then the note
      {"THN-t1", "Trả hàng nhập", -30000, 300000, ""},
  };
  // A wrong number of rows stops the test here, before the loop would index past the end, and
  // prints the rows received.
  ASSERT_EQ(d.ledger.rows.size(), std::size(want)) << json::encode(d.ledger.rows);
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& r = d.ledger.rows[i];
    EXPECT_EQ(r.code, want[i].code) << i;
    EXPECT_EQ(r.type, want[i].type) << i;
    EXPECT_EQ(r.cash, want[i].cash) << i;
    EXPECT_EQ(r.balCash, want[i].balance) << i;
    EXPECT_EQ(r.balance, want[i].balance) << i;
    EXPECT_EQ(r.company, 0) << i;
    EXPECT_EQ(r.balCompany, 0) << i;
    EXPECT_EQ(r.note, want[i].note) << i;
  }
  EXPECT_EQ(d.ledger.rows[1].due, "2024-04-01");
  EXPECT_EQ(d.ledger.rows[1].vatNo, "VAT-9");
  EXPECT_EQ(d.ledger.rows[1].refId, "p1");
  EXPECT_EQ(d.ledger.debt, 160000);  // round(40000 + 120000.4)
  EXPECT_EQ(errorOf(get("/api/suppliers/nope/detail")), "Không tìm thấy nhà cung cấp");
}

}  // namespace
}  // namespace vorda
