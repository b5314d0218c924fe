#pragma once
// Sale lines and invoice creation: the checks, the two-part money model,
// payments and debt, numbering, stock posting, points and the automatic
// receipts.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Body of POST /api/invoices: a priced cart and how it is paid.
struct InvoiceReq {
  std::string branchId;
  std::string customerId;
  std::vector<Line> lines;
  double discount = 0;
  double pointsUsed = 0;
  double payCash = 0;
  double payBank = 0;
  double payCard = 0;
  std::string dueDate;
  std::string orderId;
  std::optional<Delivery> delivery;
  std::string note;
  std::string promoNote;
  std::string vatInvoiceNo;
  bool force = false;  // skip the credit-limit check
  std::string voucherCode;
  std::string repairId;
  std::string qrCode;
  // A random text the POS makes once per checkout of a cart and sends again
  // with every retry of it, until it knows how the sale ended.
  std::string attemptKey;
};
JSON_FIELDS(InvoiceReq, JF(branchId, bound::word), JF(customerId, bound::word), JF(lines, bound::lines), JF(discount),
            JF(pointsUsed), JF(payCash), JF(payBank), JF(payCard), JF(dueDate, bound::word), JF(orderId, bound::word),
            JF(delivery), JF(note, bound::note), JF(promoNote, bound::note), JF(vatInvoiceNo, bound::word), JF(force),
            JF(voucherCode, bound::word), JF(repairId, bound::word), JF(qrCode, bound::word),
            JF(attemptKey, bound::word))

struct PreparedLines {
  std::vector<Line> lines;
  double subtotal = 0;  // sum of line amounts
  double vatTotal = 0;  // sum of line VAT amounts
};

// Completes sale lines from their products and recomputes their amounts and
// VAT; lines with a quantity of 0 or less are dropped. Fields only the
// server sets (cost, batches taken, returned, stock-take counts) start from
// zero. Refuses (ApiErr) unknown products, and negative prices, discounts
// and VAT rates on the lines kept.
PreparedLines prepLines(const std::vector<Line>& lines);

// Checks and stores a sale; refuses (ApiErr) before changing anything.
Invoice& createInvoice(const User& user, const InvoiceReq& req);

// The same, once per attempt key (sales/attempts.h): the retry of a
// checkout whose reply was lost gets the invoice it made. Caller holds gLock
// (checked).
const Invoice& createInvoiceOnce(const User& user, const InvoiceReq& req);

// One row per stored invoice for the generic document list.
TxRow invoiceTxRow(const Invoice& inv);

// POST /api/invoices
Reply handleCreateInvoice(Request& req, Response& res, User& u, InvoiceReq& body);

}  // namespace vorda
