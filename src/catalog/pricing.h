#pragma once
// What the sales screens need to price a cart for one customer.
#include <map>
#include <optional>
#include <string>

#include "json/json.h"
#include "server/http.h"

namespace vorda {

// The pricing object of a customer: last prices, the group's price book and
// discount, and for a known customer its debt, net spend and tier. Keys in
// byte order; those that do not apply are left out, so an empty or unknown
// id gives only {book, groupDiscount, last}.
struct CustomerPricing {
  static inline const std::map<std::string, double> kNoBook{};
  const std::map<std::string, double>* book = &kNoBook;  // the items of the book that applies
  std::optional<std::string> bookName;                   // when a book applies
  std::optional<double> debtCash;                        // known customer
  std::optional<double> debtCompany;                     // known customer
  double groupDiscount = 0;
  std::map<std::string, double> last;  // "product|unit" → last price
  std::optional<double> pointMul;      // customer with a tier
  std::optional<double> spend;         // known customer
  std::optional<double> tierDiscount;  // customer with a tier
  std::optional<std::string> tierName; // customer with a tier
};
JSON_SORTED_FIELDS(CustomerPricing, JF(book), JF(bookName, json::omitEmpty), JF(debtCash, json::omitEmpty),
                   JF(debtCompany, json::omitEmpty), JF(groupDiscount), JF(last), JF(pointMul, json::omitEmpty),
                   JF(spend, json::omitEmpty), JF(tierDiscount, json::omitEmpty), JF(tierName, json::omitEmpty))

// The pricing object of the customer with that id.
CustomerPricing customerPricing(const std::string& customerId);

// GET /api/pricing?customer=
Reply handlePricing(Request& req, Response& res, User& u);

}  // namespace vorda
