#pragma once
// Purchasing documents: goods receipts, returns to suppliers and purchase
// orders.
#include <string>
#include <vector>

#include "json/json.h"
#include "store/bounds.h"
#include "store/rec_line.h"

namespace vorda {

// Goods received from a supplier into one branch.
struct Purchase {
  std::string id;
  std::string code;
  std::string branchId;
  std::string userId;
  std::string userName;
  std::string supplierId;  // empty for a purchase without supplier
  std::string supplierName;
  Time time;
  NullableList<Line> lines;  // cost: per base unit after the document discount
  double subtotal = 0;
  double discount = 0;
  double total = 0;         // subtotal − discount
  bool vatInvoice = false;  // the supplier issued a VAT invoice
  std::string vatInvoiceNo;
  double paid = 0;  // paid when the purchase was made; later payments do not change it
  bool paidBank = false;
  double remain = 0;    // debt still owed on this purchase
  std::string dueDate;  // YYYY-MM-DD
  std::string note;
  std::string status;  // one of the constants below
  static constexpr const char* kDone = "done";
  static constexpr const char* kCancelled = "cancelled";
  double returnTotal = 0;  // value of the purchase returns against it
  std::string pOrderId;    // the purchase order it fulfilled
  std::string pOrderCode;
  bool operator==(const Purchase&) const = default;
};
JSON_FIELDS(Purchase, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(userId, bound::word),
            JF(userName, bound::name), JF(supplierId, bound::word), JF(supplierName, bound::name), JF(time),
            JF(lines, bound::lines), JF(subtotal), JF(discount), JF(total), JF(vatInvoice),
            JF(vatInvoiceNo, bound::word), JF(paid), JF(paidBank), JF(remain), JF(dueDate, bound::word),
            JF(note, bound::note), JF(status, bound::word), JF(returnTotal), JF(pOrderId, bound::word),
            JF(pOrderCode, bound::word))

// Goods sent back to a supplier.
struct PReturn {
  std::string id;
  std::string code;
  std::string branchId;
  std::string userId;
  std::string userName;
  std::string purchaseId;  // empty when not against a purchase
  std::string purchaseCode;
  std::string supplierId;
  std::string supplierName;
  Time time;
  NullableList<Line> lines;  // price: the return price per line unit
  double total = 0;
  double debtReduced = 0;  // taken off what the shop owes the supplier
  double received = 0;     // refunded by the supplier: total − debtReduced
  std::string note;
  std::string status;  // always kDone
  static constexpr const char* kDone = "done";
  bool operator==(const PReturn&) const = default;
};
JSON_FIELDS(PReturn, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(userId, bound::word),
            JF(userName, bound::name), JF(purchaseId, bound::word), JF(purchaseCode, bound::word),
            JF(supplierId, bound::word), JF(supplierName, bound::name), JF(time), JF(lines, bound::lines), JF(total),
            JF(debtReduced), JF(received), JF(note, bound::note), JF(status, bound::word))

// What the shop has ordered from a supplier for one branch.
struct POrder {
  std::string id;
  std::string code;
  std::string branchId;
  std::string supplierId;
  std::string supplierName;
  std::string userName;
  Time time;
  std::string expected;     // expected delivery date, as sent
  NullableList<Line> lines;  // price: expected purchase price; returned: received so far, in line units
  double total = 0;
  std::string note;
  std::string status;  // one of the constants below
  static constexpr const char* kNew = "new";
  static constexpr const char* kPartial = "partial";
  static constexpr const char* kDone = "done";
  static constexpr const char* kCancelled = "cancelled";
  NullableList<std::string> purchases;  // codes of the purchases received against it, in order
  bool operator==(const POrder&) const = default;
};
JSON_FIELDS(POrder, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(supplierId, bound::word),
            JF(supplierName, bound::name), JF(userName, bound::name), JF(time), JF(expected, bound::word),
            JF(lines, bound::lines), JF(total), JF(note, bound::note), JF(status, bound::word),
            JF(purchases, bound::many))

}  // namespace vorda
