#pragma once
// Customer orders: goods asked for before the sale, with an optional
// deposit and delivery; they reserve no stock and post nothing. A sale
// settles an order and counts its deposit as paid.
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Body of POST /api/orders.
struct OrderReq {
  std::string branchId;
  std::string customerId;
  std::vector<Line> lines;
  double discount = 0;
  double deposit = 0;
  bool depositBank = false;  // the deposit came by bank transfer, else cash
  std::optional<Delivery> delivery;
  std::string expectedDate;
  std::string note;
  std::string attemptKey;  // the POS's checkout attempt (sales/attempts.h)
};
JSON_FIELDS(OrderReq, JF(branchId, bound::word), JF(customerId, bound::word), JF(lines, bound::lines), JF(discount),
            JF(deposit), JF(depositBank), JF(delivery), JF(expectedDate, bound::word), JF(note, bound::note),
            JF(attemptKey, bound::word))

// Checks and stores an order, filing its deposit in the cash book; refuses
// (ApiErr) before changing anything. An empty branch resolves as for any
// document of the user; a customer id that names no customer gives an order
// without customer.
Order& createOrder(const User& user, const OrderReq& req);

// Cancels a "new" order and pays its deposit back; refuses (ApiErr) any
// other order, and a user who does not work in its branch.
void cancelOrder(Order& order, const User& user);

// One row per stored order for the generic document list.
TxRow orderTxRow(const Order& o);

// POST /api/orders
Reply handleCreateOrder(Request& req, Response& res, User& u, OrderReq& body);
// POST /api/orders/{id}/cancel
Reply handleCancelOrder(Request& req, Response& res, User& u);

}  // namespace vorda
