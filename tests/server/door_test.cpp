#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include "server/door.h"
#include "store/persist.h"
#include "store/change.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::FailingSaves;
using testing::HttpFixture;
using testing::tokenHeader;

constexpr const char* kWebKey = "khoa-web-shop";
constexpr const char* kHookKey = "khoa-ngan-hang";

std::atomic<int> reached{0};

// Changes behind the guards that no route of the shop changes the store
// with, and web-shop routes that fail in either way.
void testRoutes(Router& r) {
  auto change = [](Request&, Response& res) {
    ++reached;
    writeJSONText(res, 200, R"({"ok":true})");
  };
  Route open = openRoute("POST /t/open", change);
  Route login = loginRoute("POST /t/login", change);
  Route local = localRoute("POST /t/local", change);
  for (Route* route : {&open, &login, &local}) route->info.dirty = true;
  // Changes records of every kind, then fails the way the body names.
  auto half = [](Request& req, Response&, User&) -> Reply {
    Product& p = db().products["moi"];
    p.id = "moi";
    p.name = "Hàng mới";
    db().products.at("cu").price = 99;
    db().customers.erase("kh");
    db().moves.make().push_back(StockMove{Time::now(), "cu", "CN1", -1, 4, 0, "sale", "HD1", ""});
    db().moves.make()[0].qty = 7;
    db().audit.make().clear();
    db().sessions.make()["phien-moi"] = Session{"ai", Time::now()};
    db().seq["HD"] += 10;
    db().settings.shopName = "Đổi tên";
    ++db().version;
    if (req.query("how") == "status") throw Status::error("ghi tệp hỏng", 5);
    if (req.query("how") == "refusal") throw fail("Từ chối muộn");
    throw std::out_of_range("chỉ số");
  };
  addRoutes(r, {open, login, local, userRoute("POST /t/half", "", half, true),
                webKeyRoute("GET /t/web/refuse", [](Request&) -> Reply { throw fail("Không có hàng"); }, false),
                webKeyRoute("GET /t/web/fault", [](Request&) -> Reply { throw std::out_of_range("chỉ số"); }, false)});
}

class Door : public testing::HttpTest {
 protected:
  Door() : HttpTest(testRoutes) {
    std::lock_guard<StoreLock> g(gLock);
    db().settings.publicApiKey = kWebKey;
    db().settings.bankWebhookKey = kHookKey;
    reached = 0;
  }
  static size_t auditSize() {
    std::lock_guard<StoreLock> g(gLock);
    return cdb().audit.size();
  }
};

// A route that changes nothing is served while another reader holds the
// lock; a change waits until the readers are out.
TEST_F(Door, ReadersAreServedBesideAReaderAndChangesWaitForThem) {
  std::atomic<int> changed{0};
  {
    std::shared_lock<StoreLock> reader(gLock);
    for (const char* path : {"/api/me", "/api/customers", "/api/customers-list", "/api/invoices?limit=5"}) {
      auto res = c.Get(path, tokenHeader(token));
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 200) << path;
    }
    std::thread writer([&] {
      httplib::Client other = srv.client();
      auto res = other.Post("/api/customers", tokenHeader(token), R"({"name":"Lan"})", "application/json");
      changed = res ? res->status : -1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(changed.load(), 0);
    reader.unlock();
    writer.join();
  }
  EXPECT_EQ(changed.load(), 200);
}

// While saves fail, a change is refused with 503 behind every guard, before
// its handler runs; nothing is changed, audited or marked for saving.
TEST_F(Door, EveryGuardRefusesChangesWhileSavesFail) {
  const std::string self = "127.0.0.1:" + std::to_string(webPort());
  FailingSaves failing(srv);
  const std::string refusal = "{\"error\":" + json::encode(saveFailureText()) + "}\n";
  const size_t audited = auditSize();
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    httplib::Headers headers;
    std::string body;
  } cases[] = {
      {"open", "POST", "/t/open", {}, "{}"},
      {"login", "POST", "/t/login", {}, "{}"},
      {"local only", "POST", "/t/local", {{"Host", self}}, "{}"},
      {"web-shop key", "POST", "/api/public/orders", {{"X-Api-Key", kWebKey}},
       R"({"customer":{"name":"Lan","phone":"0901"},"lines":[]})"},
      {"webhook key", "POST", "/api/bank/webhook", {{"Secure-Token", kHookKey}},
       R"({"data":[{"amount":100000,"description":"HD000001"}]})"},
      {"user: remote settings", "PUT", "/api/remote/config", tokenHeader(token), R"({"enabled":false})"},
      {"user: pair revocation", "POST", "/api/remote/pairs", tokenHeader(token), R"({"id":"x"})"},
      {"user: a record", "POST", "/api/customers", tokenHeader(token), R"({"name":"Lan"})"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    TEST_clearDirty();
    auto res = std::string(cs.method) == "PUT" ? c.Put(cs.path, cs.headers, cs.body, "application/json")
                                               : c.Post(cs.path, cs.headers, cs.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503) << res->body;
    EXPECT_EQ(res->body, refusal);
    EXPECT_FALSE(TEST_dirtyPending());
  }
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(auditSize(), audited);
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_TRUE(cdb().bankTxs.empty());
  EXPECT_TRUE(cdb().orders.empty());
  EXPECT_TRUE(cdb().customers.empty());
}

// The same changes go through once saving works, each marked for the saver.
TEST_F(Door, ChangesBehindEveryGuardSignalTheSaver) {
  const std::string self = "127.0.0.1:" + std::to_string(webPort());
  struct Case {
    const char* path;
    httplib::Headers headers;
  } cases[] = {
      {"/t/open", {}},
      {"/t/login", {}},
      {"/t/local", {{"Host", self}}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.path);
    auto res = c.Post(cs.path, cs.headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  }
  EXPECT_EQ(reached, 3);
  TEST_clearDirty();
  auto res = c.Post("/api/bank/webhook", {{"Secure-Token", kHookKey}}, R"({"data":[]})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_TRUE(TEST_dirtyPending());
  // The wrong key opens nothing.
  res = c.Post("/api/bank/webhook", {{"Secure-Token", "sai"}}, R"({"data":[]})", "application/json");
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, "{\"error\":\"Sai khóa webhook\"}\n");
}

// A handler that fails after changing the store (a failed step, any other
// exception) leaves it byte for byte as it was, and nothing for the saver;
// the same changes from a handler that returns stay, and a refusal keeps
// what came before it.
TEST_F(Door, AHandlerThatFailsHalfWayLeavesTheStoreAsItWas) {
  std::string before;
  {
    std::lock_guard<StoreLock> g(gLock);
    Product& p = db().products["cu"];
    p.id = "cu";
    p.price = 5;
    db().customers["kh"].id = "kh";
    db().moves.make().push_back(StockMove{Time::now(), "cu", "CN1", 5, 5, 0, "opening", "", ""});
    db().audit.make().push_back(AuditEntry{});
    before = encodeStoreText();
  }
  struct Case {
    const char* body;
    int status;
  } cases[] = {{"status", 500}, {"fault", 500}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    TEST_clearDirty();
    auto res = c.Post(std::string("/t/half?how=") + cs.body, tokenHeader(token), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, cs.status) << res->body;
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(encodeStoreText(), before);
    EXPECT_FALSE(TEST_dirtyPending());
  }
  auto refused = c.Post("/t/half?how=refusal", tokenHeader(token), "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_TRUE(cdb().products.contains("moi"));
  }
  // A Change kept keeps what it changed; one that ends without keep (an
  // exception on its way out) puts it back.
  auto priceAfter = [](double price, bool kept) {
    {
      Change change(Change::Mode::Write, true);
      change.beginUndo();
      db().products.at("cu").price = price;
      if (kept) change.keep();
    }
    std::lock_guard<StoreLock> g(gLock);
    return cdb().products.at("cu").price;
  };
  EXPECT_EQ(priceAfter(99, true), 99);
  EXPECT_EQ(priceAfter(7, false), 99);
}

// Behind the web-shop key only a refusal is 400; any other failure is the
// recovery layer's 500, and the server keeps serving.
TEST_F(Door, WebShopFailuresAreRefusalsOrServerErrors) {
  httplib::Headers key = {{"X-Api-Key", kWebKey}};
  auto refused = c.Get("/t/web/refuse", key);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, "{\"error\":\"Không có hàng\"}\n");
  EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "*");
  auto fault = c.Get("/t/web/fault", key);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->status, 500);
  EXPECT_EQ(fault->body, "{\"error\":\"Lỗi hệ thống\"}\n");
  auto again = c.Get("/api/public/categories", key);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  auto wrong = c.Get("/api/public/categories", {{"X-Api-Key", "sai"}});
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(wrong->body, "{\"error\":\"Sai API key\"}\n");
}

}  // namespace
}  // namespace vorda
