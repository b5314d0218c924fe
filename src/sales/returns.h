#pragma once
// Customer returns: goods taken back into stock, against an invoice (whose
// lines limit what may come back) or without one; the money goes first off
// what the invoice still owes, the rest is paid back. Returns are never
// cancelled.
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// A line of a return request: the goods and the position, from 0, of the
// invoice line they come from.
struct ReturnLine : Line {
  int64_t idx = 0;
};
JSON_FIELDS(ReturnLine, JBASE(Line), JF(idx))

// Body of POST /api/returns.
struct ReturnReq {
  std::string branchId;
  std::string invoiceId;
  std::string customerId;
  std::vector<ReturnLine> lines;
  double fee = 0;  // kept by the shop
  bool refundBank = false;
  std::string note;
  std::string attemptKey;  // the return dialog's attempt (sales/attempts.h)
};
JSON_FIELDS(ReturnReq, JF(branchId, bound::word), JF(invoiceId, bound::word), JF(customerId, bound::word),
            JF(lines, bound::lines), JF(fee), JF(refundBank), JF(note, bound::note), JF(attemptKey, bound::word))

// Checks and stores a return with its stock, serials, debt reduction, refund
// and points; refuses (ApiErr) before changing anything.
Return& createReturn(const User& user, const ReturnReq& req);

// One row per stored return for the generic document list.
TxRow returnTxRow(const Return& r);

// POST /api/returns
Reply handleCreateReturn(Request& req, Response& res, User& u, ReturnReq& body);

}  // namespace vorda
