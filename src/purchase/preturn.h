#pragma once
// Purchase returns: goods sent back to a supplier out of one branch. Their
// value comes off what the shop owes the supplier (the purchase returned
// against, else the opening debt and the purchases by due date); the rest
// the supplier refunds. A return is never cancelled.
#include <string>
#include <vector>

#include "json/json.h"
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Body of POST /api/preturns.
struct PReturnReq {
  std::string branchId;
  std::string supplierId;
  std::string purchaseId;  // may be empty
  std::vector<Line> lines;
  bool receivedBank = false;  // the refund comes by bank transfer
  std::string note;
};
JSON_FIELDS(PReturnReq, JF(branchId, bound::word), JF(supplierId, bound::word), JF(purchaseId, bound::word),
            JF(lines, bound::lines), JF(receivedBank), JF(note, bound::note))

// Checks and stores a return; refuses (ApiErr) before changing anything.
PReturn& createPReturn(const User& user, const PReturnReq& req);

// One row per stored return for the generic document list.
TxRow pReturnTxRow(const PReturn& r);

// POST /api/preturns
Reply handleCreatePReturn(Request& req, Response& res, User& u, PReturnReq& body);

}  // namespace vorda
