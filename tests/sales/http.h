#pragma once
// The real server for sales tests, with helpers to post JSON and read
// refusals.
#include "support/http_fixture.h"

namespace vorda::testing {

using SalesHttp = HttpTest;

}  // namespace vorda::testing
