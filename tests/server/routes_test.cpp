#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/routes.h"
#include "server/users.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::HttpFixture;
using testing::tokenHeader;

std::vector<RouteInfo> registered() {
  Router r;
  registerAll(r);
  return r.routes();
}

// A concrete request path for a pattern: {name} segments filled in.
std::pair<std::string, std::string> requestFor(const std::string& pattern) {
  std::string method = "GET", path = pattern;
  if (auto sp = pattern.find(' '); sp != std::string::npos) {
    method = pattern.substr(0, sp);
    path = pattern.substr(sp + 1);
  }
  path = std::regex_replace(path, std::regex("\\{[^}]+\\}"), "x1");
  return {method, path};
}

httplib::Result send(httplib::Client& c, const std::string& method, const std::string& path,
                     const httplib::Headers& h) {
  if (method == "GET") return c.Get(path.c_str(), h);
  if (method == "POST") return c.Post(path.c_str(), h, "{}", "application/json");
  if (method == "PUT") return c.Put(path.c_str(), h, "{}", "application/json");
  if (method == "DELETE") return c.Delete(path.c_str(), h);
  ADD_FAILURE() << "method " << method;
  return c.Get(path.c_str(), h);
}

std::vector<std::string> permsOf(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  for (std::string p; std::getline(ss, p, '|');) out.push_back(p);
  return out;
}

// The route table as the server must register it, in registration order:
// one line per route. Dirty: 1 when a successful call signals the saver,
// 0 when not, -1 for routes outside the wrapper and its web-shop sibling
// (they save by themselves).
struct Row {
  const char* route;
  Guard guard;
  const char* perm;  // the permission list joined with "|"; empty = any user
  int dirty;
};
constexpr Guard A = Guard::Api;
const Row kTable[] = {
    // Setup routes.
    {"GET /api/whoami", Guard::Open, "", -1},
    {"GET /api/setup/info", Guard::LocalOnly, "", -1},
    {"GET /api/setup/discover", Guard::LocalOnly, "", -1},
    {"GET /api/setup/check", Guard::LocalOnly, "", -1},
    {"POST /api/setup/choose", Guard::LocalOnly, "", -1},
    // Feature routes.
    {"POST /api/bank/webhook", Guard::WebhookKey, "", -1},
    {"GET /img/{name}", Guard::Open, "", -1},
    {"GET /api/shift/current", A, "pos", 0},
    {"POST /api/shift/open", A, "pos", 1},
    {"POST /api/shift/close", A, "pos", 1},
    {"GET /api/shifts", A, "pos|reports", 0},
    {"GET /api/vouchers", A, "", 0},
    {"POST /api/vouchers", A, "promotions", 1},
    {"PUT /api/vouchers/{id}", A, "promotions", 1},
    {"DELETE /api/vouchers/{id}", A, "promotions", 1},
    {"POST /api/vouchers/bulk", A, "promotions", 1},
    {"GET /api/vouchers/check", A, "pos", 0},
    {"POST /api/qr", A, "pos", 1},
    {"GET /api/qr/{code}", A, "pos", 0},
    {"POST /api/qr/{code}/confirm", A, "pos", 1},
    {"GET /api/bank/txs", A, "cashbook", 0},
    {"POST /api/display", A, "pos", 0},
    {"GET /api/display", A, "", 0},
    {"POST /api/print", A, "", 0},
    {"GET /api/printers", A, "settings", 0},
    {"GET /api/audit", A, "users|settings", 0},
    {"GET /api/repairs", A, "pos|products", 0},
    {"GET /api/repairs/{id}", A, "pos|products", 0},
    {"POST /api/repairs", A, "pos|products", 1},
    {"POST /api/repairs/{id}/note", A, "pos|products", 1},
    {"POST /api/repair-service", A, "pos|products", 1},
    {"GET /api/warranty", A, "", 0},
    {"GET /api/porders", A, "purchases", 0},
    {"GET /api/porders/{id}", A, "purchases", 0},
    {"POST /api/porders", A, "purchases", 1},
    {"POST /api/porders/{id}/cancel", A, "purchases", 1},
    {"GET /api/reorder", A, "purchases", 0},
    {"POST /api/upload", A, "products", 0},
    {"POST /api/xlsx", A, "", 0},
    // Web-shop routes: the web-shop key wrapper, which signals the saver
    // itself when its handler changed the store.
    {"OPTIONS /api/public/", Guard::PublicKey, "", 0},
    {"GET /api/public/products", Guard::PublicKey, "", 0},
    {"GET /api/public/categories", Guard::PublicKey, "", 0},
    {"POST /api/public/orders", Guard::PublicKey, "", 1},
    {"GET /api/public/orders/{code}", Guard::PublicKey, "", 0},
    {"POST /api/invoices/{id}/ghtk", A, "pos|orders", 1},
    // Main routes.
    {"POST /api/login", Guard::OwnLogin, "", -1},
    {"POST /api/logout", Guard::OwnLogin, "", -1},
    {"GET /api/me", A, "", 0},
    {"PUT /api/me/password", A, "", 1},
    {"PUT /api/settings", A, "settings", 1},
    {"GET /api/branches", A, "", 0},
    {"POST /api/branches", A, "settings", 1},
    {"PUT /api/branches/{id}", A, "settings", 1},
    {"DELETE /api/branches/{id}", A, "settings", 1},
    {"GET /api/categories", A, "", 0},
    {"POST /api/categories", A, "products", 1},
    {"PUT /api/categories/{id}", A, "products", 1},
    {"DELETE /api/categories/{id}", A, "products", 1},
    {"GET /api/customer-groups", A, "", 0},
    {"POST /api/customer-groups", A, "customers", 1},
    {"PUT /api/customer-groups/{id}", A, "customers", 1},
    {"DELETE /api/customer-groups/{id}", A, "customers", 1},
    {"GET /api/delivery-partners", A, "", 0},
    {"POST /api/delivery-partners", A, "settings|pos", 1},
    {"PUT /api/delivery-partners/{id}", A, "settings|pos", 1},
    {"DELETE /api/delivery-partners/{id}", A, "settings|pos", 1},
    {"GET /api/price-books", A, "", 0},
    {"POST /api/price-books", A, "products", 1},
    {"PUT /api/price-books/{id}", A, "products", 1},
    {"DELETE /api/price-books/{id}", A, "products", 1},
    {"GET /api/promotions", A, "", 0},
    {"POST /api/promotions", A, "promotions", 1},
    {"PUT /api/promotions/{id}", A, "promotions", 1},
    {"DELETE /api/promotions/{id}", A, "promotions", 1},
    {"GET /api/customers", A, "", 0},
    {"POST /api/customers", A, "customers|pos", 1},
    {"PUT /api/customers/{id}", A, "customers|pos", 1},
    {"DELETE /api/customers/{id}", A, "customers|pos", 1},
    {"GET /api/suppliers", A, "", 0},
    {"POST /api/suppliers", A, "suppliers|purchases", 1},
    {"PUT /api/suppliers/{id}", A, "suppliers|purchases", 1},
    {"DELETE /api/suppliers/{id}", A, "suppliers|purchases", 1},
    {"GET /api/customers-list", A, "customers|pos", 0},
    {"GET /api/suppliers-list", A, "suppliers|purchases", 0},
    {"GET /api/customers/{id}/detail", A, "customers|pos", 0},
    {"POST /api/customers/{id}/pay", A, "customers|cashbook", 1},
    {"GET /api/suppliers/{id}/detail", A, "suppliers|purchases", 0},
    {"POST /api/suppliers/{id}/pay", A, "suppliers|cashbook", 1},
    {"GET /api/users", A, "users", 0},
    {"POST /api/users", A, "users", 1},
    {"DELETE /api/users/{id}", A, "users", 1},
    {"GET /api/products", A, "", 0},
    {"GET /api/products/{id}/detail", A, "", 0},
    {"POST /api/products", A, "products", 1},
    {"PUT /api/products/{id}", A, "products", 1},
    {"DELETE /api/products/{id}", A, "products", 1},
    {"POST /api/products/prices", A, "products", 1},
    {"GET /api/pricing", A, "pos|orders", 0},
    {"GET /api/serials", A, "", 0},
    {"GET /api/batches", A, "", 0},
    {"GET /api/invoices", A, "pos|reports|customers", 0},
    {"GET /api/invoices/{id}", A, "pos|reports|customers", 0},
    {"POST /api/invoices", A, "pos", 1},
    {"POST /api/invoices/{id}/cancel", A, "pos_cancel", 1},
    {"PUT /api/invoices/{id}", A, "pos", 1},
    {"POST /api/invoices/{id}/delivery", A, "pos|orders", 1},
    {"GET /api/orders", A, "orders|pos", 0},
    {"GET /api/orders/{id}", A, "orders|pos", 0},
    {"POST /api/orders", A, "orders|pos", 1},
    {"POST /api/orders/{id}/cancel", A, "orders", 1},
    {"GET /api/returns", A, "returns|pos|reports", 0},
    {"GET /api/returns/{id}", A, "returns|pos|reports", 0},
    {"POST /api/returns", A, "returns", 1},
    {"GET /api/purchases", A, "purchases", 0},
    {"GET /api/purchases/{id}", A, "purchases", 0},
    {"POST /api/purchases", A, "purchases", 1},
    {"POST /api/purchases/{id}/cancel", A, "purchases", 1},
    {"GET /api/preturns", A, "purchases", 0},
    {"GET /api/preturns/{id}", A, "purchases", 0},
    {"POST /api/preturns", A, "purchases", 1},
    {"GET /api/transfers", A, "stock", 0},
    {"GET /api/transfers/{id}", A, "stock", 0},
    {"POST /api/transfers", A, "stock", 1},
    {"POST /api/transfers/{id}/{act}", A, "stock", 1},
    {"GET /api/stocktakes", A, "stock", 0},
    {"GET /api/stocktakes/{id}", A, "stock", 0},
    {"POST /api/stocktakes", A, "stock", 1},
    {"POST /api/stocktakes/{id}/cancel", A, "stock", 1},
    {"GET /api/cash", A, "cashbook", 0},
    {"POST /api/cash", A, "cashbook", 1},
    {"POST /api/cash/{id}/cancel", A, "cashbook", 1},
    {"GET /api/dashboard", A, "", 0},
    {"GET /api/reminders", A, "", 0},
    {"GET /api/report/{name}", A, "reports", 0},
    {"GET /api/endofday", A, "pos|reports", 0},
    {"POST /api/backup/now", A, "settings", 0},
    {"GET /api/backup", A, "settings", 0},
    {"POST /api/restore", A, "settings", 1},
    {"GET /api/export/{name}", A, "", 0},
    {"POST /api/import/{name}", A, "", 1},
    // Remote-access routes: each takes the lock and tests the user itself.
    {"GET /api/remote/config", Guard::OwnUser, "", -1},
    {"PUT /api/remote/config", Guard::OwnUser, "", -1},
    {"GET /api/remote/status", Guard::OwnUser, "", -1},
    {"POST /api/remote/restart", Guard::OwnUser, "", -1},
    // Chain-app routes.
    {"GET /api/chain/summary", A, "reports", 0},
    {"/api/remote/pairs", A, "settings", 0},
    // Last: the page server answers every path no route above takes.
    {"/", Guard::Open, "", -1},
};

std::string describe(const std::string& route, Guard guard, const std::string& perm, int dirty) {
  return route + " guard " + std::to_string(int(guard)) + " perm [" + perm + "] dirty " + std::to_string(dirty);
}

TEST(RouteTable, TheRouterHoldsTheTableInOrder) {
  std::vector<std::string> want, got;
  for (const Row& r : kTable) want.push_back(describe(r.route, r.guard, r.perm, r.dirty));
  for (const RouteInfo& r : registered())
    got.push_back(describe(r.pattern, r.guard, r.perm, r.guard == Guard::Api || r.guard == Guard::PublicKey ? int(r.dirty) : -1));
  EXPECT_EQ(got, want);
}

TEST(RouteTable, EveryPatternIsUniqueAndNamesKnownPermissions) {
  std::set<std::string> seen;
  std::set<std::string> names;
  for (const auto& p : kPerms) names.insert(p.name);
  for (const auto& r : registered()) {
    EXPECT_TRUE(seen.insert(r.pattern).second) << "registered twice: " << r.pattern;
    if (r.perm.empty()) continue;
    for (const auto& p : permsOf(r.perm)) EXPECT_TRUE(names.count(p)) << r.pattern << ": " << p;
  }
}

TEST(RouteTable, WrappedRoutesNeedALoginAndOneOfTheirPermissions) {
  HttpFixture srv;
  auto c = srv.client();
  std::vector<std::string> all;
  for (const auto& p : kPerms) all.push_back(p.name);
  int n = 0;
  for (const auto& r : registered()) {
    if (r.guard != Guard::Api) continue;
    auto [method, path] = requestFor(r.pattern);
    auto anon = send(c, method, path, {});
    ASSERT_TRUE(anon) << r.pattern;
    EXPECT_EQ(anon->status, 401) << r.pattern;
    EXPECT_EQ(anon->body, "{\"error\":\"Vui lòng đăng nhập\"}\n") << r.pattern;

    std::vector<std::string> listed = permsOf(r.perm);
    if (!listed.empty()) {
      std::vector<std::string> others;
      for (const auto& p : all)
        if (std::find(listed.begin(), listed.end(), p) == listed.end()) others.push_back(p);
      std::string lacking = "lack" + std::to_string(n);
      srv.addUser(lacking, "1234", "staff", others);
      auto refused = send(c, method, path, tokenHeader(srv.login(lacking, "1234")));
      EXPECT_EQ(refused->status, 403) << r.pattern;
    }
    // Any one name of the list is enough (the first and the last tried).
    for (const auto& one : {listed.empty() ? std::string() : listed.front(),
                            listed.empty() ? std::string() : listed.back()}) {
      std::string holder = "hold" + std::to_string(n++);
      srv.addUser(holder, "1234", "staff", one.empty() ? std::vector<std::string>{} : std::vector<std::string>{one});
      auto passed = send(c, method, path, tokenHeader(srv.login(holder, "1234")));
      ASSERT_TRUE(passed) << r.pattern;
      EXPECT_NE(passed->status, 401) << r.pattern << " with " << one;
      EXPECT_NE(passed->status, 403) << r.pattern << " with " << one;
    }
  }
}

}  // namespace
}  // namespace vorda
