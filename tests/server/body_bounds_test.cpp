// Request bodies within their bounds: every record's texts by their use,
// the lines of every document, the serial numbers of a whole document; each
// refused naming the field, before anything changes, and decoded before the
// store's lock is taken, behind the route's guard and the rule of failing
// saves as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/door.h"
#include "store/persist.h"
#include "support/http_fixture.h"
#include "support/repeat.h"

namespace vorda {

// A body that notes whether the store's lock was free while it was read.
struct LockProbe {
  bool lockFree = false;
};
void readBody(const Request&, LockProbe& probe) {
  probe.lockFree = gLock.try_lock();
  if (probe.lockFree) gLock.unlock();
}

namespace {

using testing::jsonList;
using testing::repeated;

Reply probeLock(Request&, Response&, User&, LockProbe& probe) { return replyJSON(probe.lockFree); }

class BodyBounds : public testing::HttpTest {
 protected:
  BodyBounds()
      : HttpTest([](Router& r) { addRoutes(r, {userRoute("POST /t/probe", "", probeLock, true)}); }) {}

  std::string store() {
    std::lock_guard<StoreLock> g(gLock);
    return json::encode(cdb());
  }
};

std::string tooLong(const std::string& field, size_t bound) {
  return "Dữ liệu gửi lên không hợp lệ: trường \"" + field + "\": quá dài (tối đa " + std::to_string(bound) + " ký tự)";
}

TEST_F(BodyBounds, ARecordsTextsBeyondTheirUseAreRefusedNamingTheField) {
  struct Case {
    std::string path;
    std::string before;  // the body up to the text, whose closing follows it
    std::string field;   // as the refusal names it
    size_t bound;
    bool takenAtBound;
  } cases[] = {
      {"/api/customers", R"({"name":"Khách","note":")", "note", 2000, true},
      {"/api/customers", R"({"name":"Khách","address":")", "address", 500, true},
      {"/api/customers", R"({"name":"Khách","phone":")", "phone", 100, true},
      {"/api/suppliers", R"({"name":")", "name", 255, true},
      {"/api/products", R"({"name":"Hàng","description":")", "description", 10000, true},
      {"/api/products", R"({"name":"Hàng","image":")", "image", 2048, true},
      {"/api/branches", R"({"name":"Chi nhánh","address":")", "address", 500, true},
      {"/api/vouchers", R"({"value":1,"note":")", "note", 2000, true},
      {"/api/users", R"({"username":")", "username", 255, false},
      {"/api/invoices", R"({"lines":[{"note":")", "lines.note", 2000, false},
      {"/api/cash", R"({"kind":"thu","amount":1,"category":")", "category", 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.field);
    const std::string closing = c.before.find('[') != std::string::npos ? "\"}]}" : "\"}";
    const std::string was = store();
    EXPECT_EQ(errorOf(post(c.path, c.before + repeated("ữ", c.bound + 1) + closing)), tooLong(c.field, c.bound));
    EXPECT_EQ(store(), was);
    if (c.takenAtBound) {
      EXPECT_EQ(post(c.path, c.before + repeated("ữ", c.bound) + closing)->status, 200);
    }
  }
  // The whole settings are sent at once; the debt message is a template.
  EXPECT_EQ(errorOf(put("/api/settings", "{\"debtMsg\":\"" + repeated("x", 10001) + "\"}")), tooLong("debtMsg", 10000));
}

TEST_F(BodyBounds, NoDocumentTakesMoreLinesThanADocumentHolds) {
  const std::string was = store();
  for (const char* path : {"/api/invoices", "/api/orders", "/api/returns", "/api/purchases", "/api/preturns",
                           "/api/transfers", "/api/stocktakes", "/api/porders"})
    EXPECT_EQ(errorOf(post(path, "{\"lines\":" + jsonList("{}", 5001) + "}")),
              "Dữ liệu gửi lên không hợp lệ: trường \"lines\": quá nhiều phần tử (tối đa 5000)")
        << path;
  EXPECT_EQ(errorOf(post("/api/repairs", "{\"parts\":" + jsonList("{}", 5001) + "}")),
            "Dữ liệu gửi lên không hợp lệ: trường \"parts\": quá nhiều phần tử (tối đa 5000)");
  // The web shop's order answers its own refusal.
  std::string key;
  {
    std::lock_guard<StoreLock> g(gLock);
    key = cdb().settings.publicApiKey;
  }
  auto shop = c.Post("/api/public/orders", {{"X-Api-Key", key}}, "{\"lines\":" + jsonList("{}", 5001) + "}",
                     "application/json");
  EXPECT_EQ(errorOf(shop), "Dữ liệu không hợp lệ");
  EXPECT_EQ(store(), was);
}

// Every serial number becomes a record of its own: the lines of one
// document carry at most 10,000 together. Those are taken, sold again, and
// each one is still refused when a document names it twice, across lines.
TEST_F(BodyBounds, TheSerialsOfOneDocumentTogether) {
  auto made = as<Product>(post("/api/products", R"({"name":"Điện thoại","code":"DT","trackSerial":true})"));
  auto lineOf = [&](size_t from, size_t n) {
    std::string serials;
    for (size_t i = from; i < from + n; ++i) serials += (i > from ? ",\"" : "\"") + std::to_string(100000 + i) + "\"";
    return "{\"productId\":\"" + made.id + "\",\"qty\":" + std::to_string(n) + ",\"price\":100,\"serials\":[" +
           serials + "]}";
  };
  auto document = [](const std::string& lines) {
    return "{\"paid\":1000000,\"payCash\":1000000,\"lines\":[" + lines + "]}";
  };
  const std::string was = store();
  EXPECT_EQ(errorOf(post("/api/purchases", document(lineOf(0, 5000) + "," + lineOf(5000, 5001)))),
            "Dữ liệu gửi lên không hợp lệ: trường \"lines.serials\": quá nhiều phần tử (tối đa 10000 trong cả yêu cầu)");
  EXPECT_EQ(errorOf(post("/api/purchases", document(lineOf(0, 5000) + "," + lineOf(4999, 5000)))),
            "Serial trùng: 104999");
  EXPECT_EQ(store(), was);
  const std::string whole = document(lineOf(0, 5000) + "," + lineOf(5000, 5000));
  ASSERT_EQ(post("/api/purchases", whole)->status, 200);
  EXPECT_EQ(errorOf(post("/api/invoices", document(lineOf(0, 5000) + "," + lineOf(4999, 1)))),
            "Serial/IMEI 104999 bị chọn trùng trong phiếu");
  ASSERT_EQ(post("/api/invoices", whole)->status, 200);
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(cdb().serials.size(), 10000u);
  for (const auto& [id, s] : cdb().serials) EXPECT_EQ(s.status, Serial::kSold) << s.serial;
}

// The body is decoded with the lock free; its refusal still comes after
// the guard's and after the refusal of changes while saves fail.
TEST_F(BodyBounds, DecodedBeforeTheLockAndRefusedAfterTheGuard) {
  EXPECT_EQ(post("/t/probe", "{}")->body, "true\n");

  srv.addUser("kho", "1234", "staff", {"stock"});
  const std::string storekeeper = srv.login("kho", "1234");
  // Small and large bodies alike; a large one from a caller without the
  // right is not decoded at all.
  for (const std::string& bad : {std::string("{\"name\":"), "{\"note\":\"" + repeated("x", 2 << 20) + "\"}"}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(post("/api/customers", bad, storekeeper)->status, 403);
    EXPECT_EQ(post("/api/customers", bad, "khong-co-phien")->status, 401);
    EXPECT_EQ(post("/api/customers", bad)->status, 400);
    testing::FailingSaves failing(srv);
    EXPECT_EQ(post("/api/customers", bad)->status, 503);
  }
}

}  // namespace
}  // namespace vorda
