#include "support/http_fixture.h"

#include <gtest/gtest.h>

#include "app/pipeline.h"
#include "app/routes.h"
#include "setup/config.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/persist.h"

namespace vorda::testing {

namespace {
struct TokenReply {
  std::string token;
};
JSON_FIELDS(TokenReply, JF(token))
}  // namespace

httplib::Headers tokenHeader(const std::string& token) { return {{"X-Token", token}}; }

HttpFixture::HttpFixture(std::function<void(Router&)> extra) : dir_(makeTempDir()) {
  initAccentTable();
  setDataDir(dir_);
  {
    // A fresh store, as a first start makes it.
    auto d = std::make_unique<DB>();
    d->version = 1;
    ensure(*d);
    std::lock_guard<std::mutex> g(gLock);
    gStore = std::move(d);
  }
  clearDirty();
  setMode(Mode::Server);
  registerAll(router_);
  if (extra) extra(router_);
  chain_ = lanChain(router_);
  server_ = std::make_unique<HttpServer>(chain_);
  std::string err = server_->bind("127.0.0.1", 0);
  if (!err.empty()) throw std::runtime_error("bind: " + err);
  thread_ = std::thread([this] { server_->serve(); });
  // Wait until the listener answers.
  for (int i = 0; i < 200; ++i) {
    if (client().Get("/__ping")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

HttpFixture::~HttpFixture() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
  removeTree(dir_);
}

httplib::Client HttpFixture::client() const {
  httplib::Client c("127.0.0.1", server_->port());
  c.set_read_timeout(30, 0);
  return c;
}

std::string HttpFixture::addUser(const std::string& username, const std::string& password, const std::string& role,
                                 std::vector<std::string> perms) {
  std::lock_guard<std::mutex> g(gLock);
  User u;
  u.id = newID();
  u.username = username;
  u.name = "Nhân viên " + username;
  u.role = role;
  u.perms = std::move(perms);
  u.active = true;
  u.created = Time::now();
  setPassword(u, password);
  db().users[u.id] = u;
  return u.id;
}

std::string HttpFixture::login(const std::string& username, const std::string& password) const {
  json::Object body;
  body.set("username", username).set("password", password);
  auto res = client().Post("/api/login", json::encode(body), "application/json");
  if (!res || res->status != 200) {
    ADD_FAILURE() << "login of " << username << " failed: " << (res ? res->body : "no answer");
    return "";
  }
  TokenReply t;
  json::decode(res->body, t);
  return t.token;
}

std::string HttpFixture::adminToken() const { return login("admin", initialAdminPassword()); }

}  // namespace vorda::testing
