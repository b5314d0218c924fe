#pragma once
// Goods receipts from suppliers: the checks, the costs posted into stock,
// serials and batches received, the payment made at once, the debt left and
// the purchase order fulfilled; and their cancellation.
#include <string>
#include <vector>

#include "json/json.h"
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Body of POST /api/purchases.
struct PurchaseReq {
  std::string branchId;
  std::string supplierId;
  std::vector<Line> lines;
  double discount = 0;
  double paid = 0;
  bool paidBank = false;
  bool vatInvoice = false;
  std::string vatInvoiceNo;
  std::string dueDate;  // YYYY-MM-DD; empty: from the supplier's credit days
  std::string note;
  std::string pOrderId;
};
JSON_FIELDS(PurchaseReq, JF(branchId, bound::word), JF(supplierId, bound::word), JF(lines, bound::lines), JF(discount),
            JF(paid), JF(paidBank), JF(vatInvoice), JF(vatInvoiceNo, bound::word), JF(dueDate, bound::word),
            JF(note, bound::note), JF(pOrderId, bound::word))

// A line of goods bought from a supplier as a screen sent it (a receipt's
// or a purchase order's), completed from its product: rate 1 when it has
// none or one of 0 or below (a positive rate out of bounds is refused,
// sentRate), the product's code and
// name, the product's unit when it names none, and its amount at the sent
// price in whole đồng.
Line boughtLine(const Line& sent, const Product& p);

// Checks and stores a receipt; refuses (ApiErr) before changing anything.
Purchase& createPurchase(const User& user, const PurchaseReq& req);

// Takes the goods of a "done" purchase back out and marks it cancelled;
// refuses (ApiErr) before changing anything when something depends on it.
void cancelPurchase(Purchase& p, const User& user);

// One row per stored purchase for the generic document list.
TxRow purchaseTxRow(const Purchase& p);

// POST /api/purchases
Reply handleCreatePurchase(Request& req, Response& res, User& u, PurchaseReq& body);
// POST /api/purchases/{id}/cancel
Reply handleCancelPurchase(Request& req, Response& res, User& u);

}  // namespace vorda
