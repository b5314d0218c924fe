/*
 * Takes, stores and cancels customer orders, moving any deposit through the cash book. createOrder
 * builds the order in a local object and runs its checks there, then draws the number, files the
 * deposit and stores the record, in that order. cancelOrder files the opposite cash entry and
 * changes only the status, so the order stays on record with its deposit figure.
 */
#include "sales/order.h"

#include "sales/attempts.h"
#include "sales/cash.h"
#include "sales/invoice.h"
#include "store/access.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

// The deposit's receipt when it is taken, or its refund when the order is
// cancelled: by bank or in cash as it came, under the order's code.
void fileDeposit(const Order& o, const std::string& kind, const std::string& category, const User& user) {
  addCash(docCash(o.branchId, kind, o.depositBank ? "bank" : "cash", o.deposit, category, "customer", o.customerId,
                  o.customerName, o.code, user.name));
}

}  // namespace

Order& createOrder(const User& user, const OrderReq& req) {
  DB& d = db();
  Order o;
  o.branchId = userBranch(user, req.branchId);
  // Filtered here although prepLines drops such lines too: a cart holding only zero quantities
  // must be refused as empty.
  std::vector<Line> kept;
  for (const Line& l : req.lines)
    if (l.qty > 0) kept.push_back(l);
  if (kept.empty()) throw fail("Đơn hàng chưa có hàng hóa");
  PreparedLines prepared = prepLines(kept);
  if (req.discount < 0) throw fail("Giảm giá không được âm");
  if (req.deposit < 0) throw fail("Tiền cọc không được âm");
  o.discount = round(req.discount);
  o.deposit = finiteAmount(round(req.deposit));

  o.id = newID();
  o.userId = user.id;
  o.userName = user.name;
  o.time = Time::now();
  o.lines = std::move(prepared.lines);
  // VAT is part of the subtotal: lines of 200000 with VAT of 16000 give 216000, and a discount of
  // 16000 leaves a total of 200000, the most the deposit may be.
  o.subtotal = finiteAmount(prepared.subtotal + prepared.vatTotal);
  o.depositBank = req.depositBank;
  o.delivery = req.delivery;
  o.expectedDate = req.expectedDate;
  o.note = req.note;
  o.status = Order::kNew;
  if (auto it = d.customers.find(req.customerId); !req.customerId.empty() && it != d.customers.end()) {
    o.customerId = it->second.id;
    o.customerName = it->second.name;
  }
  // As on a sale: the discount never takes the order below nothing.
  if (o.discount > o.subtotal) throw fail("Giảm giá lớn hơn tổng tiền hàng");
  o.total = o.subtotal - o.discount;
  if (o.deposit > o.total) throw fail("Tiền cọc lớn hơn giá trị đơn");

  // Every check has passed: a refused order consumes no number.
  o.code = nextCode("DH", 6);
  if (o.deposit > 0) fileDeposit(o, "thu", "Tiền cọc đặt hàng", user);
  // Kept apart because noteTimed still needs the id after o has been moved from.
  std::string id = o.id;
  Order& stored = d.orders[id] = std::move(o);
  noteTimed(d.orders, id, stored.time);
  return stored;
}

void cancelOrder(Order& order, const User& user) {
  mustWorkIn(user, order.branchId);
  // This check also keeps a second cancel from paying the same deposit back twice.
  if (order.status != Order::kNew) throw fail("Chỉ hủy được đơn đang chờ xử lý");
  if (order.deposit > 0) fileDeposit(order, "chi", "Trả lại tiền cọc", user);
  order.status = Order::kCancelled;
}

TxRow orderTxRow(const Order& o) {
  return txRow(o, o.time, o.branchId, o.status, o.code + " " + o.customerName + " " + o.note);
}

Reply handleCreateOrder(Request&, Response&, User& u, OrderReq& body) {
  return replyJSON(postOnce(u, body.attemptKey, "order", cdb().orders, [&]() -> Order& { return createOrder(u, body); }));
}

Reply handleCancelOrder(Request& req, Response&, User& u) {
  Order& o = pathRecord(db().orders, req, "Không tìm thấy đơn");
  cancelOrder(o, u);
  return replyJSON(o);
}

}  // namespace vorda
