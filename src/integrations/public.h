#pragma once
// The public web-shop API: a shop's own web site reads the catalogue and
// places orders with the shop's API key instead of a user session. Orders
// placed this way are ordinary orders with their delivery, made by the
// built-in user Website.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "server/door.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// The routes run behind the door with the shop's web-site key
// (Guard::WebKey): every reply carries the cross-origin headers, a
// pre-flight is answered at once, and the handlers run as the built-in user
// Website (websiteUser()).

// One product as the web shop sees it, keys in this order.
struct PublicProduct {
  std::string code;
  std::string barcode;
  std::string name;
  std::string attrs;
  std::string groupCode;
  double price = 0;
  std::string unit;
  double stock = 0;      // the whole shop, three decimals
  std::string category;  // the category's name, empty when none
  std::string brand;
  std::string image;
  std::string description;
  int64_t warrantyMonths = 0;
  std::string updated;  // created, RFC 3339 in whole seconds
};
JSON_FIELDS(PublicProduct, JF(code), JF(barcode), JF(name), JF(attrs), JF(groupCode), JF(price), JF(unit), JF(stock),
            JF(category), JF(brand), JF(image), JF(description), JF(warrantyMonths), JF(updated))

// The buyer of a web-shop order; the keys match in any letter case.
struct PublicCustomer {
  std::string name;
  std::string phone;
  std::string address;
  std::string email;
};
JSON_FIELDS(PublicCustomer, JK(name, "Name", bound::name), JK(phone, "Phone", bound::word),
            JK(address, "Address", bound::address), JK(email, "Email", bound::name))

struct PublicLine {
  std::string code;  // product code
  double qty = 0;
  double price = 0;  // accepted and ignored: the catalogue's price is charged
};
JSON_FIELDS(PublicLine, JF(code, bound::word), JF(qty), JF(price))

// Body of POST /api/public/orders (at most 1 MiB).
struct PublicOrderReq {
  PublicCustomer customer;
  std::vector<PublicLine> lines;
  std::string note;
  double shipFee = 0;  // delivery fee charged to the buyer
  double deposit = 0;  // accepted and ignored
  std::string source;  // the calling shop's label; "Website" when empty
  std::string externalId;
};
JSON_FIELDS(PublicOrderReq, JF(customer), JF(lines, bound::lines), JF(note, bound::note), JF(shipFee), JF(deposit),
            JF(source, bound::name), JF(externalId, bound::word))

// Reply of POST /api/public/orders.
struct PublicOrderReply {
  std::string code;
  std::string status;
  double total = 0;
};
JSON_FIELDS(PublicOrderReply, JF(code), JF(status), JF(total))

// Reply of GET /api/public/orders/{code}.
struct PublicOrderStatus {
  std::string code;
  std::string status;
  double total = 0;
  std::string invoiceCode;
  std::optional<Delivery> delivery;  // of the order's invoice, when it has one
};
JSON_FIELDS(PublicOrderStatus, JF(code), JF(status), JF(total), JF(invoiceCode), JF(delivery, json::omitEmpty))

// The catalogue for the web shop: active goods other than services,
// filtered by category name (any letter case) and search text q, by code.
std::vector<PublicProduct> publicProducts(const std::string& q, const std::string& category);

// Places a web-shop order as the built-in user, its lines at the
// catalogue's prices (active goods other than services only): booked to
// the customer with the buyer's phone when name and address are that
// customer's too (accents, case and blanks aside), to no customer when they
// are not, to a new customer for a phone not known; files an ordinary order
// with its delivery. Refuses (ApiErr) before changing anything but the new
// customer.
PublicOrderReply createPublicOrder(const PublicOrderReq& req);

// GET /api/public/products?q=&category=
Reply handlePublicProducts(Request& req);
// GET /api/public/categories
Reply handlePublicCategories(Request& req);
// POST /api/public/orders: at most 20 orders from one address (clientIP)
// within 10 minutes, refused before anything is read or made. Its body is
// refused as a whole (kBadData) when it does not read.
void readBody(const Request& req, PublicOrderReq& body);
Reply handleCreatePublicOrder(Request& req, PublicOrderReq& body);
// GET /api/public/orders/{code}?phone=: only with the phone of the order's
// receiver or customer (digits compared); otherwise "Không tìm thấy đơn",
// as for a code no order has.
Reply handlePublicOrderStatus(Request& req);

// Forgets the orders counted per address.
void TEST_forgetWebOrders();

}  // namespace vorda
