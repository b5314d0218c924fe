#pragma once
// The real server with helpers to send JSON and read refusals.
#include <gtest/gtest.h>

#include <string>

#include "store/db.h"
#include "support/http_fixture.h"

namespace vorda::testing {

class CatalogTest : public HttpTest {
 protected:
  // The store's JSON without the login sessions, to see that a refusal
  // changed nothing.
  static std::string storeText() {
    std::lock_guard<StoreLock> g(gLock);
    DB copy = db();
    copy.sessions.setNull();
    return json::encode(copy);
  }
};

}  // namespace vorda::testing
