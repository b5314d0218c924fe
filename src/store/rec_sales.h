#pragma once
// Sales documents and the money records around them: invoices with their
// delivery, customer orders and returns, the cash book with its debt
// allocations, shifts, vouchers, payment QRs, received bank transfers and
// repair tickets.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "store/bounds.h"
#include "store/rec_line.h"

namespace vorda {

// Delivery data of an invoice or an order.
struct Delivery {
  std::string partnerId;
  std::string partner;  // the delivery partner's name
  std::string code;     // the carrier's waybill code
  std::string receiver;
  std::string phone;
  std::string address;
  double fee = 0;       // charged to the customer
  double shipCost = 0;  // paid to the carrier
  double cod = 0;       // kept as sent
  std::string status;  // one of the constants below, or any text set later
  static constexpr const char* kPending = "pending";
  static constexpr const char* kShipping = "shipping";
  static constexpr const char* kDone = "done";
  static constexpr const char* kFailed = "failed";
  bool operator==(const Delivery&) const = default;
};
JSON_FIELDS(Delivery, JF(partnerId, bound::word), JF(partner, bound::name), JF(code, bound::word),
            JF(receiver, bound::name), JF(phone, bound::word), JF(address, bound::address), JF(fee), JF(shipCost),
            JF(cod), JF(status, bound::word))

// A sale. Its money is split into the company part (VAT lines with their VAT)
// and the cash part (the other lines plus the delivery fee).
struct Invoice {
  std::string id;
  std::string code;
  std::string branchId;
  std::string userId;
  std::string userName;
  std::string customerId;  // empty for a walk-in sale
  std::string customerName;
  Time time;
  NullableList<Line> lines;
  double subtotal = 0;  // sum of line amounts, before VAT
  double vatTotal = 0;
  double discount = 0;
  double pointsUsed = 0;
  double pointsValue = 0;  // đồng value of the redeemed points
  double pointsEarned = 0;
  double deliveryFee = 0;
  double total = 0;         // companyTotal + cashTotal
  double companyTotal = 0;  // after its share of the reductions
  double cashTotal = 0;     // after its share of the reductions, with the delivery fee
  double payCash = 0;
  double payBank = 0;
  double payCard = 0;
  double deposit = 0;  // of the linked order and/or repair ticket, counted as paid
  double paid = 0;     // payments and deposit less the change
  double change = 0;
  double remainCompany = 0;  // open debt of the company part
  double remainCash = 0;     // open debt of the cash part
  std::string dueDate;       // YYYY-MM-DD
  std::string vatInvoiceNo;  // VAT invoice issued elsewhere
  std::string orderId;
  std::string orderCode;
  std::optional<Delivery> delivery;  // absent when the sale has no delivery
  std::string promoNote;
  std::string note;
  std::string status;  // one of the constants below
  static constexpr const char* kDone = "done";
  static constexpr const char* kCancelled = "cancelled";
  double returnTotal = 0;  // sum of the totals of customer returns against it
  std::string shiftId;
  std::string voucherCode;
  double voucherValue = 0;
  std::string repairId;
  std::string repairCode;
  std::string qrCode;    // the payment QR sent with the sale, as sent
  std::string tierName;  // loyalty tier whose point multiplier was applied
  bool operator==(const Invoice&) const = default;
};
JSON_FIELDS(Invoice, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(userId, bound::word),
            JF(userName, bound::name), JF(customerId, bound::word), JF(customerName, bound::name), JF(time),
            JF(lines, bound::lines), JF(subtotal), JF(vatTotal), JF(discount), JF(pointsUsed), JF(pointsValue),
            JF(pointsEarned), JF(deliveryFee), JF(total), JF(companyTotal), JF(cashTotal), JF(payCash), JF(payBank),
            JF(payCard), JF(deposit), JF(paid), JF(change), JF(remainCompany), JF(remainCash), JF(dueDate, bound::word),
            JF(vatInvoiceNo, bound::word), JF(orderId, bound::word), JF(orderCode, bound::word),
            JF(delivery, json::omitEmpty), JF(promoNote, bound::note), JF(note, bound::note), JF(status, bound::word),
            JF(returnTotal), JF(shiftId, bound::word), JF(voucherCode, bound::word), JF(voucherValue),
            JF(repairId, bound::word), JF(repairCode, bound::word), JF(qrCode, bound::word), JF(tierName, bound::name))

// A customer order: goods asked for before the sale; reserves no stock.
struct Order {
  std::string id;
  std::string code;
  std::string branchId;
  std::string userId;
  std::string userName;
  std::string customerId;
  std::string customerName;
  Time time;
  NullableList<Line> lines;
  double subtotal = 0;  // line amounts plus their VAT
  double discount = 0;
  double total = 0;  // subtotal − discount
  double deposit = 0;
  bool depositBank = false;  // the deposit came by bank transfer, else cash
  std::optional<Delivery> delivery;
  std::string expectedDate;  // as sent
  std::string note;
  std::string status;  // one of the constants below, kDone once invoiced
  static constexpr const char* kNew = "new";
  static constexpr const char* kDone = "done";
  static constexpr const char* kCancelled = "cancelled";
  std::string invoiceCode;  // the invoice that settled it
  bool operator==(const Order&) const = default;
};
JSON_FIELDS(Order, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(userId, bound::word),
            JF(userName, bound::name), JF(customerId, bound::word), JF(customerName, bound::name), JF(time),
            JF(lines, bound::lines), JF(subtotal), JF(discount), JF(total), JF(deposit), JF(depositBank),
            JF(delivery, json::omitEmpty), JF(expectedDate, bound::word), JF(note, bound::note),
            JF(status, bound::word), JF(invoiceCode, bound::word))

// Goods a customer brought back, usually against an invoice.
struct Return {
  std::string id;
  std::string code;
  std::string branchId;
  std::string userId;
  std::string userName;
  std::string invoiceId;  // empty for a return without invoice
  std::string invoiceCode;
  std::string customerId;
  std::string customerName;
  Time time;
  NullableList<Line> lines;
  double subtotal = 0;
  double fee = 0;          // kept by the shop
  double total = 0;        // max(0, subtotal − fee)
  double debtReduced = 0;  // debtCash + debtCompany
  double debtCash = 0;     // taken off the invoice's cash-part debt
  double debtCompany = 0;  // taken off the invoice's company-part debt
  double refund = 0;       // paid back: total − debtReduced
  bool refundBank = false;
  std::string note;
  std::string status;  // always kDone
  static constexpr const char* kDone = "done";
  bool operator==(const Return&) const = default;
};
JSON_FIELDS(Return, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(userId, bound::word),
            JF(userName, bound::name), JF(invoiceId, bound::word), JF(invoiceCode, bound::word),
            JF(customerId, bound::word), JF(customerName, bound::name), JF(time), JF(lines, bound::lines), JF(subtotal),
            JF(fee), JF(total), JF(debtReduced), JF(debtCash), JF(debtCompany), JF(refund), JF(refundBank),
            JF(note, bound::note), JF(status, bound::word))

// The part of a cash entry that paid one debt.
struct PayAlloc {
  std::string refId;    // the paid document's id, or "opening" for opening debt
  std::string refCode;  // the document's code, or "Nợ đầu kỳ"
  double amount = 0;
  std::string part;  // "company" or "cash" for customer debt; empty for supplier debt
  bool operator==(const PayAlloc&) const = default;
};
JSON_FIELDS(PayAlloc, JF(refId, bound::word), JF(refCode, bound::word), JF(amount), JF(part, bound::word))

// A receipt ("thu") or payment ("chi") of the cash book.
struct CashEntry {
  std::string id;
  std::string code;
  std::string branchId;
  Time time;           // when the money moved
  std::string kind;    // "thu" or "chi"
  std::string method;  // "cash", "bank" or "card"
  double amount = 0;   // positive
  std::string category;
  std::string partnerType;  // "customer", "supplier", "supplier_in", "staff", "delivery" or "other"
  std::string partnerId;
  std::string partnerName;
  std::string refCode;    // the document that caused it
  std::string part;       // customer money: "company", "cash", "mixed" or empty
  bool auto_ = false;     // filed by a document, cancelled only through it
  bool business = false;  // counts in the business result
  std::string userName;
  std::string note;
  std::string status;  // one of the constants below
  static constexpr const char* kDone = "done";
  static constexpr const char* kCancelled = "cancelled";
  NullableList<PayAlloc> allocs;
  std::string shiftId;
  bool operator==(const CashEntry&) const = default;
};
JSON_FIELDS(CashEntry, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(time),
            JF(kind, bound::word), JF(method, bound::word), JF(amount), JF(category, bound::name),
            JF(partnerType, bound::word), JF(partnerId, bound::word), JF(partnerName, bound::name),
            JF(refCode, bound::word), JF(part, bound::word), JK(auto_, "auto"), JF(business), JF(userName, bound::name),
            JF(note, bound::note), JF(status, bound::word), JF(allocs, json::omitEmpty, bound::many),
            JF(shiftId, bound::word))

// What a shift took in and paid out. It is built as an object of named
// values, so its keys are written in byte order.
struct ShiftSummary {
  double cashIn = 0;                  // cash receipts
  double cashOut = 0;                 // cash payments
  NullableMap<double> chi;            // payments by category
  int64_t count = 0;                  // invoices
  double debt = 0;                    // their total − paid
  double discount = 0;                // their pointsValue + discount
  double expected = 0;                // openCash + cashIn − cashOut
  NullableMap<double> pay;            // receipts by method: "cash", "bank", "card"
  double returns = 0;                 // totals of the cashier's returns in the shift
  NullableMap<double> thu;            // receipts by category
  double total = 0;                   // invoice totals
  bool operator==(const ShiftSummary&) const = default;
};
JSON_SORTED_FIELDS(ShiftSummary, JF(cashIn), JF(cashOut), JF(chi), JF(count), JF(debt), JF(discount), JF(expected),
                   JF(pay), JF(returns), JF(thu), JF(total))

// One cashier's working period at one branch's till.
struct Shift {
  std::string id;
  std::string code;
  std::string branchId;
  std::string userId;
  std::string userName;
  Time openAt;
  Time closeAt;  // zero while open
  double openCash = 0;
  double counted = 0;   // cash counted at closing
  double expected = 0;  // cash the system expects at closing
  double diff = 0;      // counted − expected
  double handover = 0;  // cash left in the drawer for the next shift
  std::string note;
  std::string status;  // one of the constants below
  static constexpr const char* kOpen = "open";
  static constexpr const char* kClosed = "closed";
  std::optional<ShiftSummary> summary;  // stored at closing, refreshed in open shifts by the list
  bool operator==(const Shift&) const = default;
};
JSON_FIELDS(Shift, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(userId, bound::word),
            JF(userName, bound::name), JF(openAt), JF(closeAt), JF(openCash), JF(counted), JF(expected), JF(diff),
            JF(handover), JF(note, bound::note), JF(status, bound::word), JF(summary, json::omitEmpty))

struct Voucher {
  std::string id;
  std::string code;  // upper case, unique without regard to case
  std::string name;
  std::string type;  // "pct": value is a percentage; otherwise an amount in đồng
  double value = 0;
  double maxDiscount = 0;  // cap of a percentage reduction, 0 = none
  double minTotal = 0;     // smallest order value (goods with VAT)
  std::string from;        // first valid day YYYY-MM-DD, empty = open
  std::string to;          // last valid day YYYY-MM-DD, empty = open
  int64_t usageLimit = 0;  // 0 = unlimited
  int64_t used = 0;
  std::string customerId;  // when set, only this customer may use it
  bool active = false;
  std::string note;
  bool operator==(const Voucher&) const = default;
};
JSON_FIELDS(Voucher, JF(id, bound::word), JF(code, bound::word), JF(name, bound::name), JF(type, bound::word),
            JF(value), JF(maxDiscount), JF(minTotal), JF(from, bound::word), JF(to, bound::word), JF(usageLimit),
            JF(used), JF(customerId, bound::word), JF(active), JF(note, bound::note))

// A payment QR: an invoice number reserved for a bank transfer.
struct QRPay {
  std::string code;
  double amount = 0;   // expected
  Time created;        // creation or last reuse
  std::string status;  // one of the constants below
  static constexpr const char* kPending = "pending";
  static constexpr const char* kPaid = "paid";
  Time paidAt;
  double paidAmount = 0;  // of the matching transfer, or amount when confirmed by hand
  std::string bankRef;    // the matching transfer's ref
  bool manual = false;    // confirmed by hand
  bool used = false;      // its code was taken by an invoice
  std::string userId;
  std::string branchId;
  bool operator==(const QRPay&) const = default;
};
JSON_FIELDS(QRPay, JF(code, bound::word), JF(amount), JF(created), JF(status, bound::word), JF(paidAt), JF(paidAmount),
            JF(bankRef, bound::name), JF(manual), JF(used), JF(userId, bound::word), JF(branchId, bound::word))

// A transfer reported by the bank webhook.
struct BankTx {
  Time time;  // arrival
  double amount = 0;
  std::string content;  // the transfer text
  std::string ref;      // the service's references
  std::string account;  // the receiving account
  std::string gateway;
  std::string matched;  // code of the QR it paid
  bool operator==(const BankTx&) const = default;
};
JSON_FIELDS(BankTx, JF(time), JF(amount), JF(content, bound::note), JF(ref, bound::name), JF(account, bound::word),
            JF(gateway, bound::name), JF(matched, bound::word))

struct RepairNote {
  Time time;
  std::string user;  // the user's name
  std::string text;
  bool operator==(const RepairNote&) const = default;
};
JSON_FIELDS(RepairNote, JF(time), JF(user, bound::name), JF(text, bound::note))

// A device taken in for repair or warranty service.
struct Repair {
  std::string id;
  std::string code;
  std::string branchId;
  std::string customerId;
  std::string customerName;
  std::string phone;
  std::string device;
  std::string serial;  // serial number or IMEI
  std::string accessories;
  std::string issue;      // fault reported
  std::string condition;  // on arrival
  std::string warranty;   // "in" or "out" when known, else as sent
  std::string warrantyInfo;
  Time receivedAt;
  std::string promised;  // YYYY-MM-DD
  std::string technician;
  std::string diagnosis;
  NullableList<Line> parts;  // billed and taken from stock by the sale
  double laborFee = 0;
  double estimate = 0;  // laborFee + the parts' amounts
  double deposit = 0;   // advance paid when the device came in
  std::string status;  // one of the constants below
  static constexpr const char* kReceived = "received";
  static constexpr const char* kChecking = "checking";
  static constexpr const char* kWaiting = "waiting";
  static constexpr const char* kRepairing = "repairing";
  static constexpr const char* kDone = "done";
  static constexpr const char* kReturned = "returned";
  static constexpr const char* kCancelled = "cancelled";
  std::string invoiceId;
  std::string invoiceCode;
  Time returnedAt;
  std::string userName;            // who took the device in
  NullableList<RepairNote> notes;  // oldest first
  bool operator==(const Repair&) const = default;
};
JSON_FIELDS(Repair, JF(id, bound::word), JF(code, bound::word), JF(branchId, bound::word), JF(customerId, bound::word),
            JF(customerName, bound::name), JF(phone, bound::word), JF(device, bound::name), JF(serial, bound::word),
            JF(accessories, bound::note), JF(issue, bound::note), JF(condition, bound::note), JF(warranty, bound::word),
            JF(warrantyInfo, bound::note), JF(receivedAt), JF(promised, bound::word), JF(technician, bound::name),
            JF(diagnosis, bound::note), JF(parts, bound::lines), JF(laborFee), JF(estimate), JF(deposit),
            JF(status, bound::word), JF(invoiceId, bound::word), JF(invoiceCode, bound::word), JF(returnedAt),
            JF(userName, bound::name), JF(notes))

// A posting the server answered for a checkout attempt of the POS (the
// attempt key it sent), stored under the user's id and the key: the POS's
// retry of it gets the same document back, before or after a restart.
struct Attempt {
  std::string user;  // the user's id
  std::string kind;  // what was posted: "invoice", "order", "return", "payment"
  std::string id;    // the document (for a payment, its cash entry)
  Time time;         // when it was answered: a user's oldest is dropped first
  bool operator==(const Attempt&) const = default;
};
JSON_FIELDS(Attempt, JF(user), JF(kind), JF(id), JF(time))

}  // namespace vorda
