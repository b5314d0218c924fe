#pragma once
// What the sales screens need to price a cart for one customer.
#include <string>

#include "json/json.h"
#include "server/http.h"

namespace vorda {

// The pricing object of a customer (keys sorted): last prices, the group's
// price book and discount, and for a known customer its debt, net spend and
// tier. An empty or unknown id gives only {book, groupDiscount, last}.
json::Object customerPricing(const std::string& customerId);

// GET /api/pricing?customer=
Reply handlePricing(Request& req, Response& res, User& u);

}  // namespace vorda
