// The serial and batch lists through the API: filters, the search text,
// the names added, the order, the serial cap and the days to expiry.
#include <mutex>

#include "stock/lists.h"
#include "store/helpers.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

// Seeds a shop of five serials and reads the list routes back over HTTP. The serials differ in
// age, branch, status and product, so a filter or a sort that goes wrong changes the list of ids a
// case expects.
class StockLists : public testing::HttpTest {
 protected:
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    DB& d = db();
    goods("P", "Điện thoại Sao Mai");
    goods("PA", "Sao Mai (tên khác)").type = "alias";
    d.products.at("PA").baseId = "P";
    goods("Q", "Tai nghe");
    Customer& c = d.customers["c1"];
    c.id = "c1";
    c.name = "Nguyễn Văn Bình";
    c.phone = "0912345678";
    serial("s1", "P", "CN1", "in", 3);
    Serial& sold = serial("s2", "P", "CN1", "sold", 2);
    sold.customerId = "c1";
    sold.invoiceCode = "HD000009";
    serial("s3", "P", "CN2", "in", 1);
    serial("s4", "Q", "CN1", "in", 4);
    // Neither the product "gone" nor the customer "khong-co" is in the store, so s5 stands for a
    // serial whose records have vanished. It must still be listed, with blank names.
    serial("s5", "gone", "CN1", "in", 5).customerId = "khong-co";
  }
  // Writes straight into the store, so the caller must hold gLock. The reference is to the stored
  // product, which is how SetUp turns PA into an alias afterwards.
  static Product& goods(const std::string& id, const std::string& name) {
    Product& p = db().products[id];
    p.id = id;
    p.code = "SP-" + id;
    p.name = name;
    p.type = "normal";
    p.active = true;
    return p;
  }
  // A larger daysAgo means an older serial: s3 at 1 is the newest and s5 at 5 the oldest.
  // Fractions are allowed, which lets a test place serials seconds apart. The caller must hold
  // gLock.
  static Serial& serial(const std::string& id, const std::string& product, const std::string& branch,
                        const std::string& status, double daysAgo) {
    Serial& s = db().serials[id];
    s.id = id;
    s.productId = product;
    s.branchId = branch;
    s.serial = "IMEI-" + id;
    s.status = status;
    s.created = Time::now().addSeconds(-daysAgo * 86400);
    return s;
  }
  // Keeps the ids in the order of the reply, so comparing the result checks the sorting as well as
  // the filter.
  template <class Row>
  std::vector<std::string> idsOf(const std::string& path) {
    std::vector<std::string> out;
    for (const Row& r : as<std::vector<Row>>(get(path))) out.push_back(r.id);
    return out;
  }
};

TEST_F(StockLists, SerialFiltersAndSearch) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* query;
    Ids want;
  };
  const std::vector<Case> cases = {
      {"", {"s3", "s2", "s1", "s4", "s5"}},  // newest first
      {"?product=PA", {"s3", "s2", "s1"}},   // an alias lists its base's serials
      {"?product=P&status=sold", {"s2"}},
      {"?status=Sold", {}},                  // statuses compared exactly
      {"?branch=CN2", {"s3"}},
      {"?product=khong-co", {}},
      {"?q=nguyen%20van%20binh", {"s2"}},    // the customer's name without accents
      {"?q=0912", {"s2"}},
      {"?q=hd000009", {"s2"}},
      {"?q=SAO%20MAI&branch=CN1", {"s2", "s1"}},
      {"?q=sp-q", {"s4"}},
      {"?q=imei-s5", {"s5"}},
  };
  for (const Case& c : cases) {
    // Names the query in a failure message, since the cases share one expectation.
    SCOPED_TRACE(c.query);
    EXPECT_EQ(idsOf<SerialRow>(std::string("/api/serials") + c.query), c.want);
  }
  auto rows = as<std::vector<SerialRow>>(get("/api/serials?q=0912"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].serial, "IMEI-s2");
  EXPECT_EQ(rows[0].productName, "Điện thoại Sao Mai");
  EXPECT_EQ(rows[0].productCode, "SP-P");
  EXPECT_EQ(rows[0].customerName, "Nguyễn Văn Bình");
  EXPECT_EQ(rows[0].customerPhone, "0912345678");
  auto gone = as<std::vector<SerialRow>>(get("/api/serials?q=imei-s5"));
  ASSERT_EQ(gone.size(), 1u);
  // The four fields joined are empty only if each one is, so this one comparison covers the
  // missing product and the missing customer.
  EXPECT_EQ(gone[0].productName + gone[0].productCode + gone[0].customerName + gone[0].customerPhone, "");
  // Any logged-in user may look.
  std::string staff = srv.addUser("nv", "mat-khau-1", "staff", {});
  EXPECT_EQ(get("/api/serials", srv.login("nv", "mat-khau-1"))->status, 200);
}

TEST_F(StockLists, SerialListKeepsTheNewestThousand) {
  {
    std::lock_guard<StoreLock> g(gLock);
    // A second apart, all newer than s4 of the same product.
    for (int i = 0; i < 1005; ++i) serial("n" + std::to_string(i), "Q", "CN1", "in", (1005 - i) / 86400.0);
  }
  // Product Q now has 1006 serials, the 1005 added and s4. The lock went with the block above, so
  // a handler that needs it can answer this request.
  auto rows = as<std::vector<SerialRow>>(get("/api/serials?product=Q"));
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.front().id, "n1004");
  // n1004 is one second old and n0 is 1005 seconds old. The newest thousand run from n1004 down to
  // n5, which leaves out n0 to n4 and the four-day-old s4.
  EXPECT_EQ(rows.back().id, "n5");
}

TEST_F(StockLists, BatchDaysToExpiry) {
  const Time now = Time::now();
  {
    std::lock_guard<StoreLock> g(gLock);
    auto& b = db().batches;
    // The fields are id, product, branch, lot code, expiry and quantity. Each batch covers one
    // case of the day count, and "empty" holds nothing.
    b["yesterday"] = Batch{"yesterday", "P", "CN1", "L1", addDays(now, -1), 1};
    b["today"] = Batch{"today", "P", "CN1", "L2", addDays(now, 0), 2};
    b["month"] = Batch{"month", "P", "CN2", "L3", addDays(now, 30), 3};
    b["later"] = Batch{"later", "Q", "CN1", "L4", addDays(now, 31), 4};
    b["undated"] = Batch{"undated", "P", "CN1", "KHÔNG LÔ", "", 5};
    b["empty"] = Batch{"empty", "P", "CN1", "L5", addDays(now, -9), 0};
    b["gone"] = Batch{"gone", "gone", "CN1", "L6", "sắp hết", 0.5};
  }
  auto rows = as<std::vector<BatchRow>>(get("/api/batches"));
  std::map<std::string, int64_t> days;
  std::vector<int64_t> order;
  for (const BatchRow& r : rows) {
    days[r.id] = r.days;
    order.push_back(r.days);
  }
  // Seven batches were stored and six are expected. Comparing the whole map also proves that
  // "empty", with quantity 0, is left out even though its expiry is the oldest.
  EXPECT_EQ(days, (std::map<std::string, int64_t>{{"yesterday", -1},
                                                  {"today", 0},
                                                  {"gone", 0},  // an expiry that is no date
                                                  {"month", 30},
                                                  {"later", 31},
                                                  {"undated", 99999}}));
  // Only the days are checked for order, because "today" and "gone" both count 0 and either may
  // come first.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().id, "undated");
  EXPECT_EQ(rows.front().id, "yesterday");
  EXPECT_EQ(rows.front().productName, "Điện thoại Sao Mai");
  EXPECT_EQ(rows.front().productCode, "SP-P");
  EXPECT_EQ(rows.front().code, "L1");
  EXPECT_EQ(rows.front().qty, 1);

  // The alias PA resolves to P and both filters apply together: "month" drops out as it lies in
  // CN2, and the undated batch stays last.
  EXPECT_EQ(idsOf<BatchRow>("/api/batches?product=PA&branch=CN1"),
            (std::vector<std::string>{"yesterday", "today", "undated"}));
  EXPECT_EQ(idsOf<BatchRow>("/api/batches?branch=CN2"), (std::vector<std::string>{"month"}));
  EXPECT_EQ(idsOf<BatchRow>("/api/batches?product=Q"), (std::vector<std::string>{"later"}));
  EXPECT_EQ(get("/api/batches?product=khong-co")->body, "[]\n");
}

}  // namespace
}  // namespace vorda
