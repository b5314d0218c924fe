#include "sales/delivery.h"

#include "sales/cash.h"
#include "server/generic.h"
#include "store/access.h"
#include "store/costs.h"
#include "store/helpers.h"

namespace vorda {

namespace {

// Cash the carrier collected: what both parts still owe, as a receipt that
// pays the invoice's debt (cash part first), so cancelling the receipt in
// the cash book gives the debt back.
void collectCOD(Invoice& inv, const Delivery& dl, const User& user) {
  double owed = inv.remainCompany + inv.remainCash;
  if (!(owed > 0)) return;
  CashEntry e = docCash(inv.branchId, "thu", "cash", owed, "Thu tiền COD", "customer", inv.customerId,
                        nzs(dl.partner, inv.customerName), inv.code, user.name);
  e.amount = owed;
  e.auto_ = false;
  std::vector<PayAlloc> allocs;
  if (inv.remainCash > 0) allocs.push_back({inv.id, inv.code, inv.remainCash, "cash"});
  if (inv.remainCompany > 0) allocs.push_back({inv.id, inv.code, inv.remainCompany, "company"});
  e.allocs = std::move(allocs);
  addCash(std::move(e));
  inv.remainCompany = 0;
  inv.remainCash = 0;
}

// The carrier's fee: a business expense of the shop, filed under the
// invoice's code, so it is cancelled together with the invoice.
void payCarrier(const Invoice& inv, const Delivery& dl, const User& user) {
  if (!(dl.shipCost > 0)) return;
  CashEntry e = docCash(inv.branchId, "chi", "cash", dl.shipCost, "Phí giao hàng", "delivery", dl.partnerId,
                        dl.partner, inv.code, user.name);
  e.amount = dl.shipCost;
  e.business = true;
  addCash(std::move(e));
}

}  // namespace

void updateDelivery(Invoice& inv, const std::string& status, bool collect, const User& user) {
  mustWorkIn(user, inv.branchId);
  if (!inv.delivery) throw fail("Hóa đơn không có giao hàng");
  if (inv.status != Invoice::kDone) throw fail("Hóa đơn đã hủy");
  Delivery& dl = *inv.delivery;
  bool arrived = status == Delivery::kDone && dl.status != Delivery::kDone;
  dl.status = status;
  if (!arrived) return;
  if (collect) collectCOD(inv, dl, user);
  payCarrier(inv, dl, user);
}

Reply handleUpdateDelivery(Request& req, Response&, User& u, DeliveryReq& body) {
  Invoice& inv = pathRecord(db().invoices, req, "Không tìm thấy hóa đơn");
  updateDelivery(inv, body.status, body.collect, u);
  Invoice shown;
  return replyJSON(seenBy(u, inv, shown));
}

}  // namespace vorda
