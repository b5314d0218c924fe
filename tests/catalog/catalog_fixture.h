#pragma once
// The real server with helpers to send JSON and read refusals.
#include <gtest/gtest.h>

#include <string>

#include "store/db.h"
#include "support/http_fixture.h"

namespace vorda::testing {

struct ErrorReply {
  std::string error;
};
JSON_FIELDS(ErrorReply, JF(error))

class CatalogTest : public ::testing::Test {
 protected:
  HttpFixture srv;
  httplib::Client c = srv.client();
  std::string token = srv.adminToken();

  httplib::Result post(const std::string& path, const std::string& body) {
    return c.Post(path.c_str(), tokenHeader(token), body, "application/json");
  }
  httplib::Result put(const std::string& path, const std::string& body) {
    return c.Put(path.c_str(), tokenHeader(token), body, "application/json");
  }
  httplib::Result del(const std::string& path) { return c.Delete(path.c_str(), tokenHeader(token)); }
  httplib::Result get(const std::string& path) { return c.Get(path.c_str(), tokenHeader(token)); }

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
  // The store's JSON without the login sessions, to see that a refusal
  // changed nothing.
  static std::string storeText() {
    std::lock_guard<std::mutex> g(gLock);
    DB copy = db();
    copy.sessions.setNull();
    return json::encode(copy);
  }
};

}  // namespace vorda::testing
