// Numbers in the lines of a document that would give the store a value it
// cannot save (a rate near zero divides a price into an infinite cost), or
// that no unit stands for, are refused with 400 on every document route
// before anything changes; the store still saves. The largest numbers a body
// may hold make amounts the store keeps.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include <mutex>
#include <string>
#include <vector>

#include "sales/fixture.h"
#include "store/persist.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

class LineNumbers : public testing::HttpTest {
 protected:
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    DB& d = db();
    d.branches["CN2"] = Branch{"CN2", "Kho 2", "", ""};
    testing::SalesStore::product("G");
    testing::SalesStore::customer("kh");
    Supplier& s = d.suppliers["ncc"];
    s.id = "ncc";
    s.name = "Nhà cung cấp";
  }
  static std::string storeNow() {
    std::lock_guard<StoreLock> g(gLock);
    return encodeStoreText();
  }
  static std::string saved() {
    std::lock_guard<StoreLock> g(gLock);
    return saveNow().text();
  }
};

// A document route and its body around the lines (key: where they go).
struct Route {
  const char* path;
  const char* head;  // the body before the lines
  const char* key;
};
const Route kLineRoutes[] = {
    {"/api/invoices", R"("branchId":"CN1","customerId":"kh","payCash":0)", "lines"},
    {"/api/orders", R"("branchId":"CN1","customerId":"kh")", "lines"},
    {"/api/returns", R"("branchId":"CN1","customerId":"kh")", "lines"},
    {"/api/repairs", R"("device":"Máy in","customerId":"kh")", "parts"},
    {"/api/purchases", R"("branchId":"CN1","supplierId":"ncc")", "lines"},
    {"/api/preturns", R"("branchId":"CN1","supplierId":"ncc")", "lines"},
    {"/api/porders", R"("branchId":"CN1","supplierId":"ncc")", "lines"},
    {"/api/transfers", R"("fromBranch":"CN1","toBranch":"CN2")", "lines"},
    {"/api/stocktakes", R"("branchId":"CN1","balance":true)", "lines"},
};

std::string bodyOf(const Route& r, const std::string& line) {
  return fmt::format(R"({{{},"{}":[{}]}})", r.head, r.key, line);
}

std::string lineOf(const std::string& qty, const std::string& rate, const std::string& price) {
  return fmt::format(R"({{"productId":"G","qty":{},"rate":{},"price":{},"actual":{}}})", qty, rate, price, qty);
}

std::string tooLarge(const Route& r, const char* field) {
  return fmt::format("Dữ liệu gửi lên không hợp lệ: trường \"{}.{}\": số quá lớn", r.key, field);
}

TEST_F(LineNumbers, RefusedBeforeAnythingChangesOnEveryDocument) {
  struct Case {
    std::string path, body, error;
  };
  std::vector<Case> cases;
  // Positive rates too small or too large, and a price at the body's bound
  // over a rate near zero: its cost per base unit would overflow. Transfers
  // take every line at rate 1 and stock takes count base units: a rate
  // means nothing to them.
  const char* rates[][3] = {{"1", "5e-324", "1000"}, {"1", "1e-310", "1000"},  {"1", "0.0009", "1000"},
                            {"1", "1000001", "1000"}, {"1", "1e-310", "1e15"}, {"1e15", "4.9e-324", "1e15"}};
  for (const Route& r : kLineRoutes) {
    std::string path = r.path;
    if (path == "/api/transfers" || path == "/api/stocktakes") continue;
    for (const auto& [qty, rate, price] : rates)
      cases.push_back({path, bodyOf(r, lineOf(qty, rate, price)), "Quy đổi đơn vị không hợp lệ: Hàng G"});
  }
  // Beyond the body's bound on every route: the reader refuses them.
  for (const Route& r : kLineRoutes) {
    cases.push_back({r.path, bodyOf(r, lineOf("1", "1e300", "1000")), tooLarge(r, "rate")});
    cases.push_back({r.path, bodyOf(r, lineOf("1e16", "1", "1000")), tooLarge(r, "qty")});
    cases.push_back({r.path, bodyOf(r, lineOf("1", "1", "-1.7e308")), tooLarge(r, "price")});
  }

  const std::string before = storeNow();
  for (const Case& c : cases) {
    auto res = post(c.path, c.body);
    EXPECT_EQ(errorOf(res), c.error) << c.path << " " << c.body;
    EXPECT_EQ(storeNow(), before) << c.path << " " << c.body;
  }
  EXPECT_EQ(saved(), "");
  // The shop goes on: its lists answer and a sale goes through.
  EXPECT_EQ(get("/api/products")->status, 200);
  EXPECT_EQ(get("/api/purchases")->status, 200);
  auto sold = post("/api/invoices", R"({"branchId":"CN1","payCash":1000,"lines":[)" + lineOf("1", "0", "1000") + "]}");
  EXPECT_EQ(sold->status, 200) << sold->body;
}

// The lines of a document reply: "lines", or a repair's "parts".
struct DocLines {
  std::vector<Line> lines;
  std::vector<Line> parts;
};
JSON_FIELDS(DocLines, JF(lines), JF(parts))

TEST_F(LineNumbers, ARateOfZeroOrBelowIsTheBaseUnitOnEveryDocument) {
  // What 2 units of G on each document do to its stock at CN1: a line whose
  // rate is 0 or below is in the base unit, so 2 base units.
  const std::pair<const char*, double> moves[] = {
      {"/api/invoices", -2}, {"/api/orders", 0}, {"/api/returns", 2},   {"/api/repairs", 0},
      {"/api/purchases", 2}, {"/api/preturns", -2}, {"/api/porders", 0}, {"/api/transfers", -2},
  };
  auto stock = [] {
    std::lock_guard<StoreLock> g(gLock);
    return cdb().products.at("G").stock.get().at("CN1");
  };
  for (const char* rate : {"0", "-2", "-1e-310"}) {
    for (const auto& [path, delta] : moves) {
      const Route& r = *std::find_if(std::begin(kLineRoutes), std::end(kLineRoutes),
                                     [&](const Route& x) { return std::string(x.path) == path; });
      const double before = stock();
      auto res = post(path, bodyOf(r, lineOf("2", rate, "1000")));
      ASSERT_TRUE(res && res->status == 200) << path << " rate " << rate << ": " << (res ? res->body : "no reply");
      DocLines doc;
      json::decode(res->body, doc);
      const std::vector<Line>& lines = doc.lines.empty() ? doc.parts : doc.lines;
      ASSERT_EQ(lines.size(), 1u) << path;
      EXPECT_EQ(lines[0].rate, 1) << path << " rate " << rate;
      EXPECT_EQ(stock() - before, delta) << path << " rate " << rate;
    }
  }
  // A positive rate the store can count is kept as sent.
  auto boxes = post("/api/invoices", bodyOf(kLineRoutes[0], lineOf("1", "12", "1000")));
  DocLines doc;
  json::decode(boxes->body, doc);
  ASSERT_EQ(doc.lines.size(), 1u);
  EXPECT_EQ(doc.lines[0].rate, 12);
  EXPECT_EQ(saved(), "");
}

TEST_F(LineNumbers, TheLargestNumbersABodyHoldsMakeAmountsTheStoreKeeps) {
  // A unit of a thousandth bought at the largest price: a cost of 10^18 per
  // base unit on 10^12 units, moved, counted and reported.
  auto bought = post("/api/purchases", bodyOf(kLineRoutes[4], lineOf("1e15", "0.001", "1e15")));
  ASSERT_EQ(bought->status, 200) << bought->body;
  auto p = as<Purchase>(bought);
  EXPECT_EQ(p.lines.get()[0].cost, 1e18);
  EXPECT_EQ(p.total, 1e30);
  auto moved = post("/api/transfers", bodyOf(kLineRoutes[7], lineOf("1e12", "1", "0")));
  ASSERT_EQ(moved->status, 200) << moved->body;
  EXPECT_GT(as<Transfer>(moved).total, 1e29);
  auto counted = post("/api/stocktakes", bodyOf(kLineRoutes[8], lineOf("0", "1", "0")));
  ASSERT_EQ(counted->status, 200) << counted->body;
  EXPECT_LT(as<StockTake>(counted).valueDiff, -9e19);  // the 100 left at about 10^18 each
  for (const char* path : {"/api/products", "/api/dashboard", "/api/reminders", "/api/report/stock", "/api/report/pnl",
                           "/api/purchases", "/api/transfers", "/api/stocktakes"})
    EXPECT_EQ(get(path)->status, 200) << path;
  EXPECT_EQ(saved(), "");
}

}  // namespace
}  // namespace vorda
