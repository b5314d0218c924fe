// The built server end to end: a web-shop order sold with its delivery and
// sent to a stand-in for GHTK (the address and the trusted certificate given
// through the environment at start), and a chain-app phone that pairs,
// reads the summary and is revoked.
#include <gtest/gtest.h>
#include <httplib.h>

#include "integrations/fake_ghtk.h"
#include "integrations/ghtk.h"
#include "process/proc_util.h"
#include "store/db.h"
#include "store/ensure.h"

namespace vorda::proc {
namespace {

struct MeSettings {
  Settings settings;
};
JSON_FIELDS(MeSettings, JF(settings))

struct IdOnly {
  std::string id;
};
JSON_FIELDS(IdOnly, JF(id))

struct TokenOnly {
  std::string token;
};
JSON_FIELDS(TokenOnly, JF(token))

struct PublicStatus {
  std::string code;
  std::string status;
  std::string invoiceCode;
  Delivery delivery;
};
JSON_FIELDS(PublicStatus, JF(code), JF(status), JF(invoiceCode), JF(delivery))

struct SummaryFigures {
  int64_t count = 0;
  double revenue = 0;
  std::string user;
};
JSON_FIELDS(SummaryFigures, JF(count), JF(revenue), JF(user))

template <class T>
T decoded(const httplib::Result& res) {
  T v{};
  EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no reply");
  if (res && res->status == 200) json::decode(res->body, v);
  return v;
}

class EndToEnd : public ProcessTest {
 protected:
  testing::FakeGhtk ghtk;
  EndToEnd() {
    // db.json written soon after a change, as in a quiet shop.
    env_ = {"VORDA_GHTK_URL=" + ghtk.base(), "VORDA_CA_FILE=" + ghtk.certificate().certFile(),
            "VORDA_SNAPSHOT_QUIET_MS=100"};
  }
};

TEST_F(EndToEnd, WebShopOrderToGhtkAndTheChainApp) {
  auto s = startServing({"-server"});
  httplib::Client c("127.0.0.1", s.port);
  c.set_read_timeout(30, 0);
  const std::string token = adminToken(s.port);
  ASSERT_FALSE(token.empty()) << s.proc->describe();
  const httplib::Headers admin = {{"X-Token", token}};

  // The shop's settings: the web-shop key as it was made, the GHTK account.
  Settings st = decoded<MeSettings>(c.Get("/api/me", admin)).settings;
  ASSERT_EQ(st.publicApiKey.size(), 32u);
  testing::setGhtkAccount(st);
  st.allowNegative = true;
  ASSERT_EQ(c.Put("/api/settings", admin, json::encode(st), "application/json")->status, 200);
  auto made = c.Post("/api/products", admin,
                     R"({"code":"AT-01","name":"Áo thun","type":"normal","unit":"Cái","price":150000,"active":true})",
                     "application/json");
  ASSERT_EQ(made->status, 200) << made->body;

  // The web shop orders two shirts with delivery.
  const httplib::Headers shop = {{"X-Api-Key", st.publicApiKey}};
  ASSERT_EQ(c.Get("/api/public/products", shop)->status, 200);
  auto placed = c.Post("/api/public/orders", shop,
                       R"({"customer":{"name":"Chị Hoa","phone":"0901234567","address":"12 Lê Lợi"},
                           "lines":[{"code":"at-01","qty":2}],"shipFee":30000,"externalId":"W1"})",
                       "application/json");
  ASSERT_EQ(placed->status, 200) << placed->body;
  EXPECT_EQ(placed->body, "{\"code\":\"DH000001\",\"status\":\"new\",\"total\":300000}\n");

  // The shop sells it as an ordinary order: 50,000 paid, the rest on delivery.
  auto orders = decoded<std::vector<IdOnly>>(c.Get("/api/orders", admin));
  ASSERT_EQ(orders.size(), 1u);
  Order order = decoded<Order>(c.Get(("/api/orders/" + orders[0].id).c_str(), admin));
  ASSERT_TRUE(order.delivery);
  json::Object sale;
  sale.set("branchId", order.branchId).set("customerId", order.customerId).set("orderId", order.id)
      .set("lines", order.lines).set("delivery", *order.delivery).set("payCash", 50000);
  auto sold = c.Post("/api/invoices", admin, json::encode(sale), "application/json");
  ASSERT_EQ(sold->status, 200) << sold->body;
  const std::string invoiceId = decoded<IdOnly>(sold).id;

  // Sent to GHTK: cash on delivery is what is still owed.
  ghtk.answer(200, testing::ghtkAccepted("S1.E2E.42"));
  auto sent = c.Post(("/api/invoices/" + invoiceId + "/ghtk").c_str(), admin,
                     R"({"Province":"TP. Hồ Chí Minh","District":"Quận 1","Ward":"Bến Nghé","Weight":0.8})",
                     "application/json");
  ASSERT_EQ(sent->status, 200) << sent->body << s.proc->describe();
  auto seen = ghtk.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/services/shipment/order/?ver=1.5");
  EXPECT_EQ(seen[0].headers.find("Token")->second, "tok-123");
  GhtkShipment shipment;
  json::decode(seen[0].body, shipment);
  EXPECT_EQ(shipment.order.pick_money, 280000);
  EXPECT_EQ(shipment.order.value, 330000);
  EXPECT_EQ(shipment.order.address, "12 Lê Lợi");
  EXPECT_EQ(shipment.order.pick_name, "Cửa hàng Vorda");
  ASSERT_EQ(shipment.products.size(), 1u);
  EXPECT_EQ(shipment.products[0].weight, 0.8);

  // The web shop follows its order to the waybill.
  PublicStatus status = decoded<PublicStatus>(c.Get("/api/public/orders/DH000001?phone=0901234567", shop));
  EXPECT_EQ(status.status, "done");
  EXPECT_EQ(status.invoiceCode, "HD000001");
  EXPECT_EQ(status.delivery.code, "S1.E2E.42");
  EXPECT_EQ(status.delivery.partner, "Giao Hàng Tiết Kiệm");

  // The owner's phone pairs and reads today's figures.
  json::Object login;
  login.set("username", "admin").set("password", initialAdminPassword()).set("pair", "iPhone").set("dev", "ip-1");
  auto paired = c.Post("/api/login", json::encode(login), "application/json");
  const std::string pairToken = decoded<TokenOnly>(paired).token;
  ASSERT_TRUE(pairToken.starts_with("pk_")) << paired->body;
  auto pre = c.Options("/api/chain/summary");
  EXPECT_EQ(pre->status, 204);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "*");
  SummaryFigures fig = decoded<SummaryFigures>(c.Get("/api/chain/summary?r=today", {{"X-Token", pairToken}}));
  EXPECT_EQ(fig.count, 1);
  EXPECT_EQ(fig.revenue, 330000);
  EXPECT_EQ(fig.user, "Quản trị");

  // Revoked from the settings, the phone is refused at once.
  auto keys = decoded<std::vector<IdOnly>>(c.Get("/api/remote/pairs", admin));
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(c.Post("/api/remote/pairs", admin, "{\"id\":\"" + keys[0].id + "\"}", "application/json")->status, 200);
  EXPECT_EQ(c.Get("/api/chain/summary", {{"X-Token", pairToken}})->status, 401);

  // All of it reaches db.json.
  EXPECT_TRUE(waitUntil(
      [&] {
        std::string text = readFile(db());
        return text.find("S1.E2E.42") != std::string::npos && text.find("\"pairKeys\":[]") != std::string::npos;
      },
      10s))
      << s.proc->describe();
}

}  // namespace
}  // namespace vorda::proc
