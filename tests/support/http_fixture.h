#pragma once
// An in-process server for HTTP tests: a fresh data folder and store, the
// real handler chain on 127.0.0.1 at a free port, and a client for it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/http.h"
#include "server/httpserver.h"
#include "store/db.h"
#include "support/files.h"

namespace vorda::testing {

// An HttpServer over a handler on 127.0.0.1 at a free port, serving on a
// thread of its own until destroyed.
class Listener {
 public:
  explicit Listener(Handler h, const HttpDeadlines& deadlines = {}, HeadCheck check = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return server_.port(); }
  httplib::Client client() const;

 private:
  HttpServer server_;
  std::thread thread_;
};

class HttpFixture {
 public:
  // extra registers test-only routes after the real ones.
  explicit HttpFixture(std::function<void(Router&)> extra = {});
  ~HttpFixture();

  const std::string& dir() const { return dir_; }
  int port() const { return listener_->port(); }
  httplib::Client client() const;
  // The whole handler chain, as the LAN listener runs it.
  Handler chainHandler() const { return chain_; }
  const Router& router() const { return router_; }

  // Adds an active user (under the global lock) and gives its id.
  std::string addUser(const std::string& username, const std::string& password, const std::string& role,
                      std::vector<std::string> perms = {});
  // Logs in through POST /api/login and gives the session token.
  std::string login(const std::string& username, const std::string& password) const;
  std::string adminToken() const;

 private:
  std::string dir_;
  Router router_;
  Handler chain_;
  std::unique_ptr<Listener> listener_;
};

// Saves fail while it lives: a folder stands where the temporary file goes
// and one save is tried (saveFailing() holds from then on); at its end (or
// end()) the folder goes and the store is saved again.
class FailingSaves {
 public:
  explicit FailingSaves(const HttpFixture& f);
  ~FailingSaves() { (void)end(); }
  // Saving works again from here: the save made now.
  Status end();
  FailingSaves(const FailingSaves&) = delete;
  FailingSaves& operator=(const FailingSaves&) = delete;

 private:
  std::string tmp_;
};

// The remote listener's gate in front of the fixture's chain.
class RemoteListener : public Listener {
 public:
  explicit RemoteListener(const HttpFixture& f);
};

// The slowest of GET path requests (with the token, each on a fresh
// connection, one every few milliseconds, at least one) over the span, in
// milliseconds; a request that fails or is not answered 200 fails the test.
// Times GET path, one fresh connection at a time, for span (at least once).
// A stall shows in the 99th percentile; the slowest one also catches a single
// request held up behind a long wait, while one hiccup of a busy machine does
// not fail a test.
struct GetTimes {
  double p99 = 0, worst = 0;  // ms
  size_t count = 0;
};
GetTimes timeGets(int port, const std::string& path, const std::string& token, std::chrono::milliseconds span);

httplib::Headers tokenHeader(const std::string& token);
using files::makeTempDir;
using files::removeTree;

struct ErrorReply {
  std::string error;
};
JSON_FIELDS(ErrorReply, JF(error))

// A test case with its own server, a client, and the administrator logged
// in; requests go out with the administrator's token unless another is
// given.
class HttpTest : public ::testing::Test {
 protected:
  // extra registers test-only routes after the real ones.
  explicit HttpTest(std::function<void(Router&)> extra = {}) : srv(std::move(extra)) {}

  HttpFixture srv;
  httplib::Client c = srv.client();
  std::string token = srv.adminToken();

  httplib::Result post(const std::string& path, const std::string& body, const std::string& who = "") {
    return c.Post(path.c_str(), tokenHeader(who.empty() ? token : who), body, "application/json");
  }
  httplib::Result put(const std::string& path, const std::string& body, const std::string& who = "") {
    return c.Put(path.c_str(), tokenHeader(who.empty() ? token : who), body, "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& who = "") {
    return c.Get(path.c_str(), tokenHeader(who.empty() ? token : who));
  }
  httplib::Result del(const std::string& path, const std::string& who = "") {
    return c.Delete(path.c_str(), tokenHeader(who.empty() ? token : who));
  }

  // The refusal text of a 400 reply; the status otherwise.
  static std::string errorOf(const httplib::Result& res) {
    if (!res || res->status != 400) return "status " + (res ? std::to_string(res->status) : std::string("none"));
    ErrorReply e;
    json::decode(res->body, e);
    return e.error;
  }
  // Decodes a 200 reply into T.
  template <class T>
  static T as(const httplib::Result& res) {
    T v{};
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no reply");
    if (res && res->status == 200) json::decode(res->body, v);
    return v;
  }
};

}  // namespace vorda::testing
