// The public web-shop API over HTTP: the key, the CORS headers and the
// pre-flight, the catalogue view, orders placed as ordinary orders with
// their delivery, and the refusals.
#include "integrations/public.h"

#include <gtest/gtest.h>

#include "sales/fixture.h"
#include "store/fmtv.h"
#include "store/helpers.h"
#include "store/persist.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::tokenHeader;

class PublicApi : public testing::HttpTest {
 protected:
  std::string key;

  PublicApi() {
    TEST_forgetWebOrders();
    std::lock_guard<StoreLock> g(gLock);
    key = db().settings.publicApiKey;
    db().branches["CN0"] = Branch{"CN0", "Kho tổng", "", ""};  // the smallest identifier
    db().categories["c1"] = Category{"c1", "Áo Thun", ""};
    db().categories["c2"] = Category{"c2", "Quần", ""};
    product("p1", "AT-02", "Áo thun trắng", "c1", 150000, {{"CN1", 4}, {"CN0", 1.5}});
    product("p2", "AT-01", "Áo thun đen", "c1", 120000, {{"CN1", 10}});
    product("p3", "Q-01", "Quần jean", "c2", 300000, {{"CN1", 2}});
    product("sv", "DV-01", "Dịch vụ giao hàng", "", 20000, {}).type = "service";
    product("off", "AT-99", "Áo ngừng bán", "c1", 100000, {{"CN1", 3}}).active = false;
    // Two shirts and a pair of jeans make one set: the jeans allow two.
    Product& set = product("cb", "COMBO-1", "Bộ áo quần", "", 400000, {});
    set.type = "combo";
    set.combo = std::vector<ComboItem>{{"p2", 2}, {"p3", 1}};
  }

  static Product& product(const std::string& id, const std::string& code, const std::string& name,
                          const std::string& cat, double price, std::map<std::string, double> stock) {
    Product& p = db().products[id];
    p.id = id;
    p.code = code;
    p.name = name;
    p.categoryId = cat;
    p.type = "normal";
    p.unit = "Cái";
    p.price = price;
    p.stock = std::move(stock);
    p.active = true;
    p.created = *Time::parse("2025-03-01T08:30:15.25+07:00");
    return p;
  }

  httplib::Result pubGet(const std::string& path, const httplib::Headers& h) { return c.Get(path.c_str(), h); }
  httplib::Result pubGet(const std::string& path) { return pubGet(path, {{"X-Api-Key", key}}); }
  httplib::Result order(const std::string& body) {
    return c.Post("/api/public/orders", {{"X-Api-Key", key}}, body, "application/json");
  }

  static std::string storeText() {
    std::lock_guard<StoreLock> g(gLock);
    DB copy = db();
    copy.sessions.setNull();
    return json::encode(copy);
  }
};

void expectCors(const httplib::Result& res) {
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type, X-Api-Key");
}

TEST_F(PublicApi, TheKeyComesFromTheHeaderElseTheQuery) {
  struct Case {
    std::string name;
    httplib::Headers headers;
    std::string query;
    int status;
  };
  const Case cases[] = {
      {"the header", {{"X-Api-Key", key}}, "", 200},
      {"the query without a header", {}, "?key=" + key, 200},
      {"a wrong header beats the right query", {{"X-Api-Key", key + "x"}}, "?key=" + key, 401},
      {"a wrong query", {}, "?key=" + key.substr(1), 401},
      {"no key at all", {}, "", 401},
      {"an empty key", {{"X-Api-Key", ""}}, "?key=", 401},
      {"a session token is no key", tokenHeader(token), "", 401},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto res = pubGet("/api/public/categories" + cs.query, cs.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, cs.status);
    expectCors(res);
    if (cs.status == 401) {
      EXPECT_EQ(res->body, "{\"error\":\"Sai API key\"}\n");
    }
  }
  // With the key cleared in the settings nothing passes, not even an empty key.
  {
    std::lock_guard<StoreLock> g(gLock);
    db().settings.publicApiKey.clear();
  }
  for (const httplib::Headers& h : {httplib::Headers{{"X-Api-Key", key}}, httplib::Headers{{"X-Api-Key", ""}}}) {
    auto res = pubGet("/api/public/products", h);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->body, "{\"error\":\"Sai API key\"}\n");
  }
  EXPECT_EQ(order("{}")->status, 401);
}

TEST_F(PublicApi, PreflightNeedsNoKey) {
  for (const char* path : {"/api/public/", "/api/public/products", "/api/public/orders", "/api/public/orders/DH1",
                           "/api/public/anything/below"}) {
    auto res = c.Options(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body, "") << path;
    expectCors(res);
  }
  // Paths that no public route has are the page server's.
  EXPECT_EQ(pubGet("/api/public/nothing")->status, 404);
}

TEST_F(PublicApi, ProductViewKeysOrderAndFilters) {
  auto res = pubGet("/api/public/products?q=AT-01");
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body,
            "[{\"code\":\"AT-01\",\"barcode\":\"\",\"name\":\"Áo thun đen\",\"attrs\":\"\",\"groupCode\":\"\","
            "\"price\":120000,\"unit\":\"Cái\",\"stock\":10,\"category\":\"Áo Thun\",\"brand\":\"\",\"image\":\"\","
            "\"description\":\"\",\"warrantyMonths\":0,\"updated\":\"2025-03-01T08:30:15+07:00\"}]\n");

  auto codes = [&](const std::string& query) {
    std::vector<PublicProduct> list = as<std::vector<PublicProduct>>(pubGet("/api/public/products" + query));
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.code + "=" + fmtV(p.stock));
    return out;
  };
  // Services and inactive goods never show; byte order of codes; the whole
  // shop's stock; a combo's from its parts.
  EXPECT_EQ(codes(""), (std::vector<std::string>{"AT-01=10", "AT-02=5.5", "COMBO-1=2", "Q-01=2"}));
  EXPECT_EQ(codes("?category=%C3%A1o%20THUN"), (std::vector<std::string>{"AT-01=10", "AT-02=5.5"}));
  EXPECT_EQ(codes("?category=Kh%C3%B4ng%20c%C3%B3"), std::vector<std::string>{});
  EXPECT_EQ(codes("?q=ao%20thun%20trang"), std::vector<std::string>{"AT-02=5.5"});
  EXPECT_EQ(codes("?q=jean&category=qu%E1%BA%A6n"), std::vector<std::string>{"Q-01=2"});
  EXPECT_EQ(pubGet("/api/public/products?q=zzz")->body, "[]\n");

  {
    std::lock_guard<StoreLock> g(gLock);
    db().categories["c3"] = Category{"c3", "Quần", ""};
    db().categories["c4"] = Category{"c4", "Giày", ""};
  }
  EXPECT_EQ(pubGet("/api/public/categories")->body, "[\"Giày\",\"Quần\",\"Quần\",\"Áo Thun\"]\n");
}

struct OrderRow {
  std::string id;
  std::string code;
};
JSON_FIELDS(OrderRow, JF(id), JF(code))

TEST_F(PublicApi, AnOrderIsAnOrdinaryOrderWithItsDelivery) {
  const std::string body = R"({"customer":{"NAME":" Chị Hoa ","phone":" 0901234567 ","Address":"12 Lê Lợi, Q1",
    "email":"hoa@example.com"},"lines":[{"code":" at-02 ","qty":2,"price":0},{"code":"Q-01","qty":1,"price":250000}],
    "note":"Giao giờ hành chính","shipFee":30000,"deposit":50000,"source":"","externalId":"W123"})";
  auto res = order(body);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, "{\"code\":\"DH000001\",\"status\":\"new\",\"total\":600000}\n");
  expectCors(res);

  std::string orderId, customerId;
  {
    std::lock_guard<StoreLock> g(gLock);
    ASSERT_EQ(db().orders.size(), 1u);
    const Order& o = db().orders.begin()->second;
    orderId = o.id;
    customerId = o.customerId;
    EXPECT_EQ(o.branchId, "CN0");
    EXPECT_EQ(o.userId, "website");
    EXPECT_EQ(o.userName, "Website");
    EXPECT_EQ(o.deposit, 0);  // sent and ignored
    EXPECT_EQ(o.note, "[Website] W123 Giao giờ hành chính");
    ASSERT_EQ(o.lines.size(), 2u);
    EXPECT_EQ(o.lines.get()[0].productId, "p1");
    EXPECT_EQ(o.lines.get()[0].price, 150000);  // the product's price
    EXPECT_EQ(o.lines.get()[0].name, "Áo thun trắng");
    EXPECT_EQ(o.lines.get()[1].price, 300000);  // the catalogue's, whatever was sent
    EXPECT_EQ(o.lines.get()[1].listPrice, 300000);
    ASSERT_TRUE(o.delivery);
    EXPECT_EQ(json::encode(*o.delivery),
              "{\"partnerId\":\"\",\"partner\":\"\",\"code\":\"\",\"receiver\":\" Chị Hoa \",\"phone\":\"0901234567\","
              "\"address\":\"12 Lê Lợi, Q1\",\"fee\":30000,\"shipCost\":0,\"cod\":0,\"status\":\"pending\"}");
    const Customer& cu = db().customers.at(o.customerId);
    EXPECT_EQ(cu.code, "KH000001");
    EXPECT_EQ(cu.name, "Chị Hoa");
    EXPECT_EQ(cu.phone, "0901234567");
    EXPECT_EQ(cu.email, "hoa@example.com");
    EXPECT_EQ(cu.note, "Tạo từ website");
    EXPECT_EQ(o.customerName, "Chị Hoa");
    const AuditEntry& a = db().audit.get().back();
    EXPECT_EQ(a.user, "Website");
    EXPECT_EQ(a.action, "Đơn từ website");
    EXPECT_EQ(a.ref, "DH000001");
    EXPECT_EQ(a.detail, "Chị Hoa 600.000");
    EXPECT_TRUE(TEST_dirtyPending());
  }
  // The back office sees it in the ordinary order list.
  auto listed = as<std::vector<OrderRow>>(get("/api/orders"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].code, "DH000001");

  // Followed by its code with the buyer's phone: no invoice yet.
  EXPECT_EQ(pubGet("/api/public/orders/DH000001?phone=0901234567")->body,
            "{\"code\":\"DH000001\",\"status\":\"new\",\"total\":600000,\"invoiceCode\":\"\"}\n");

  // A second order from the same buyer (name and address as the customer
  // has them, in other letter case) reuses the customer; a source names
  // itself.
  auto again = order(R"({"customer":{"name":"chị hoa","phone":"0901234567","address":"12 lê lợi, q1"},
    "lines":[{"code":"AT-01","qty":1}],"source":"Shopee","externalId":"S9"})");
  ASSERT_EQ(again->status, 200) << again->body;
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(db().customers.size(), 1u);
    for (const auto& [id, o] : db().orders)
      if (o.code == "DH000002") {
        EXPECT_EQ(o.customerId, customerId);
        EXPECT_EQ(o.note, "[Shopee] S9");
      }
  }

  // Sold at the POS with its delivery: the invoice and its delivery (now on
  // its way) show.
  json::Object line;
  line.set("productId", "p2").set("qty", 1).set("price", 120000).set("listPrice", 120000).set("rate", 1);
  json::Object dl;
  dl.set("receiver", "Chị Hoa").set("phone", "0901234567").set("address", "12 Lê Lợi, Q1").set("fee", 30000)
      .set("status", "pending");
  json::Object sale;
  sale.set("branchId", "CN1").set("customerId", customerId).set("lines", std::vector<json::Object>{line}).set("delivery", dl);
  std::string second;
  {
    std::lock_guard<StoreLock> g(gLock);
    for (const auto& [id, o] : db().orders)
      if (o.code == "DH000002") second = id;
  }
  sale.set("orderId", second);
  auto sold = post("/api/invoices", json::encode(sale));
  ASSERT_EQ(sold->status, 200) << sold->body;
  auto status = pubGet("/api/public/orders/DH000002?phone=0901234567");
  EXPECT_EQ(status->body,
            "{\"code\":\"DH000002\",\"status\":\"done\",\"total\":120000,\"invoiceCode\":\"HD000001\",\"delivery\":"
            "{\"partnerId\":\"\",\"partner\":\"\",\"code\":\"\",\"receiver\":\"Chị Hoa\",\"phone\":\"0901234567\","
            "\"address\":\"12 Lê Lợi, Q1\",\"fee\":30000,\"shipCost\":0,\"cod\":0,\"status\":\"shipping\"}}\n");
  EXPECT_EQ(errorOf(pubGet("/api/public/orders/DH999999?phone=0901234567")), "Không tìm thấy đơn");
}

// A refusal before the buyer is known changes nothing; a refusal after it
// (the order itself refused) keeps the customer the buyer became, as a
// shop can still call back someone who tried to order. No order is made,
// and no order number used up.
TEST_F(PublicApi, RefusalsKeepOnlyTheBuyer) {
  const std::string buyer = R"("customer":{"name":"Anh Nam","phone":"0911000111"})";
  struct Case {
    std::string name;
    std::string body;
    std::string refusal;
  };
  const Case unread[] = {
      {"no phone", R"({"customer":{"name":"Nam","phone":"  "},"lines":[{"code":"AT-01","qty":1}]})",
       "Thiếu tên hoặc số điện thoại khách"},
      {"no name", R"({"customer":{"phone":"0911000111"},"lines":[{"code":"AT-01","qty":1}]})",
       "Thiếu tên hoặc số điện thoại khách"},
      {"a quantity past any number", "{" + buyer + R"(,"lines":[{"code":"AT-01","qty":1e400}]})",
       "Dữ liệu không hợp lệ"},
      {"a price no shop has", "{" + buyer + R"(,"lines":[{"code":"AT-01","qty":1,"price":1e300}]})",
       "Dữ liệu không hợp lệ"},
      {"a quantity as text", "{" + buyer + R"(,"lines":[{"code":"AT-01","qty":"1"}]})", "Dữ liệu không hợp lệ"},
      {"not JSON", "{" + buyer, "Dữ liệu không hợp lệ"},
      {"over 1 MiB", "{" + buyer + ",\"note\":\"" + std::string(1 << 20, 'x') + "\"}", "Dữ liệu không hợp lệ"},
  };
  const Case refusedOrders[] = {
      {"an unknown code next to a good one", "{" + buyer + R"(,"lines":[{"code":"AT-01","qty":1},{"code":" XX-9","qty":1}]})",
       "Không có mã hàng  XX-9"},
      {"no lines", "{" + buyer + R"(,"lines":[]})", "Đơn hàng chưa có hàng hóa"},
      {"a quantity of zero", "{" + buyer + R"(,"lines":[{"code":"AT-01","qty":0}]})", "Số lượng không hợp lệ: AT-01"},
      {"a negative quantity", "{" + buyer + R"(,"lines":[{"code":"AT-01","qty":-2}]})",
       "Số lượng không hợp lệ: AT-01"},
      {"a quantity past a million", "{" + buyer + R"(,"lines":[{"code":"AT-01","qty":1000000.5}]})",
       "Số lượng không hợp lệ: AT-01"},
      {"a negative delivery fee", "{" + buyer + R"(,"lines":[{"code":"AT-01","qty":1}],"shipFee":-1})",
       "Phí giao hàng không được âm"},
  };
  auto refuse = [&](const Case& cs) {
    SCOPED_TRACE(cs.name);
    auto res = order(cs.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(errorOf(res), cs.refusal);
    expectCors(res);
  };
  const std::string before = storeText();
  for (const Case& cs : unread) refuse(cs);
  EXPECT_EQ(storeText(), before);

  for (const Case& cs : refusedOrders) refuse(cs);
  std::string customerId;
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_TRUE(db().orders.empty());
    ASSERT_EQ(db().customers.size(), 1u);  // made by the first refused order, found again by the others
    const Customer& c = db().customers.begin()->second;
    customerId = c.id;
    EXPECT_EQ(c.code, "KH000001");
    EXPECT_EQ(c.name, "Anh Nam");
    EXPECT_EQ(c.phone, "0911000111");
    EXPECT_EQ(c.note, "Tạo từ website");
  }
  // The next order takes the first order number and the same customer.
  ASSERT_EQ(order("{" + buyer + R"(,"lines":[{"code":"AT-01","qty":1000000}]})")->status, 200);
  std::lock_guard<StoreLock> g(gLock);
  ASSERT_EQ(db().orders.size(), 1u);
  EXPECT_EQ(db().orders.begin()->second.code, "DH000001");
  EXPECT_EQ(db().orders.begin()->second.customerId, customerId);
  EXPECT_EQ(db().customers.size(), 1u);
}


// The web-shop key sits in the shop's pages for anyone to read: what an
// order costs comes from the catalogue the product list shows, never from
// the order, and only what that list shows can be ordered.
TEST_F(PublicApi, PricesComeFromTheCatalogueTheListShows) {
  {
    std::lock_guard<StoreLock> g(gLock);
    product("dt", "DTX", "Điện thoại X", "", 9990000, {{"CN1", 3}});
  }
  struct Case {
    std::string name, line;
    double price;  // of the order's line; 0: refused with refusal
    std::string refusal = "";
  };
  const Case cases[] = {
      {"a price of 1 đồng", R"({"code":"DTX","qty":1,"price":1})", 9990000},
      {"a price above the catalogue's", R"({"code":"DTX","qty":1,"price":12000000})", 9990000},
      {"no price", R"({"code":"dtx","qty":1})", 9990000},
      {"a good no longer sold", R"({"code":"AT-99","qty":1,"price":100000})", 0, "Không có mã hàng AT-99"},
      {"a service", R"({"code":"DV-01","qty":1,"price":1})", 0, "Không có mã hàng DV-01"},
  };
  int n = 0;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto res = order(R"({"customer":{"name":"Anh Tư","phone":"0977000111"},"lines":[)" + cs.line + "]}");
    if (cs.price == 0) {
      EXPECT_EQ(errorOf(res), cs.refusal);
      continue;
    }
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string code = "DH00000" + std::to_string(++n);
    auto placed = as<PublicOrderReply>(res);
    EXPECT_EQ(placed.code, code);
    EXPECT_EQ(placed.total, cs.price);
    // What the POS opens to sell it.
    auto opened = as<Order>(get("/api/orders/" + code));
    ASSERT_EQ(opened.lines.size(), 1u);
    EXPECT_EQ(opened.lines.get()[0].price, cs.price);
    EXPECT_EQ(opened.lines.get()[0].amount, cs.price);
    EXPECT_EQ(opened.total, cs.price);
  }
}

// An order's receiver, phone and address reach only whoever shows he placed
// it: its code with the buyer's phone. Counter orders with a delivery are
// orders too.
TEST_F(PublicApi, AnOrdersStatusNeedsItsBuyersPhone) {
  ASSERT_EQ(order(R"({"customer":{"name":"Chị Hoa","phone":"0901 234 567","address":"12 Lê Lợi"},
      "lines":[{"code":"AT-01","qty":1}]})")->status, 200);
  {
    std::lock_guard<StoreLock> g(gLock);
    testing::SalesStore::customer("k", "Anh Ba").phone = "0912000333";
  }
  ASSERT_EQ(post("/api/orders", R"({"branchId":"CN1","customerId":"k","lines":[{"productId":"p3","qty":1,"price":300000}],
      "delivery":{"receiver":"Chị Tư","phone":"0933 000 444","address":"7 Hàng Bè","status":"pending"}})")->status,
            200);
  struct Case {
    std::string name, query;
    bool shown;
  };
  const Case cases[] = {
      {"the web order's code alone", "DH000001", false},
      {"the web order with another phone", "DH000001?phone=0901234568", false},
      {"the web order with an empty phone", "DH000001?phone=", false},
      {"the web order with its buyer's phone", "DH000001?phone=0901234567", true},
      {"the same phone written with blanks and a dash", "DH000001?phone=0901%20234-567", true},
      {"the counter order's code alone", "DH000002", false},
      {"the counter order with the web buyer's phone", "DH000002?phone=0901234567", false},
      {"the counter order with its receiver's phone", "DH000002?phone=0933000444", true},
      {"the counter order with its customer's phone", "DH000002?phone=0912000333", true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto res = pubGet("/api/public/orders/" + cs.query);
    if (cs.shown) {
      ASSERT_EQ(res->status, 200) << res->body;
      EXPECT_EQ(as<PublicOrderStatus>(res).code, cs.query.substr(0, 8));
    } else {
      // The same answer as for a code no order has: nothing tells whether
      // the order exists.
      EXPECT_EQ(errorOf(res), "Không tìm thấy đơn");
    }
  }
}

// A phone is no proof of who orders: a web order giving a customer's phone
// with another name or address is booked to nobody (the buyer's details
// stay on its delivery), so nobody orders on a dealer's credit or prices
// and has it sent elsewhere; the same buyer as the customer record is.
TEST_F(PublicApi, APhoneAloneBooksNothingToAnExistingCustomer) {
  std::string dealer;
  {
    std::lock_guard<StoreLock> g(gLock);
    Customer& c = testing::SalesStore::customer("dl", "Đại lý Minh Phát");
    c.phone = "0988000999";
    c.address = "45 Trần Hưng Đạo, Q5";
    c.isDealer = true;
    c.creditLimit = 50000000;
    dealer = json::encode(c);
  }
  struct Case {
    std::string name, buyer;
    bool booked;
  };
  const Case cases[] = {
      {"another name and address", R"({"name":"Minh","phone":"0988000999","address":"1 Ngõ Huế"})", false},
      {"the dealer's name, another address",
       R"({"name":"Đại lý Minh Phát","phone":"0988000999","address":"1 Ngõ Huế"})", false},
      {"the dealer's address, another name", R"({"name":"Minh","phone":"0988000999","address":"45 Trần Hưng Đạo, Q5"})",
       false},
      {"the dealer as recorded, written loosely",
       R"({"name":"  dai ly minh  phat","phone":"0988000999","address":"45 tran hung dao, q5 "})", true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto res = order(R"({"customer":)" + cs.buyer + R"(,"lines":[{"code":"AT-01","qty":2}]})");
    ASSERT_EQ(res->status, 200) << res->body;
    PublicCustomer sent;
    json::decode(cs.buyer, sent);
    std::lock_guard<StoreLock> g(gLock);
    const Order* placed = nullptr;
    for (const auto& [id, o] : db().orders)
      if (o.code == as<PublicOrderReply>(res).code) placed = &o;
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->customerId, cs.booked ? "dl" : "");
    EXPECT_EQ(placed->customerName, cs.booked ? "Đại lý Minh Phát" : "");
    ASSERT_TRUE(placed->delivery);
    EXPECT_EQ(placed->delivery->receiver, sent.name);
    EXPECT_EQ(placed->delivery->phone, "0988000999");
    EXPECT_EQ(placed->delivery->address, sent.address);
    EXPECT_EQ(db().customers.size(), 1u);  // no second customer with the dealer's phone
    EXPECT_EQ(json::encode(db().customers.at("dl")), dealer);
  }
}

// Orders from one address are slowed down: past the limit of a window the
// next is refused before it makes anything, the buyer included.
TEST_F(PublicApi, OrdersFromOneAddressAreLimited) {
  int placed = 0;
  for (;; ++placed) {
    auto res = order(R"({"customer":{"name":"Khách )" + std::to_string(placed) + R"(","phone":"09000)" +
                     std::to_string(10000 + placed) + R"("},"lines":[{"code":"AT-01","qty":1}]})");
    ASSERT_TRUE(res);
    if (res->status != 200) {
      EXPECT_EQ(errorOf(res), "Đặt hàng quá nhiều lần, vui lòng thử lại sau ít phút");
      break;
    }
    ASSERT_LT(placed, 200) << "never slowed down";
  }
  EXPECT_EQ(placed, 20);
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().orders.size(), 20u);
  EXPECT_EQ(db().customers.size(), 20u);
}

}  // namespace
}  // namespace vorda
