// The profit report of a shop that has just entered its catalogue with its
// stock (the built server, as the back office calls it): the opening stock
// an import or a new product brings in is no surplus, while a real count's
// shortage is still a loss.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "process/proc_util.h"
#include "reports/named.h"

namespace vorda::proc {
namespace {

struct Id {
  std::string id;
};
JSON_FIELDS(Id, JF(id))

struct Imported {
  int64_t added = 0;
};
JSON_FIELDS(Imported, JF(added))

struct Take {
  std::string note, status;
  double valueDiff = 0;
};
JSON_FIELDS(Take, JF(note), JF(status), JF(valueDiff))

class OpeningStock : public ProcessTest {
 protected:
  void SetUp() override {
    served = startServing({"-server"});
    token = adminToken(served.port);
    ASSERT_FALSE(token.empty()) << served.proc->describe();
  }
  httplib::Result call(const char* method, const std::string& path, const std::string& body = "",
                       const std::string& type = "application/json") {
    httplib::Client c("127.0.0.1", served.port);
    c.set_read_timeout(60, 0);
    httplib::Headers h = {{"X-Token", token}};
    if (std::string(method) == "GET") return c.Get(path.c_str(), h);
    return c.Post(path.c_str(), h, body, type.c_str());
  }
  template <class T>
  T ok(const httplib::Result& res) {
    T v{};
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no reply");
    if (res && res->status == 200) json::decode(res->body, v);
    return v;
  }
  Served served;
  std::string token;
};

TEST_F(OpeningStock, EnteredStockIsNoProfitACountedShortageIsALoss) {
  // Thirty products with their cost and stock, as a shop starts.
  std::string file = "Mã hàng,Tên hàng,Giá vốn,Giá bán,Tồn kho\n";
  double opening = 0;
  for (int i = 1; i <= 30; ++i) {
    file += fmt::format("SP{:03d},Hàng {},{},{},{}\n", i, i, 10000 + 1000 * i, 20000 + 1000 * i, 40 + i);
    opening += (10000 + 1000 * i) * (40 + i);
  }
  EXPECT_EQ(ok<Imported>(call("POST", "/api/import/products", file, "text/csv")).added, 30);
  // A product made with its opening stock.
  const std::string made = ok<Id>(call("POST", "/api/products",
                                       R"({"name":"Cà phê","code":"CF","price":50000,"cost":30000,"openStock":10})"))
                               .id;
  // A sale: 2 × 50.000 at a cost of 30.000, gross profit 40.000.
  ASSERT_EQ(call("POST", "/api/invoices",
                 R"({"lines":[{"productId":")" + made + R"(","qty":2,"price":50000}],"payCash":100000})")
                ->status,
            200);
  // A count finds 3 of Cà phê missing: a loss of 90.000.
  auto counted = call("POST", "/api/stocktakes",
                      R"({"note":"Kiểm cuối ngày","balance":true,"lines":[{"productId":")" + made + R"(","actual":5}]})");
  ASSERT_TRUE(counted && counted->status == 200) << (counted ? counted->body : "no reply");

  ProfitAndLoss p = ok<ProfitAndLoss>(call("GET", "/api/report/pnl"));
  EXPECT_EQ(p.grossProfit, 40000);
  EXPECT_EQ(p.stockLoss, 90000);
  EXPECT_EQ(p.netProfit, -50000);

  // The takes and what they moved stay as they were booked.
  std::map<std::string, Take> takes;
  for (const Take& t : ok<std::vector<Take>>(call("GET", "/api/stocktakes"))) takes[t.note] = t;
  ASSERT_EQ(takes.size(), 3u);
  EXPECT_EQ(takes["Nhập tồn kho từ file"].status, "balanced");
  EXPECT_EQ(takes["Nhập tồn kho từ file"].valueDiff, opening);
  EXPECT_EQ(takes["Tồn đầu khi tạo hàng"].valueDiff, 300000);
  EXPECT_EQ(takes["Kiểm cuối ngày"].valueDiff, -90000);
}

}  // namespace
}  // namespace vorda::proc
