#include "sales/cancel.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>
#include <vector>

#include "sales/cash.h"
#include "sales/voucher.h"
#include "server/generic.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/costs.h"
#include "store/helpers.h"

namespace vorda {

namespace {

// Goods came back against the invoice. Its return total alone does not tell:
// a return worth nothing (its fee as large as the goods) leaves it at 0, and
// cancelling would then put the returned goods into stock a second time.
bool hasReturns(const Invoice& inv) {
  if (inv.returnTotal > 0) return true;
  for (const Line& l : inv.lines)
    if (l.returned > 0) return true;
  for (const auto& [id, r] : cdb().returns)
    if (r.invoiceId == inv.id) return true;
  return false;
}

// " [Hủy bởi <user> dd/mm HH:MM]", in local time.
std::string cancelSuffix(const User& user, const Time& now) {
  Civil c = now.inLocal().civil();
  return fmt::format(" [Hủy bởi {} {:02d}/{:02d} {:02d}:{:02d}]", user.name, c.day, c.month, c.hour, c.minute);
}

// Stock and batches back at the product's cost; the serials sold are in
// stock again (they keep their branch and the day they were sold).
void restock(Invoice& inv, const Time& now) {
  for (Line& l : inv.lines) {
    applyIn(l, inv.branchId, "Hủy hóa đơn", inv.code, inv.customerName, 0, now, false);
    for (const std::string& number : l.serials) {
      Serial* s = findSerial(l.productId, number);
      if (!s) continue;
      s->status = Serial::kIn;
      s->invoiceId.clear();
      s->invoiceCode.clear();
      s->customerId.clear();
      s->warrantyUntil.clear();
    }
  }
}

// The order, voucher and repair ticket the sale settled.
void releaseLinks(const Invoice& inv) {
  DB& d = db();
  if (auto it = d.orders.find(inv.orderId); !inv.orderId.empty() && it != d.orders.end()) {
    // Its deposit receipt, filed under the order's code, stays.
    it->second.status = Order::kNew;
    it->second.invoiceCode.clear();
  }
  if (!inv.voucherCode.empty())
    if (Voucher* v = findVoucher(inv.voucherCode); v && v->used > 0) v->used--;
  if (auto it = d.repairs.find(inv.repairId); !inv.repairId.empty() && it != d.repairs.end()) {
    it->second.status = Repair::kDone;
    it->second.invoiceId.clear();
    it->second.invoiceCode.clear();
  }
}

}  // namespace

void cancelInvoice(Invoice& inv, const User& user) {
  mustWorkIn(user, inv.branchId);
  if (inv.status != Invoice::kDone) throw fail("Hóa đơn đã hủy");
  if (hasReturns(inv)) throw fail("Hóa đơn đã có phiếu trả hàng, không thể hủy");
  if (paymentsAfter(inv.id)) throw fail("Hóa đơn đã có phiếu thu nợ. Hãy hủy phiếu thu trước.");

  DB& d = db();
  const Time now = Time::now();
  restock(inv, now);
  if (auto it = d.customers.find(inv.customerId); !inv.customerId.empty() && it != d.customers.end()) {
    // No floor: points spent since the sale leave the customer below 0.
    it->second.points = it->second.points + inv.pointsUsed - inv.pointsEarned;
    it->second.totalPoints -= inv.pointsEarned;
  }
  // The sale's receipts and the carrier's fee; their allocations stay, as
  // the invoice they paid is cancelled whole.
  const auto& cash = std::as_const(d.cash);
  for (auto it = cash.begin(); it != cash.end(); ++it)
    if (it->second.auto_ && it->second.refCode == inv.code && it->second.status == CashEntry::kDone)
      d.cash.edit(it).status = CashEntry::kCancelled;
  releaseLinks(inv);
  audit("Hủy hóa đơn", inv.code, money(inv.total));
  inv.status = Invoice::kCancelled;
  inv.note = trimSpace(inv.note + cancelSuffix(user, now));
}

Reply handleCancelInvoice(Request& req, Response&, User& u) {
  Invoice& inv = pathRecord(db().invoices, req, "Không tìm thấy hóa đơn");
  cancelInvoice(inv, u);
  Invoice shown;
  return replyJSON(seenBy(u, inv, shown));
}

Reply handleUpdateInvoice(Request& req, Response&, User& u, InvoiceEdit& body) {
  Invoice& inv = pathRecord(db().invoices, req, "Không tìm thấy hóa đơn");
  mustWorkIn(u, inv.branchId);
  // What changes, as the audit log tells it: the due date decides when a
  // debt is reminded, the VAT number which invoice the buyer was given.
  std::vector<std::string> changes;
  if (body.note != inv.note) changes.push_back("Ghi chú: " + body.note);
  if (body.vatInvoiceNo != inv.vatInvoiceNo) changes.push_back("Số HĐ VAT: " + body.vatInvoiceNo);
  if (!body.dueDate.empty() && body.dueDate != inv.dueDate) changes.push_back("Hạn nợ: " + body.dueDate);
  Invoice shown;
  if (changes.empty()) return unchangedReply(replyJSON(seenBy(u, inv, shown)));
  inv.note = body.note;
  inv.vatInvoiceNo = body.vatInvoiceNo;
  if (!body.dueDate.empty()) inv.dueDate = body.dueDate;
  audit("Sửa hóa đơn", inv.code, fmt::format("{}", fmt::join(changes, "; ")));
  return replyJSON(seenBy(u, inv, shown));
}

}  // namespace vorda
