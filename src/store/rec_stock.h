#pragma once
// The stock ledger, batches, serials, transfers and stock takes.
#include <string>
#include <vector>

#include "json/json.h"
#include "store/bounds.h"
#include "store/rec_line.h"

namespace vorda {

// One entry of the stock-move ledger; entries are only ever appended.
struct StockMove {
  Time time;  // the time of the document that caused the move
  std::string productId;  // the stock-bearing product
  std::string branchId;
  double qty = 0;      // signed base units: positive into the branch
  double balance = 0;  // the branch's stock right after the move
  double cost = 0;     // per base unit
  std::string type;
  std::string refCode;
  std::string partner;
  bool operator==(const StockMove&) const = default;
};
JSON_FIELDS(StockMove, JF(time), JF(productId, bound::word), JF(branchId, bound::word), JF(qty), JF(balance), JF(cost),
            JF(type, bound::word), JF(refCode, bound::word), JF(partner, bound::name))

// One lot of one stock-bearing product in one branch; never deleted.
struct Batch {
  std::string id;
  std::string productId;
  std::string branchId;
  std::string code;
  std::string expiry;  // YYYY-MM-DD or empty
  double qty = 0;      // base units left
  bool operator==(const Batch&) const = default;
};
JSON_FIELDS(Batch, JF(id, bound::word), JF(productId, bound::word), JF(branchId, bound::word), JF(code, bound::word),
            JF(expiry, bound::word), JF(qty))

struct Serial {
  std::string id;
  std::string productId;  // the stock-bearing product it was received as
  std::string branchId;   // where it is or was last
  std::string serial;
  std::string status;  // one of the constants below
  static constexpr const char* kIn = "in";
  static constexpr const char* kSold = "sold";
  static constexpr const char* kTransfer = "transfer";
  std::string purchaseCode;
  std::string invoiceId;
  std::string invoiceCode;
  std::string customerId;
  Time soldAt;  // zero until first sold
  std::string warrantyUntil;  // YYYY-MM-DD or empty
  Time created;
  bool operator==(const Serial&) const = default;
};
JSON_FIELDS(Serial, JF(id, bound::word), JF(productId, bound::word), JF(branchId, bound::word), JF(serial, bound::word),
            JF(status, bound::word), JF(purchaseCode, bound::word), JF(invoiceId, bound::word),
            JF(invoiceCode, bound::word), JF(customerId, bound::word), JF(soldAt), JF(warrantyUntil, bound::word),
            JF(created))

struct Transfer {
  std::string id;
  std::string code;
  std::string fromBranch;
  std::string toBranch;
  std::string userName;
  Time time;
  Time recvTime;  // zero until received
  NullableList<Line> lines;
  double total = 0;  // value at cost
  std::string note;
  std::string status;  // one of the constants below
  static constexpr const char* kSending = "sending";
  static constexpr const char* kReceived = "received";
  static constexpr const char* kCancelled = "cancelled";
  bool operator==(const Transfer&) const = default;
};
JSON_FIELDS(Transfer, JF(id, bound::word), JF(code, bound::word), JF(fromBranch, bound::word),
            JF(toBranch, bound::word), JF(userName, bound::name), JF(time), JF(recvTime), JF(lines, bound::lines),
            JF(total), JF(note, bound::note), JF(status, bound::word))

struct StockTake {
  std::string id;
  std::string code;
  std::string branchId;
  std::string userName;
  Time time;  // creation, then balancing
  NullableList<Line> lines;
  double totalUp = 0;    // base units gained
  double totalDown = 0;  // base units lost, as a positive number
  double valueDiff = 0;  // whole đồng gained (positive) or lost (negative)
  std::string note;
  std::string status;  // one of the constants below
  static constexpr const char* kDraft = "draft";
  static constexpr const char* kBalanced = "balanced";
  static constexpr const char* kCancelled = "cancelled";
  bool operator==(const StockTake&) const = default;
};
JSON_FIELDS(StockTake, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(userName, bound::name),
            JF(time), JF(lines, bound::lines), JF(totalUp), JF(totalDown), JF(valueDiff), JF(note, bound::note),
            JF(status, bound::word))

}  // namespace vorda
