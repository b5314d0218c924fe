// A sale posted exactly as the POS posts it, and read back through the
// document list.
#include <thread>

#include "fixture.h"
#include "http.h"
#include "sales/invoice.h"
#include "store/helpers.h"

namespace vorda {
namespace {

class InvoiceRoute : public testing::SalesHttp {
 protected:
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    for (auto [id, vat] : {std::pair{"ca-phe", 0.0}, std::pair{"may-xay", 10.0}}) {
      Product& p = db().products[id];
      p.id = id;
      p.code = id == std::string("ca-phe") ? "CF01" : "MX01";
      p.name = id == std::string("ca-phe") ? "Cà phê hạt" : "Máy xay";
      p.type = "normal";
      p.unit = "Gói";
      p.vatRate = vat;
      p.cost = 20000;
      p.stock = std::map<std::string, double>{{"CN1", 50}};
    }
    Customer& c = db().customers["lan"];
    c.id = "lan";
    c.code = "KH000001";
    c.name = "Chị Lan";
    c.creditLimit = 100000;
    DeliveryPartner& dp = db().deliveryPartners["gh"];
    dp.id = "gh";
    dp.name = "Giao Nhanh";
  }

  // The body the POS builds: every line field it sends, every request field.
  static std::string body(const std::string& customerId, double payCash, double payBank, bool force,
                          const std::string& delivery = "null") {
    return R"({"branchId":"CN1","customerId":")" + customerId + R"(","lines":[
      {"productId":"ca-phe","name":"Cà phê hạt","unit":"Gói","rate":1,"qty":2,"price":45000,"listPrice":50000,
       "discount":5000,"vat":false,"vatRate":0,"serials":[],"note":"xay mịn","gift":false},
      {"productId":"may-xay","name":"Máy xay","unit":"Gói","rate":1,"qty":1,"price":100000,"listPrice":100000,
       "discount":0,"vat":true,"vatRate":10,"serials":[],"note":"","gift":false}],
      "discount":0,"pointsUsed":0,"payCash":)" + fmtNum(payCash) + R"(,"payBank":)" + fmtNum(payBank) +
           R"(,"payCard":0,"dueDate":"","orderId":"","note":"khách quen","promoNote":"","force":)" +
           (force ? "true" : "false") + R"(,"delivery":)" + delivery +
           R"(,"voucherCode":"","repairId":"","qrCode":""})";
  }
  static std::string fmtNum(double x) { return json::encode(x); }
  // The store as text, the sessions aside (a login adds one).
  static std::string storeText() {
    std::lock_guard<StoreLock> g(gLock);
    DB copy = db();
    copy.sessions.setNull();
    return json::encode(copy);
  }
};

TEST_F(InvoiceRoute, PostedAsThePOSPostsItAndReadBack) {
  auto inv = as<Invoice>(post("/api/invoices", body("", 100000, 110000, false)));
  EXPECT_EQ(inv.code, "HD000001");
  EXPECT_EQ(inv.subtotal, 190000);
  EXPECT_EQ(inv.vatTotal, 10000);
  EXPECT_EQ(inv.total, 200000);
  EXPECT_EQ(inv.companyTotal, 110000);
  EXPECT_EQ(inv.cashTotal, 90000);
  EXPECT_EQ(inv.paid, 200000);
  EXPECT_EQ(inv.change, 10000);
  EXPECT_EQ(inv.payCash, 100000);
  EXPECT_EQ(inv.userName, "Quản trị");
  EXPECT_EQ(inv.status, "done");
  ASSERT_EQ(inv.lines.size(), 2u);
  EXPECT_EQ(inv.lines.get()[0].code, "CF01");
  EXPECT_EQ(inv.lines.get()[0].cost, 20000);

  auto byCode = as<Invoice>(get("/api/invoices/HD000001"));
  EXPECT_EQ(byCode.id, inv.id);
  EXPECT_EQ(as<Invoice>(get("/api/invoices/" + inv.id)).code, "HD000001");
  EXPECT_EQ(errorOf(get("/api/invoices/hd000001")), "Không tìm thấy chứng từ");

  std::string shipped = R"({"partnerId":"gh","partner":"tên gõ tay","receiver":"Chị Hoa","phone":"0909",
                             "address":"5 Hàng Bè","fee":20000,"shipCost":15000,"code":"GH123"})";
  auto cod = as<Invoice>(post("/api/invoices", body("", 0, 0, false, shipped)));
  ASSERT_TRUE(cod.delivery.has_value());
  EXPECT_EQ(cod.delivery->partner, "Giao Nhanh");
  EXPECT_EQ(cod.delivery->status, "shipping");
  EXPECT_EQ(cod.deliveryFee, 20000);
  EXPECT_EQ(cod.remainCash, 110000);

  auto list = as<std::vector<Invoice>>(get("/api/invoices?q=giao%20nhanh"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code, cod.code);
  EXPECT_EQ(as<std::vector<Invoice>>(get("/api/invoices?q=khach%20quen")).size(), 2u);
  EXPECT_EQ(as<std::vector<Invoice>>(get("/api/invoices?status=cancelled")).size(), 0u);
}

TEST_F(InvoiceRoute, CreditLimitAskedThenForced) {
  auto refused = post("/api/invoices", body("lan", 50000, 0, false));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body,
            "{\"code\":\"VUOT_HAN_MUC\",\"error\":\"Khách Chị Lan sẽ nợ 150.000, vượt hạn mức 100.000\"}\n");
  auto sold = as<Invoice>(post("/api/invoices", body("lan", 50000, 0, true)));
  EXPECT_EQ(sold.code, "HD000001");
  EXPECT_EQ(sold.remainCompany, 110000);
  EXPECT_EQ(sold.remainCash, 40000);
  EXPECT_EQ(sold.customerName, "Chị Lan");
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().products["ca-phe"].stock.get().at("CN1"), 48);
  EXPECT_EQ(db().lastPrices.at("lan|ca-phe|Gói"), 45000);
}

// Credit days a store may still hold from before they were bounded (or from
// a restored backup) give a due date at the calendar's end, never one
// before the year 1.
TEST_F(InvoiceRoute, DueDatesStayWithinTheCalendar) {
  struct Case {
    int64_t customerDays, shopDays;
    std::string due;
  } cases[] = {
      {3000000000, 0, "9999-12-31"},
      {0, 3000000000, "9999-12-31"},
      {10, 3000000000, addDays(Time::now(), 10)},
  };
  for (const Case& cs : cases) {
    {
      std::lock_guard<StoreLock> g(gLock);
      db().customers["lan"].creditDays = cs.customerDays;
      db().customers["lan"].creditLimit = 0;
      db().settings.defaultCredit = cs.shopDays;
    }
    auto sold = as<Invoice>(post("/api/invoices", body("lan", 0, 0, true)));
    EXPECT_EQ(sold.dueDate, cs.due) << cs.customerDays << " " << cs.shopDays;
  }
}

// The POS sends a checkout again, with its attempt key, when the reply of
// the first never came: it gets the first reply, and the store stays as the
// first left it. Two copies at once make one sale too.
TEST_F(InvoiceRoute, ARetriedCheckoutIsAnsweredWithTheSaleItMade) {
  const auto withKey = [](const std::string& key) {
    std::string b = body("", 200000, 0, false);
    b.pop_back();
    return b + R"(,"attemptKey":")" + key + R"("})";
  };
  auto first = post("/api/invoices", withKey("a1b2c3"));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  const std::string sold = storeText();
  auto again = post("/api/invoices", withKey("a1b2c3"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, first->body);
  EXPECT_EQ(storeText(), sold);

  std::string replies[2];
  std::thread twins[2];
  for (int i = 0; i < 2; ++i) {
    twins[i] = std::thread([&, i] {
      auto client = srv.client();
      auto r = client.Post("/api/invoices", testing::tokenHeader(token), withKey("d4e5f6"), "application/json");
      replies[i] = r && r->status == 200 ? r->body : "failed";
    });
  }
  for (auto& t : twins) t.join();
  EXPECT_EQ(replies[0], replies[1]);
  EXPECT_NE(replies[0], first->body);
  EXPECT_EQ(as<std::vector<Invoice>>(get("/api/invoices")).size(), 2u);
}

TEST_F(InvoiceRoute, PointRatesThatWouldBreakTheStoreNeverReachIt) {
  auto settingsWith = [](double pointEvery) {
    std::lock_guard<StoreLock> g(gLock);
    Settings s = db().settings;
    s.pointsEnabled = true;
    s.pointEvery = pointEvery;
    return json::encode(s);
  };
  auto pointsOfLan = [] {
    std::lock_guard<StoreLock> g(gLock);
    return db().customers["lan"].points;
  };

  // A point step of 5e-324 would make the next sale's points infinite.
  std::string before = storeText();
  EXPECT_EQ(errorOf(put("/api/settings", settingsWith(5e-324))),
            "Số tiền cho 1 điểm phải là 0 (không tích điểm) hoặc từ 1 đồng trở lên");
  EXPECT_EQ(storeText(), before);

  ASSERT_EQ(put("/api/settings", settingsWith(0))->status, 200);
  auto sold = as<Invoice>(post("/api/invoices", body("lan", 200000, 0, false)));
  EXPECT_EQ(sold.total, 200000);
  EXPECT_EQ(sold.pointsEarned, 0);
  EXPECT_EQ(sold.tierName, "");
  EXPECT_EQ(pointsOfLan(), 0);

  ASSERT_EQ(put("/api/settings", settingsWith(100000))->status, 200);
  EXPECT_EQ(as<Invoice>(post("/api/invoices", body("lan", 200000, 0, false))).pointsEarned, 2);
  EXPECT_EQ(pointsOfLan(), 2);

  // A multiplier no screen would send, as a store file written elsewhere may
  // hold it: the sale's points overflow and the sale is refused whole.
  {
    std::lock_guard<StoreLock> g(gLock);
    db().settings.pointEvery = 1;
    db().settings.tiers = {Tier{"Vô cực", 0, 0, 1e306}};
  }
  before = storeText();
  EXPECT_EQ(errorOf(post("/api/invoices", body("lan", 200000, 0, false))), "Số tiền không hợp lệ");
  EXPECT_EQ(storeText(), before);
  EXPECT_EQ(as<std::vector<Invoice>>(get("/api/invoices")).size(), 2u);
  auto customers = get("/api/customers");
  ASSERT_TRUE(customers);
  EXPECT_EQ(customers->status, 200);
  EXPECT_EQ(pointsOfLan(), 2);
}

// An order whose goods came to less than its cash deposit: the rest goes
// back to the customer out of the drawer, through the cash book.
TEST_F(InvoiceRoute, CashDepositAboveTheSaleIsHandedBackThroughTheCashBook) {
  {
    std::lock_guard<StoreLock> g(gLock);
    testing::depositOrder("dh1", "DH000001", "lan", 200000);
  }
  auto inv = as<Invoice>(post("/api/invoices", R"({"branchId":"CN1","customerId":"lan","orderId":"dh1",
      "lines":[{"productId":"ca-phe","qty":3,"price":50000,"rate":1}],"payCash":0,"payBank":0,"payCard":0})"));
  EXPECT_EQ(inv.total, 150000);
  EXPECT_EQ(inv.deposit, 200000);
  EXPECT_EQ(inv.change, 50000);
  EXPECT_EQ(inv.paid, 150000);
  EXPECT_EQ(inv.remainCash, 0);

  auto book = as<testing::CashListReply>(get("/api/cash?method=cash"));
  std::vector<const CashEntry*> ofInvoice;
  for (const CashEntry& e : book.rows)
    if (e.refCode == inv.code) ofInvoice.push_back(&e);
  ASSERT_EQ(ofInvoice.size(), 1u);
  const CashEntry& payback = *ofInvoice[0];
  EXPECT_EQ(payback.kind, "chi");
  EXPECT_EQ(payback.amount, 50000);
  EXPECT_EQ(payback.category, "Trả lại tiền cọc thừa");
  EXPECT_TRUE(payback.auto_);
  EXPECT_EQ(payback.partnerName, "Chị Lan");
  // The drawer took 200,000 with the order and gave 50,000 back: it holds
  // the sale.
  EXPECT_EQ(book.thu, 200000);
  EXPECT_EQ(book.chi, 50000);
  EXPECT_EQ(book.close, 150000);
  // It belongs to the invoice: the cash book does not cancel it by hand.
  EXPECT_EQ(errorOf(post("/api/cash/" + payback.id + "/cancel", "{}")),
            "Phiếu tự động từ " + inv.code + ". Hãy hủy giao dịch gốc.");
}

TEST_F(InvoiceRoute, NeedsPosAndItsRightsToSell) {
  srv.addUser("kho", "1234", "staff", {"stock"});
  auto denied = post("/api/invoices", body("", 200000, 0, false), srv.login("kho", "1234"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 403);
  srv.addUser("tn", "1234", "staff", {"pos"});
  std::string tn = srv.login("tn", "1234");
  EXPECT_EQ(errorOf(post("/api/invoices", body("lan", 0, 0, true), tn)), "Bạn không có quyền bán ghi nợ");
  EXPECT_EQ(errorOf(post("/api/invoices", R"({"lines":[{"productId":"ca-phe","qty":1}],"payCash":"nhiều"})", tn))
                .rfind("Dữ liệu gửi lên không hợp lệ", 0),
            0u);
  EXPECT_EQ(as<Invoice>(post("/api/invoices", body("", 200000, 0, false), tn)).code, "HD000001");
  auto reader = get("/api/invoices", tn);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->status, 200);
}

}  // namespace
}  // namespace vorda
