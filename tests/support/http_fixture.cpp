/*
 * Runs the server inside the test process and talks to it over loopback. HttpFixture puts a new
 * store into the global gStore, registers the routes, builds the LAN chain from them and hands it
 * to a Listener, which serves on its own thread. RemoteListener serves the same chain through
 * another handler. Since gStore is shared by the whole process, a second fixture replaces the
 * store of the first.
 */
#include "support/http_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/pipeline.h"
#include "app/routes.h"
#include "remote/remote.h"
#include "server/session.h"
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

Listener::Listener(Handler h, const HttpDeadlines& deadlines, HeadCheck check)
    : server_(std::move(h), std::move(check)) {
  server_.TEST_setDeadlines(deadlines);
  // Port 0 lets the system choose a free one. Binding before the thread starts means that a
  // failure throws in the test's own thread.
  if (Status bound = server_.bind("127.0.0.1", 0); !bound.ok()) throw std::runtime_error("bind: " + bound.text());
  thread_ = std::thread([this] { server_.serve(); });
  // Wait until the listener answers.
  for (int i = 0; i < 200; ++i) {
    // Any answer will do, a 404 too, since the result is false only when no response came. After
    // 200 tries the constructor goes on without an error.
    if (client().Get("/__ping")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Listener::~Listener() {
  // serve() has to return before join can, so the stop comes first.
  server_.stop();
  thread_.join();
}

httplib::Client Listener::client() const {
  httplib::Client c("127.0.0.1", port());
  c.set_read_timeout(30, 0);
  return c;
}

FailingSaves::FailingSaves(const HttpFixture& f) : tmp_(f.dir() + "/db.json.tmp") {
  // A folder under this name cannot be opened for writing, even by root, whom file permissions
  // would not stop.
  if (::mkdir(tmp_.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << tmp_;
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_FALSE(saveNow().ok());
  EXPECT_TRUE(saveFailing());
}

Status FailingSaves::end() {
  // An empty tmp_ marks the end as done, so the destructor does not save again after an explicit
  // end().
  if (tmp_.empty()) return Status();
  ::rmdir(tmp_.c_str());
  tmp_.clear();
  std::lock_guard<StoreLock> g(gLock);
  return saveNow();
}

RemoteListener::RemoteListener(const HttpFixture& f)
    : Listener(remoteHandler(f.chainHandler()), {}, remoteAdmission(f.router())) {}

GetTimes timeGets(int port, const std::string& path, const std::string& token, std::chrono::milliseconds span) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> took;
  auto end = Clock::now() + span;
  do {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    auto start = Clock::now();
    auto res = c.Get(path.c_str(), tokenHeader(token));
    // Recorded before the reply is checked, so took holds at least one time even when the first
    // request fails, and back() below has an element.
    took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!res || res->status != 200) {
      ADD_FAILURE() << "GET " << path << ": " << (res ? std::to_string(res->status) : httplib::to_string(res.error()));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() < end);
  std::sort(took.begin(), took.end());
  GetTimes t;
  t.count = took.size();
  t.worst = took.back();
  // With 200 times this is index 198, the second slowest; up to 100 times it is the last index, so
  // p99 equals worst.
  t.p99 = took[std::min(took.size() - 1, took.size() * 99 / 100)];
  return t;
}

HttpFixture::HttpFixture(std::function<void(Router&)> extra) : dir_(makeTempDir()) {
  initAccentTable();
  setDataDir(dir_);
  {
    // A fresh store, as a first start makes it.
    auto d = std::make_unique<DB>();
    d->version = 1;
    ensure(*d);
    std::lock_guard<StoreLock> g(gLock);
    gStore = std::move(d);
  }
  TEST_clearDirty();
  TEST_clearLoginThrottle();
  setMode(Mode::Server);
  registerAll(router_);
  if (extra) extra(router_);
  chain_ = lanChain(router_);
  listener_ = std::make_unique<Listener>(chain_, HttpDeadlines{}, lanAdmission(router_));
}

HttpFixture::~HttpFixture() {
  // The serving thread is stopped and joined before its data folder goes.
  listener_.reset();
  removeTree(dir_);
}

httplib::Client HttpFixture::client() const { return listener_->client(); }

std::string HttpFixture::addUser(const std::string& username, const std::string& password, const std::string& role,
                                 std::vector<std::string> perms) {
  // The listener is already serving on another thread, so the store changes under its lock.
  std::lock_guard<StoreLock> g(gLock);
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
    // Marks the test failed but lets it run on. HttpTest's request helpers take an empty token to
    // mean the administrator's.
    ADD_FAILURE() << "login of " << username << " failed: " << (res ? res->body : "no answer");
    return "";
  }
  TokenReply t;
  json::decode(res->body, t);
  return t.token;
}

std::string HttpFixture::adminToken() const { return login("admin", initialAdminPassword()); }

}  // namespace vorda::testing
