#pragma once
// The real server for sales tests, with helpers to post JSON and read
// refusals.
#include <gtest/gtest.h>

#include <string>

#include "store/db.h"
#include "support/http_fixture.h"

namespace vorda::testing {

struct ErrorBody {
  std::string error;
};
JSON_FIELDS(ErrorBody, JF(error))

class SalesHttp : public ::testing::Test {
 protected:
  HttpFixture srv;
  httplib::Client c = srv.client();
  std::string token = srv.adminToken();

  httplib::Result post(const std::string& path, const std::string& body, const std::string& as = "") {
    return c.Post(path.c_str(), tokenHeader(as.empty() ? token : as), body, "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& as = "") {
    return c.Get(path.c_str(), tokenHeader(as.empty() ? token : as));
  }
  // The refusal text of a 400 reply; the status otherwise.
  static std::string errorOf(const httplib::Result& res) {
    if (!res || res->status != 400) return "status " + (res ? std::to_string(res->status) : std::string("none"));
    ErrorBody e;
    json::decode(res->body, e);
    return e.error;
  }
  template <class T>
  static T as(const httplib::Result& res) {
    T v{};
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no reply");
    if (res && res->status == 200) json::decode(res->body, v);
    return v;
  }
};

}  // namespace vorda::testing
