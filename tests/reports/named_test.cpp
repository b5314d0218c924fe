// The named reports on the fixture shop of shop.h, every figure worked out
// by hand from the documents listed there:
//   day 1 CN1: P1 (Alpha: 20 A at 10,000 + 30 B at 5,000 = 350,000, 100,000
//              paid), I1 HD000001 (Chị Lan: 2 A at 100,000 + 10% VAT, 3 B at
//              20,000, service 50,000; 10,000 off and 5,000 in points:
//              total 315,000, company 210,000, cash 105,000; 200,000 cash
//              paid as PT000001 105,000 to the cash part and PT000002 95,000
//              to the company part), I2 HD000002 (walk-in: a box of 10 A at
//              800,000 and 5 B at 20,000, delivery fee 20,000: 920,000 by
//              transfer), I3 HD000003 (cancelled on day 2), the 300,000
//              electricity bill (business);
//   day 2 CN1: R1 TH000001 (1 B of I1 back, 20,000 off its company debt),
//              Chị Lan's 50,000 by transfer, THN000001 (2 A back to Alpha,
//              20,000 off P1), 5 A sent to CN2; CN2: 40,000 other income;
//   day 3:     the transfer received at CN2, I4 HD000004 (CN2 walk-in: 1 A
//              at 120,000 and the service, by card), the stock take (3 B
//              short at 5,000), P2 (CN2, Beta: 10 C at 8,000 on credit),
//              100,000 paid to Alpha, a carrier's fee of 25,000 (business)
//              and the wages of 500,000 (not business) at CN1, a delivery
//              fee of 30,000 received at CN2 at 23:59:59 (business).
// Line costs: I1 35,000, I2 125,000, I4 10,000, R1 5,000.
#include <chrono>
#include <map>
#include <random>

#include "json/tracked.h"
#include "reports/ledger.h"
#include "reports/named.h"
#include "reports/report.h"
#include "reports/shop.h"
#include "sales/fixture.h"
#include "store/lookup.h"

namespace vorda {
namespace {

using Money = std::map<std::string, double>;

Period period(const std::string& from, const std::string& to, const std::string& branch = "") {
  return Period{from, to, branch};
}
const Period kAll = period("2024-03-01", "2024-03-03");

class ShopReports : public testing::SalesStore {
 protected:
  void SetUp() override { shop = testing::buildShop(); }
  testing::Shop shop;
};

template <class T>
std::string codesOf(const std::vector<const T*>& docs) {
  std::string out;
  for (const T* d : docs) out += (out.empty() ? "" : " ") + d->code;
  return out;
}

TEST_F(ShopReports, EndOfDay) {
  EndOfDay e = reportEndOfDay(kAll);
  EXPECT_EQ(json::encode(e.summary),
            R"({"count":3,"total":1405000,"cash":0,"bank":0,"card":0,"debt":115000,"discount":15000,)"
            R"("vat":20000,"company":210000,"cashPart":1195000})");
  EXPECT_EQ(codesOf(e.invoices), "HD000001 HD000002 HD000004");  // oldest first, the cancelled one left out
  // Per product, unit and name, in the line's own unit, with VAT; largest
  // amount first.
  EXPECT_EQ(json::encode(e.products),
            R"([{"code":"SP-A","name":"Áo thun","unit":"Hộp","qty":1,"amount":800000},)"
            R"({"code":"SP-A","name":"Áo thun","unit":"Cái","qty":3,"amount":340000},)"
            R"({"code":"SP-B","name":"Bút bi","unit":"Cái","qty":8,"amount":160000},)"
            R"({"code":"SP-S","name":"Lắp đặt","unit":"Lần","qty":2,"amount":100000}])");
  EXPECT_EQ(codesOf(e.returns), "TH000001");
  EXPECT_EQ(e.returnTotal, 20000);
  // The cancelled sale's receipt is left out.
  EXPECT_EQ(e.thu, (Money{{"bank", 1010000}, {"card", 170000}, {"cash", 230000}}));
  EXPECT_EQ(e.chi, (Money{{"bank", 25000}, {"cash", 1000000}}));
  EXPECT_EQ(e.cashIn, 1410000);
  EXPECT_EQ(e.cashOut, 1025000);
  EXPECT_EQ(e.byCategory, (Money{{"Thu: Thu tiền khách trả", 1290000},
                                 {"Thu: Thu nợ khách hàng", 50000},
                                 {"Thu: Thu khác", 40000},
                                 {"Thu: Phí giao hàng", 30000},
                                 {"Chi: Chi tiền trả NCC", 100000},
                                 {"Chi: Tiền điện", 300000},
                                 {"Chi: Chi trả nợ NCC", 100000},
                                 {"Chi: Phí giao hàng", 25000},
                                 {"Chi: Lương nhân viên", 500000}}));

  // Day 2 has no sale (the cancellation does not count), a return and two
  // receipts by transfer.
  e = reportEndOfDay(period("2024-03-02", "2024-03-02"));
  EXPECT_EQ(e.summary.count, 0);
  EXPECT_EQ(e.summary.total, 0);
  EXPECT_TRUE(e.invoices.empty());
  EXPECT_TRUE(e.products.empty());
  EXPECT_EQ(codesOf(e.returns), "TH000001");
  EXPECT_EQ(e.thu, (Money{{"bank", 90000}}));
  EXPECT_TRUE(e.chi.empty());
  EXPECT_EQ(e.byCategory, (Money{{"Thu: Thu nợ khách hàng", 50000}, {"Thu: Thu khác", 40000}}));

  // CN2 alone.
  e = reportEndOfDay(period("2024-03-01", "2024-03-03", "CN2"));
  EXPECT_EQ(json::encode(e.summary),
            R"({"count":1,"total":170000,"cash":0,"bank":0,"card":0,"debt":0,"discount":0,)"
            R"("vat":0,"company":0,"cashPart":170000})");
  EXPECT_EQ(codesOf(e.invoices), "HD000004");
  EXPECT_EQ(json::encode(e.products),
            R"([{"code":"SP-A","name":"Áo thun","unit":"Cái","qty":1,"amount":120000},)"
            R"({"code":"SP-S","name":"Lắp đặt","unit":"Lần","qty":1,"amount":50000}])");
  EXPECT_TRUE(e.returns.empty());
  EXPECT_EQ(e.thu, (Money{{"bank", 40000}, {"card", 170000}, {"cash", 30000}}));
  EXPECT_EQ(e.cashIn, 240000);
  EXPECT_EQ(e.cashOut, 0);
}

TEST_F(ShopReports, SalesByDayMonthAndHour) {
  // Revenue from subtotals; discount with the points; returns in the day
  // they came back; profit = net − cost.
  const std::string byDay =
      R"([{"key":"2024-03-01","count":2,"revenue":1210000,"discount":15000,"returns":0,"net":1195000,"cost":160000,"profit":1035000},)"
      R"({"key":"2024-03-02","count":0,"revenue":0,"discount":0,"returns":20000,"net":-20000,"cost":-5000,"profit":-15000},)"
      R"({"key":"2024-03-03","count":1,"revenue":170000,"discount":0,"returns":0,"net":170000,"cost":10000,"profit":160000}])";
  EXPECT_EQ(json::encode(reportSales(kAll, "")), byDay);
  EXPECT_EQ(json::encode(reportSales(kAll, "day")), byDay);
  EXPECT_EQ(json::encode(reportSales(kAll, "tuần")), byDay);
  EXPECT_EQ(json::encode(reportSales(kAll, "month")),
            R"([{"key":"2024-03","count":3,"revenue":1380000,"discount":15000,"returns":20000,"net":1345000,"cost":165000,"profit":1180000}])");
  // I1 and I4 at 09:00 on different days share a row; I2 and R1 at 11:00.
  EXPECT_EQ(json::encode(reportSales(kAll, "hour")),
            R"([{"key":"09h","count":2,"revenue":480000,"discount":15000,"returns":0,"net":465000,"cost":45000,"profit":420000},)"
            R"({"key":"11h","count":1,"revenue":900000,"discount":0,"returns":20000,"net":880000,"cost":120000,"profit":760000}])");
  // CN2: only I4.
  EXPECT_EQ(json::encode(reportSales(period("2024-03-01", "2024-03-03", "CN2"), "")),
            R"([{"key":"2024-03-03","count":1,"revenue":170000,"discount":0,"returns":0,"net":170000,"cost":10000,"profit":160000}])");
}

TEST_F(ShopReports, Products) {
  // I1's lines fetch 295,000 of their 310,000 (f = 295/310): A 190,322.58,
  // B 57,096.77, S 47,580.65. A: + 800,000 (the box, 10 base units) +
  // 120,000 = 1,110,322.58, cost 13 × 10,000. B: 157,096.77, cost 8 × 5,000
  // less the 5,000 returned. Margin on the revenue less returns.
  EXPECT_EQ(json::encode(reportProducts(kAll)),
            R"([{"id":"A","code":"SP-A","name":"Áo thun","unit":"Cái","qty":13,"revenue":1110323,"retQty":0,"retValue":0,"cost":130000,"profit":980323,"margin":88.3},)"
            R"({"id":"B","code":"SP-B","name":"Bút bi","unit":"Cái","qty":8,"revenue":157097,"retQty":1,"retValue":20000,"cost":35000,"profit":102097,"margin":74.5},)"
            R"({"id":"S","code":"SP-S","name":"Lắp đặt","unit":"Lần","qty":2,"revenue":97581,"retQty":0,"retValue":0,"cost":0,"profit":97581,"margin":100}])");
  // Day 2: only the return: no revenue, a loss, and still a margin.
  EXPECT_EQ(json::encode(reportProducts(period("2024-03-02", "2024-03-02"))),
            R"([{"id":"B","code":"SP-B","name":"Bút bi","unit":"Cái","qty":0,"revenue":0,"retQty":1,"retValue":20000,"cost":-5000,"profit":-15000,"margin":75}])");
  // A product deleted since keeps its row, without code, name or unit.
  db().products.erase("S");
  auto rows = reportProducts(period("2024-03-03", "2024-03-03"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id + "|" + rows[1].code + "|" + rows[1].name + "|" + rows[1].unit, "S|||");
  EXPECT_EQ(rows[1].revenue, 50000);
}

TEST_F(ShopReports, CustomersAndStaff) {
  // Net sales value: total − VAT − delivery fee. Walk-in sales in the row
  // with no id; debts as they stand now.
  EXPECT_EQ(json::encode(reportCustomers(kAll)),
            R"([{"id":"","code":"","name":"Khách lẻ","phone":"","count":2,"revenue":1070000,"returns":0,"profit":935000,"debt":0},)"
            R"({"id":"k1","code":"KH-k1","name":"Chị Lan","phone":"0901","count":1,"revenue":295000,"returns":20000,"profit":245000,"debt":45000}])");
  // By the seller's name on each document; the return in its own seller's
  // row.
  EXPECT_EQ(json::encode(reportStaff(kAll)),
            R"([{"name":"Chủ tiệm","count":1,"revenue":900000,"returns":0,"profit":775000},)"
            R"({"name":"Thu ngân","count":2,"revenue":465000,"returns":20000,"profit":405000}])");
  // A customer deleted since reads as a walk-in, in a row of its own.
  db().customers.erase("k1");
  auto rows = reportCustomers(kAll);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id + " " + rows[1].name + " " + json::encode(rows[1].debt), "k1 Khách lẻ 0");
}

TEST_F(ShopReports, PeriodBoundsAreInclusiveDaysOfTheShop) {
  // P1 at 00:05 on day 1 and the delivery fee at 23:59:59 on day 3 fall on
  // those days of the shop, though in UTC they lie a day apart.
  EXPECT_EQ(reportSuppliers(period("2024-03-01", "2024-03-01")).size(), 1u);
  EXPECT_EQ(reportSuppliers(period("2024-02-29", "2024-02-29")).size(), 0u);
  EXPECT_EQ(reportPnL(period("2024-03-03", "2024-03-03")).shipCost, 55000);
  EXPECT_EQ(reportPnL(period("2024-03-04", "2024-03-04")).shipCost, 0);
  // Only a start: that day on; only an end: everything up to it.
  auto keys = [](const std::vector<SalesRow>& rows) {
    std::string out;
    for (const SalesRow& r : rows) out += r.key + " ";
    return out;
  };
  EXPECT_EQ(keys(reportSales(period("2024-03-02", ""), "")), "2024-03-02 2024-03-03 ");
  EXPECT_EQ(keys(reportSales(period("", "2024-03-02"), "")), "2024-03-01 2024-03-02 ");
  EXPECT_EQ(keys(reportSales(period("2024-03-02", "2024-03-03"), "")), "2024-03-02 2024-03-03 ");
  // Bounds that are not dates are compared as text like any other.
  EXPECT_EQ(keys(reportSales(period("2024-03-02x", "2024-03-9"), "")), "2024-03-03 ");
}

TEST_F(ShopReports, ProfitAndLoss) {
  // net 1,380,000 − 15,000 − 20,000 + 20,000; cogs 35,000 + 125,000 +
  // 10,000 − 5,000; the carrier's fee paid and the delivery fee received
  // both in shipCost; the wages are not a business entry; the stock take's
  // loss 15,000. netProfit 1,200,000 − 55,000 − 15,000 + 40,000 − 300,000.
  EXPECT_EQ(json::encode(reportPnL(kAll)),
            R"({"cogs":165000,"deliveryFee":20000,"discount":15000,"gross":1380000,"grossProfit":1200000,)"
            R"("net":1365000,"netProfit":870000,"otherIn":{"Thu khác":40000},"otherInTotal":40000,)"
            R"("otherOut":{"Tiền điện":300000},"otherOutTotal":300000,"returns":20000,"shipCost":55000,)"
            R"("stockLoss":15000,"vat":20000})");
  EXPECT_EQ(json::encode(reportPnL(period("2024-03-01", "2024-03-03", "CN2"))),
            R"({"cogs":10000,"deliveryFee":0,"discount":0,"gross":170000,"grossProfit":160000,)"
            R"("net":170000,"netProfit":170000,"otherIn":{"Thu khác":40000},"otherInTotal":40000,)"
            R"("otherOut":{},"otherOutTotal":0,"returns":0,"shipCost":30000,"stockLoss":0,"vat":0})");
  // A surplus found by a stock take lowers the loss.
  StockTake& more = newStockTake("CN1", boss, "");
  addCountLine(more, db().products.at("B"), 122);  // 2 more than the 120 counted
  balanceStockTake(more);
  more.time = testing::on(3, 20);
  noteTimed(db().stockTakes, more.id, more.time);
  EXPECT_EQ(reportPnL(kAll).stockLoss, 5000);
  // A draft take does not count.
  StockTake& draft = newStockTake("CN1", boss, "");
  draft.valueDiff = -99000;
  draft.time = testing::on(3, 21);
  noteTimed(db().stockTakes, draft.id, draft.time);
  EXPECT_EQ(reportPnL(kAll).stockLoss, 5000);
}

TEST_F(ShopReports, SupplierReport) {
  // Purchase returns count in the period they were made; debts as they
  // stand now (P1: 350,000 − 100,000 − 20,000 − 100,000; Beta: 40,000
  // opening + 80,000).
  EXPECT_EQ(json::encode(reportSuppliers(kAll)),
            R"([{"id":"ncc1","code":"NCC01","name":"Công ty Alpha","count":1,"total":350000,"returned":20000,"debt":130000},)"
            R"({"id":"ncc2","code":"NCC02","name":"Công ty Beta","count":1,"total":80000,"returned":0,"debt":120000}])");
  EXPECT_EQ(json::encode(reportSuppliers(period("2024-03-02", "2024-03-02"))),
            R"([{"id":"ncc1","code":"NCC01","name":"Công ty Alpha","count":0,"total":0,"returned":20000,"debt":130000}])");
  EXPECT_EQ(json::encode(reportSuppliers(period("2024-03-01", "2024-03-03", "CN2"))),
            R"([{"id":"ncc2","code":"NCC02","name":"Công ty Beta","count":1,"total":80000,"returned":0,"debt":120000}])");
  // A supplier deleted since: its old id under "(Không có NCC)", no debt.
  db().suppliers.erase("ncc2");
  auto rows = reportSuppliers(kAll);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id + " " + rows[1].name + " " + rows[1].code + json::encode(rows[1].debt),
            "ncc2 (Không có NCC) 0");
}

// The debts kept per supplier follow every change of a purchase: after
// random changes the report gives the bytes it gives from lookups made
// afresh, and each sum is the walk of the purchases in store order.
TEST_F(ShopReports, SupplierDebtsFollowRandomChanges) {
  std::mt19937_64 g(33);
  auto pick = [&](size_t n) { return size_t(g() % n); };
  const std::vector<std::string> suppliers = {"ncc1", "ncc2", "ncc9", ""};  // ncc9 is not stored
  auto buy = [&](const std::string& id) {
    const bool stored = cdb().purchases.contains(id);
    Purchase& p = db().purchases[id];
    p.id = id;
    p.code = "PN" + id;
    p.supplierId = suppliers[pick(suppliers.size())];
    p.status = pick(4) ? Purchase::kDone : "cancelled";
    p.time = testing::on(int(1 + pick(3)), int(8 + pick(10)));
    p.total = double(1000 * (1 + pick(50)));
    // Tenths of a đồng: a sum taken in another order differs in its last bits.
    p.remain = double(pick(100000)) / 10;
    // A new purchase left unnoted is told by the size; a stored one moved
    // in time is noted, as the purchase routes do.
    if (stored || pick(2)) noteTimed(db().purchases, id, p.time);
  };
  auto some = [&] { return "x" + std::to_string(pick(400)); };
  for (int i = 0; i < 40; ++i) buy(some());
  const std::vector<Period> periods = {kAll, period("2024-03-02", "2024-03-02"), period("2024-03-01", "2024-03-03", "CN2")};
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    std::vector<std::string> kept;
    for (const Period& q : periods) kept.push_back(json::encode(reportSuppliers(q)));
    const std::string keptDebts = json::encode(reportDebts());
    Lookups was = std::move(db().lookups);
    db().lookups = Lookups{};
    for (size_t i = 0; i < periods.size(); ++i) EXPECT_EQ(kept[i], json::encode(reportSuppliers(periods[i]))) << i;
    EXPECT_EQ(keptDebts, json::encode(reportDebts()));
    db().lookups = std::move(was);
    for (const std::string& s : suppliers) {
      double walked = 0;
      for (const auto& [id, p] : cdb().purchases)
        if (!s.empty() && p.supplierId == s && p.status == Purchase::kDone) walked += p.remain;
      EXPECT_EQ(supplierOpenDebt(s), walked) << s;
    }
  };
  check("unkept");
  ASSERT_TRUE(json::refreshSlices(json::slicedFields(db()), std::chrono::steady_clock::time_point::max()));
  check("kept");
  for (int round = 0; round < 200; ++round) {
    const std::string id = std::next(cdb().purchases.begin(), ptrdiff_t(pick(cdb().purchases.size())))->first;
    std::string what;
    switch (pick(7)) {
      case 0: what = "bought"; buy(some()); break;
      case 1: what = "gone"; if (cdb().purchases.size() > 10) db().purchases.erase(id); break;
      case 2: what = "paid"; db().purchases.at(id).remain = double(pick(1000)) / 10; break;
      case 3: what = "cancelled"; db().purchases[id].status = "cancelled"; break;
      case 4: what = "other supplier"; db().purchases.find(id)->second.supplierId = suppliers[pick(suppliers.size())]; break;
      case 5: what = "opening"; db().suppliers.at("ncc1").openingRemain = double(pick(50000)); break;
      default:
        // More marks than the map keeps: the index is made afresh.
        what = "many";
        for (int pass = 0; pass < 40; ++pass)
          for (auto& [k, p] : db().purchases) p.remain = double(pick(100000)) / 10;
        break;
    }
    if (pick(5) == 0) {
      ASSERT_TRUE(json::refreshSlices(json::slicedFields(db()), std::chrono::steady_clock::time_point::max()));
    }
    check("round " + std::to_string(round) + ": " + what);
  }
}

TEST_F(ShopReports, StockMovement) {
  // A: 100 before any move; in 20 (P1) + 1 (I3 cancelled) + 5 (received
  // at CN2); out 2 + 10 + 1 + 2 (back to Alpha) + 5 (sent) + 1 (I4).
  // B: in 30 + 1 (R1); out 3 + 5 + 3 (the stock take). C bought at CN2.
  // Services and combos have no row.
  EXPECT_EQ(json::encode(reportStock(kAll)),
            R"([{"id":"A","code":"SP-A","name":"Áo thun","unit":"Cái","open":100,"in":26,"out":21,"close":105,"cost":10000,"value":1050000,"category":""},)"
            R"({"id":"B","code":"SP-B","name":"Bút bi","unit":"Cái","open":100,"in":31,"out":11,"close":120,"cost":5000,"value":600000,"category":""},)"
            R"({"id":"C","code":"SP-C","name":"Cà phê","unit":"Cái","open":0,"in":10,"out":0,"close":10,"cost":8000,"value":80000,"category":"Đồ uống"}])");
  // Day 2: day 3's moves wind the stock back to the end of day 2.
  EXPECT_EQ(json::encode(reportStock(period("2024-03-02", "2024-03-02"))),
            R"([{"id":"A","code":"SP-A","name":"Áo thun","unit":"Cái","open":107,"in":1,"out":7,"close":101,"cost":10000,"value":1010000,"category":""},)"
            R"({"id":"B","code":"SP-B","name":"Bút bi","unit":"Cái","open":122,"in":1,"out":0,"close":123,"cost":5000,"value":615000,"category":""},)"
            R"({"id":"C","code":"SP-C","name":"Cà phê","unit":"Cái","open":0,"in":0,"out":0,"close":0,"cost":8000,"value":0,"category":"Đồ uống"}])");
  // CN2: the transfer in, the sale out; C's purchase.
  EXPECT_EQ(json::encode(reportStock(period("2024-03-01", "2024-03-03", "CN2"))),
            R"([{"id":"A","code":"SP-A","name":"Áo thun","unit":"Cái","open":0,"in":5,"out":1,"close":4,"cost":10000,"value":40000,"category":""},)"
            R"({"id":"B","code":"SP-B","name":"Bút bi","unit":"Cái","open":0,"in":0,"out":0,"close":0,"cost":5000,"value":0,"category":""},)"
            R"({"id":"C","code":"SP-C","name":"Cà phê","unit":"Cái","open":0,"in":10,"out":0,"close":10,"cost":8000,"value":80000,"category":"Đồ uống"}])");
  // Without a start every move up to the end counts.
  auto rows = reportStock(period("", "2024-03-01"));
  EXPECT_EQ(json::encode(rows[0].in) + " " + json::encode(rows[0].out) + " " + json::encode(rows[0].close), "20 13 107");
  // A period that ends before it begins: no goods in or out, and every move
  // after its end winds the stock back, to the 100 before the first.
  rows = reportStock(period("2024-03-03", "2024-02-20"));
  EXPECT_EQ(json::encode(rows[0].in) + " " + json::encode(rows[0].out) + " " + json::encode(rows[0].close), "0 0 100");
}

TEST_F(ShopReports, Debts) {
  // Chị Lan: I1's 45,000 left, due 2024-03-05, overdue; Anh Minh's
  // opening debt, due 2024-03-02; Alpha: P1 due 2024-03-02; Beta: P2 not
  // due yet, and an opening debt is never overdue.
  EXPECT_EQ(json::encode(reportDebts()),
            R"({"customers":[{"id":"k1","code":"KH-k1","name":"Chị Lan","phone":"0901","dealer":false,"company":45000,"cash":0,"total":45000,"overdue":45000,"creditDays":0,"limit":0},)"
            R"({"id":"k2","code":"KH-k2","name":"Anh Minh","phone":"0902","dealer":true,"company":0,"cash":30000,"total":30000,"overdue":30000,"creditDays":15,"limit":1000000}],)"
            R"("suppliers":[{"id":"ncc1","code":"NCC01","name":"Công ty Alpha","phone":"0281","dealer":false,"company":0,"cash":130000,"total":130000,"overdue":130000,"creditDays":0,"limit":0},)"
            R"({"id":"ncc2","code":"NCC02","name":"Công ty Beta","phone":"","dealer":false,"company":0,"cash":120000,"total":120000,"overdue":0,"creditDays":30,"limit":0}]})");
  // A credit is listed, nothing owed is not; an unpaid invoice without a due
  // date is overdue whole; an opening debt due later is not overdue.
  Customer& k2 = db().customers.at("k2");
  k2.openingRemain = -5000;
  Customer& k3 = customer("k3", "Cô Ba");
  k3.openingRemain = 7000;
  k3.openingDue = "2999-01-01";
  owing("o1", "k3", "", testing::on(3, 9), 0, 4000);
  customer("k4", "Chú Tư");  // owes nothing
  Debts d = reportDebts();
  std::vector<std::string> rows;
  for (const DebtRow& r : d.customers)
    rows.push_back(r.id + " " + json::encode(r.total) + " " + json::encode(r.overdue));
  EXPECT_EQ(rows, (std::vector<std::string>{"k1 45000 45000", "k3 11000 4000", "k2 -5000 0"}));
}

// The day rows of the tax books, as text.
std::string days(const TaxBooks& b) { return json::encode(b.rows); }

TEST_F(ShopReports, TaxBooks) {
  // I1: each line's share, with VAT, of 315,000 / 330,000: A 210,000 and B
  // 57,272.73 are goods, the service 47,727.27; I2: 900,000 goods, the
  // delivery fee 20,000 a service. The return takes 20,000 off day 2's
  // goods. vat = 5% × 117,727 + 1% × 1,267,273; pit = 2% and 0.5%.
  const std::string rows =
      R"([{"date":"2024-03-01","from":"HD000001","to":"HD000002","count":2,"goods":1167273,"service":67727,"total":1235000,"desc":"Bán hàng hóa, dịch vụ ngày 01/03"},)"
      R"({"date":"2024-03-02","from":"TH000001","to":"TH000001","count":0,"goods":-20000,"service":0,"total":-20000,"desc":"Bán hàng hóa, dịch vụ ngày 02/03"},)"
      R"({"date":"2024-03-03","from":"HD000004","to":"HD000004","count":1,"goods":120000,"service":50000,"total":170000,"desc":"Bán hàng hóa, dịch vụ ngày 03/03"}])";
  const std::string common = R"("goods":1267273,"pit":8691,"pitGoods":0.5,"pitService":2,"rows":)" + rows +
                             R"(,"service":117727,"total":1385000,"vat":18559,"vatGoods":1,"vatService":5})";
  for (const char* book : {"s1a", "s2a", "s2b", "", "s9"})
    EXPECT_EQ(json::encode(reportHKD(kAll, book)), std::string(R"({"book":")") + book + "\"," + common) << book;

  // s2c: the business payments against the revenue; receipts never count.
  EXPECT_EQ(json::encode(reportHKD(kAll, "s2c")),
            R"({"book":"s2c","cogs":165000,"goods":1267273,"other":300000,"otherCats":{"Tiền điện":300000},)"
            R"("pit":8691,"pitGoods":0.5,"pitService":2,"profit":895000,"rows":)" +
                rows + R"(,"service":117727,"ship":25000,"total":1385000,"vat":18559,"vatGoods":1,"vatService":5})");

  // s2d: the stock report of the period.
  TaxBooks s2d = reportHKD(kAll, "s2d");
  ASSERT_TRUE(s2d.items.has_value());
  EXPECT_EQ(json::encode(*s2d.items), json::encode(reportStock(kAll)));
  EXPECT_FALSE(s2d.cogs || s2d.cash || s2d.open);

  // s2e: one running balance per book, cards in the bank's.
  auto book = [](const std::vector<CashBookRow>& rows) {
    std::vector<std::string> out;
    for (const CashBookRow& r : rows)
      out.push_back(r.code + " " + json::encode(r.in) + " " + json::encode(r.out) + " " + json::encode(r.bal) + " " +
                    r.method + " " + r.desc);
    return out;
  };
  TaxBooks s2e = reportHKD(kAll, "s2e");
  EXPECT_EQ(book(*s2e.cash), (std::vector<std::string>{
                                 "PC000001 0 100000 -100000 cash Chi tiền trả NCC Công ty Alpha PN000001",
                                 "PT000001 105000 0 5000 cash Thu tiền khách trả Chị Lan HD000001",
                                 "PT000002 95000 0 100000 cash Thu tiền khách trả Chị Lan HD000001",
                                 "PC000002 0 300000 -200000 cash Tiền điện Điện lực ",
                                 "PC000003 0 100000 -300000 cash Chi trả nợ NCC Công ty Alpha ",
                                 "PC000005 0 500000 -800000 cash Lương nhân viên Thu ngân ",
                                 "PT000008 30000 0 -770000 cash Phí giao hàng Khách lẻ ",
                             }));
  EXPECT_EQ(book(*s2e.bank), (std::vector<std::string>{
                                 "PT000003 920000 0 920000 bank Thu tiền khách trả Khách lẻ HD000002",
                                 "PT000005 50000 0 970000 bank Thu nợ khách hàng Chị Lan ",
                                 "PT000006 40000 0 1010000 bank Thu khác Anh Ba ",
                                 "PT000007 170000 0 1180000 bank Thu tiền khách trả Khách lẻ HD000004",
                                 "PC000004 0 25000 1155000 bank Phí giao hàng Giao Hàng Nhanh ",
                             }));
  EXPECT_EQ(json::encode(*s2e.open), "{}");
  EXPECT_EQ(s2e.cash->front().time, testing::on(1, 0, 5));
  // From day 2 on: what came before opens the books.
  s2e = reportHKD(period("2024-03-02", "2024-03-03"), "s2e");
  EXPECT_EQ(json::encode(*s2e.open), R"({"bank":920000,"cash":-200000})");
  EXPECT_EQ(book(*s2e.cash).front(), "PC000003 0 100000 -300000 cash Chi trả nợ NCC Công ty Alpha ");
  EXPECT_EQ(book(*s2e.bank).front(), "PT000005 50000 0 970000 bank Thu nợ khách hàng Chị Lan ");
  // A period that ends before it begins shows no entry, and every entry
  // before its first day opens the books: day 2's too.
  s2e = reportHKD(period("2024-03-03", "2024-02-20"), "s2e");
  EXPECT_TRUE(s2e.cash->empty() && s2e.bank->empty());
  EXPECT_EQ(json::encode(*s2e.open), json::encode(*reportHKD(period("2024-03-03", "2024-03-03"), "s2e").open));
  EXPECT_NE(json::encode(*s2e.open), R"({"bank":920000,"cash":-200000})");
  // Up to day 1 only; and CN2 alone.
  s2e = reportHKD(period("", "2024-03-01"), "s2e");
  EXPECT_EQ(s2e.cash->size(), 4u);
  EXPECT_EQ(s2e.bank->size(), 1u);
  s2e = reportHKD(period("2024-03-01", "2024-03-03", "CN2"), "s2e");
  EXPECT_EQ(book(*s2e.cash), (std::vector<std::string>{"PT000008 30000 0 30000 cash Phí giao hàng Khách lẻ "}));
  EXPECT_EQ(book(*s2e.bank), (std::vector<std::string>{
                                 "PT000006 40000 0 40000 bank Thu khác Anh Ba ",
                                 "PT000007 170000 0 210000 bank Thu tiền khách trả Khách lẻ HD000004",
                             }));

  // CN2's day rows; and with every rate at 0 no tax is due.
  EXPECT_EQ(days(reportHKD(period("2024-03-01", "2024-03-03", "CN2"), "")),
            R"([{"date":"2024-03-03","from":"HD000004","to":"HD000004","count":1,"goods":120000,"service":50000,"total":170000,"desc":"Bán hàng hóa, dịch vụ ngày 03/03"}])");
  db().settings.vatGoods = db().settings.pitGoods = db().settings.vatService = db().settings.pitService = 0;
  TaxBooks none = reportHKD(kAll, "s1a");
  EXPECT_EQ(none.vat + none.pit, 0);
  EXPECT_EQ(none.total, 1385000);
}

TEST_F(ShopReports, Ledgers) {
  auto text = [](const std::vector<LedgerRow>& rows) {
    std::vector<std::string> out;
    for (const LedgerRow& r : rows)
      out.push_back(r.code + " " + r.type + " " + json::encode(r.company + 0.0) + " " + json::encode(r.cash + 0.0) +
                    " = " + json::encode(r.balCompany) + "+" + json::encode(r.balCash) + "=" +
                    json::encode(r.balance) + " [" + r.note + "]");
    return out;
  };
  // The sale, its two receipts (allocated to the cash and the company
  // part), the return off the company part and the transfer; the cancelled
  // sale and its receipt are left out.
  CustomerLedger k1 = customerLedger(db().customers.at("k1"), "", "");
  EXPECT_EQ(text(k1.rows), (std::vector<std::string>{
                               "HD000001 Bán hàng 210000 105000 = 210000+105000=315000 []",
                               "PT000001 Thanh toán (tiền mặt) 0 -105000 = 210000+0=210000 [ HD000001]",
                               "PT000002 Thanh toán (tiền mặt) -95000 0 = 115000+0=115000 [ HD000001]",
                               "TH000001 Trả hàng -20000 0 = 95000+0=95000 [HD000001]",
                               "PT000005 Thanh toán (chuyển khoản) -50000 0 = 45000+0=45000 [Chuyển khoản đợt 1 ]",
                           }));
  EXPECT_EQ(k1.rows[0].due + " " + k1.rows[0].refId, "2024-03-05 " + shop.i1);
  EXPECT_EQ(k1.debtCompany, 45000);
  EXPECT_EQ(k1.debtCash, 0);
  k1 = customerLedger(db().customers.at("k1"), "2024-03-02", "");
  EXPECT_EQ(k1.rows.size(), 2u);
  EXPECT_EQ(k1.openCompany, 115000);
  EXPECT_EQ(k1.openCash, 0);
  EXPECT_EQ(customerLedger(db().customers.at("k1"), "", "2024-03-01").rows.size(), 3u);

  // Alpha: the purchase and the payment made with it at the same instant
  // (the purchase first), the goods sent back, the later payment.
  SupplierLedger a = supplierLedger(db().suppliers.at("ncc1"));
  EXPECT_EQ(text(a.rows), (std::vector<std::string>{
                              "PN000001 Nhập hàng 0 350000 = 0+350000=350000 []",
                              "PC000001 Thanh toán 0 -100000 = 0+250000=250000 [PN000001 ]",
                              "THN000001 Trả hàng nhập 0 -20000 = 0+230000=230000 []",
                              "PC000003 Thanh toán 0 -100000 = 0+130000=130000 [ Trả đợt 1]",
                          }));
  EXPECT_EQ(a.rows[0].due + " " + a.rows[0].refId, "2024-03-02 " + shop.p1);
  EXPECT_EQ(a.debt, 130000);
  SupplierLedger b = supplierLedger(db().suppliers.at("ncc2"));
  EXPECT_EQ(text(b.rows), (std::vector<std::string>{
                              " Nợ đầu kỳ 0 40000 = 0+40000=40000 []",
                              "PN000002 Nhập hàng 0 80000 = 0+120000=120000 []",
                          }));
  EXPECT_EQ(b.debt, 120000);
}

TEST_F(ShopReports, DocumentsAddedAfterAReportCountInTheNext) {
  // The first reports build the time orders; what is filed afterwards, or
  // balanced later than it was saved, must still be found.
  ASSERT_EQ(reportPnL(kAll).otherOutTotal, 300000);
  CashEntry e;
  e.branchId = "CN1";
  e.kind = "chi";
  e.method = "cash";
  e.amount = 1000;
  e.category = "Văn phòng phẩm";
  e.business = true;
  e.time = testing::on(2, 9);
  addCash(e);
  EXPECT_EQ(reportPnL(kAll).otherOutTotal, 301000);

  // A draft saved on day 1, balanced today: it counts today, not on day 1.
  StockTake& take = newStockTake("CN1", boss, "");
  addCountLine(take, db().products.at("B"), 119);  // one short: 5,000
  take.time = testing::on(1, 1);
  noteTimed(db().stockTakes, take.id, take.time);
  const Period now = period(vorda::today(), vorda::today());
  ASSERT_EQ(reportPnL(now).stockLoss, 0);
  balanceStockTake(take);
  EXPECT_EQ(reportPnL(now).stockLoss, 5000);
  EXPECT_EQ(reportPnL(kAll).stockLoss, 15000);
}

TEST_F(ShopReports, EmptyPeriodsGiveEmptyLists) {
  // No query means today, and the shop's documents are of 2024.
  const Period today = period(vorda::today(), vorda::today());
  EXPECT_EQ(json::encode(reportEndOfDay(today)),
            R"({"byCategory":{},"cashIn":0,"cashOut":0,"chi":{},"invoices":[],"products":[],"returnTotal":0,)"
            R"("returns":[],"summary":{"count":0,"total":0,"cash":0,"bank":0,"card":0,"debt":0,"discount":0,)"
            R"("vat":0,"company":0,"cashPart":0},"thu":{}})");
  for (const char* group : {"", "hour", "month"}) EXPECT_EQ(json::encode(reportSales(today, group)), "[]");
  EXPECT_EQ(json::encode(reportProducts(today)), "[]");
  EXPECT_EQ(json::encode(reportCustomers(today)), "[]");
  EXPECT_EQ(json::encode(reportStaff(today)), "[]");
  EXPECT_EQ(json::encode(reportSuppliers(today)), "[]");
  EXPECT_EQ(json::encode(reportPnL(today)),
            R"({"cogs":0,"deliveryFee":0,"discount":0,"gross":0,"grossProfit":0,"net":0,"netProfit":0,)"
            R"("otherIn":{},"otherInTotal":0,"otherOut":{},"otherOutTotal":0,"returns":0,"shipCost":0,)"
            R"("stockLoss":0,"vat":0})");
  EXPECT_EQ(json::encode(reportHKD(today, "s2c")),
            R"({"book":"s2c","cogs":0,"goods":0,"other":0,"otherCats":{},"pit":0,"pitGoods":0.5,)"
            R"("pitService":2,"profit":0,"rows":[],"service":0,"ship":0,"total":0,"vat":0,"vatGoods":1,)"
            R"("vatService":5})");
  // The cash book after the shop's days: both books empty, the balances
  // carried to the opening.
  TaxBooks s2e = reportHKD(today, "s2e");
  EXPECT_EQ(json::encode(*s2e.cash) + json::encode(*s2e.bank), "[][]");
  EXPECT_EQ(json::encode(*s2e.open), R"({"bank":1155000,"cash":-770000})");
  // The stock report lists every normal product whatever the period.
  EXPECT_EQ(reportStock(today).size(), 3u);
}

TEST(ReportsOnAnEmptyStore, EveryListIsEmpty) {
  std::lock_guard<StoreLock> g(gLock);
  gStore = std::make_unique<DB>();
  ensure(*gStore);
  const Period q = period("", "");
  EXPECT_EQ(json::encode(reportStock(q)), "[]");
  EXPECT_EQ(json::encode(reportDebts()), R"({"customers":[],"suppliers":[]})");
  TaxBooks s2e = reportHKD(q, "s2e");
  EXPECT_EQ(json::encode(s2e).substr(0, 37), R"({"bank":[],"book":"s2e","cash":[],"go)");
  EXPECT_EQ(json::encode(*s2e.open), "{}");
  EXPECT_EQ(json::encode(reportHKD(q, "s2d").items), "[]");
  gStore.reset();
}

}  // namespace
}  // namespace vorda
