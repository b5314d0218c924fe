#pragma once
// The cash book: every receipt and payment of the shop, the period list
// with its balances, manual entries and their cancellation.
#include <string>
#include <vector>

#include "json/json.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Files an entry the caller has filled in: gives it an id, its PT (receipt)
// or PC (payment) code, status "done" when it has none, the time now when it
// has none, and the filing user's open shift in its branch when it names
// none. Gives the stored entry.
CashEntry& addCash(CashEntry entry);

// An automatic entry a document files under its own code: the money it took
// in or paid out, cancelled only together with the document. Amount rounded
// to whole đồng; the caller adds a part, allocations or flags it needs.
CashEntry docCash(const std::string& branchId, const std::string& kind, const std::string& method, double amount,
                  const std::string& category, const std::string& partnerType, const std::string& partnerId,
                  const std::string& partnerName, const std::string& refCode, const std::string& userName);

// Whether a manual cash entry still in force pays part of the document:
// automatic entries (those of the document itself) do not count.
bool paymentsAfter(const std::string& docId);

// The period list. Built as an object of named values: keys in byte order.
struct CashList {
  double chi = 0;    // payments listed
  double close = 0;  // open + thu − chi
  double open = 0;   // balance of everything before the period
  std::vector<const CashEntry*> rows;  // newest first
  double thu = 0;    // receipts listed
};
JSON_SORTED_FIELDS(CashList, JF(chi), JF(close), JF(open), JF(rows), JF(thu))

// GET /api/cash?from=&to=&branch=&method=&kind=&q=&all=
Reply handleListCash(Request& req, Response& res, User& u);
// POST /api/cash?time=YYYY-MM-DDTHH:MM
Reply handleAddCash(Request& req, Response& res, User& u, CashEntry& body);
// POST /api/cash/{id}/cancel
Reply handleCancelCash(Request& req, Response& res, User& u);

}  // namespace vorda
