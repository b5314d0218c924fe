#pragma once
// The real server for sales tests, with helpers to post JSON and read
// refusals.
#include <vector>

#include "store/db.h"
#include "support/http_fixture.h"

namespace vorda::testing {

using SalesHttp = HttpTest;

// The reply of GET /api/cash.
struct CashListReply {
  double chi = 0, close = 0, open = 0;
  std::vector<CashEntry> rows;
  double thu = 0;
};
JSON_FIELDS(CashListReply, JF(chi), JF(close), JF(open), JF(rows), JF(thu))

}  // namespace vorda::testing
