#include "sales/invoice.h"
#include "store/db.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "sales/attempts.h"
#include "sales/cash.h"
#include "sales/debt.h"
#include "sales/qr.h"
#include "sales/shift.h"
#include "sales/spend.h"
#include "sales/split.h"
#include "sales/tiers.h"
#include "sales/voucher.h"
#include "store/access.h"
#include "stock/stock.h"
#include "store/costs.h"
#include "store/fmtv.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

const Product* findProduct(const std::string& id) {
  const auto& products = cdb().products;
  auto it = products.find(id);
  return it == products.end() ? nullptr : &it->second;
}

// The product of a sent line, which must exist.
const Product& lineProduct(const Line& sent, const Product* p) {
  if (!p) throw fail("Không tìm thấy hàng hóa " + sent.name);
  return *p;
}

// Only lines with a quantity above 0 are sold: the others are dropped, so
// nothing of theirs reaches stock or money.
bool counted(const Line& sent) { return sent.qty > 0; }

// Completes one counted line from its product, recomputes its amounts and
// adds them to the sums.
void addLine(PreparedLines& out, const Line& sent, const Product& p) {
  const Settings& st = cdb().settings;
  Line l = sent;
  if (l.name.empty()) l.name = p.name;
  if (l.price < 0 || l.listPrice < 0 || l.discount < 0) throw fail("Giá bán và chiết khấu không được âm: " + l.name);
  if (!isPercent(l.vatRate))
    throw fail((l.vatRate < 0 ? "Thuế suất VAT không được âm: " : "Thuế suất VAT không được quá 100%: ") + l.name);
  l.rate = sentRate(l.rate, l.name);
  l.code = p.code;
  if (l.unit.empty()) l.unit = p.unit;
  if (l.listPrice == 0) l.listPrice = l.price + l.discount;
  l.amount = finiteAmount(round(l.price * l.qty));
  l.vatAmount = 0;
  if (l.vat) {
    if (l.vatRate == 0) l.vatRate = p.vatRate;
    if (l.vatRate == 0) l.vatRate = st.defaultVAT;
    l.vatAmount = finiteAmount(round(l.vatRate * l.amount / 100));
  }
  if (!l.serials.isNull()) {
    std::vector<std::string> kept;
    for (const std::string& s : l.serials)
      if (std::string t = trimSpace(s); !t.empty()) kept.push_back(std::move(t));
    l.serials = std::move(kept);
  }
  // What posting, returns and stock takes record is the server's own.
  l.allocs.setNull();
  l.cost = 0;
  l.returned = 0;
  l.system = 0;
  l.actual = 0;
  out.subtotal = finiteAmount(out.subtotal + l.amount);
  out.vatTotal = finiteAmount(out.vatTotal + l.vatAmount);
  out.lines.push_back(std::move(l));
}

// The lines of a sale: those without quantity are dropped before anything
// else looks at them (even when their product is unknown), then the rest is
// prepared.
PreparedLines saleLines(const std::vector<Line>& sent) {
  std::vector<std::pair<const Line*, const Product*>> kept;
  for (const Line& l : sent)
    if (counted(l)) kept.push_back({&l, findProduct(l.productId)});
  if (kept.empty()) throw fail("Hóa đơn chưa có hàng hóa");
  PreparedLines out;
  for (const auto& [l, p] : kept) addLine(out, *l, lineProduct(*l, p));
  return out;
}

// Who sells where, what the sale settles and for whom: what the sale reads
// from the store, found and checked before anything changes.
struct Sale {
  const User* user = nullptr;
  std::string branch;
  Repair* repair = nullptr;
  PreparedLines lines;
  Customer* cust = nullptr;
  Order* order = nullptr;
  const Tier* tier = nullptr;  // the customer's tier held before this sale
  Voucher* voucher = nullptr;
  Time now;
  // The customer's name on stock moves and receipts.
  std::string partner() const { return cust ? cust->name : "Khách lẻ"; }
};

Sale saleContext(const User& user, const InvoiceReq& req) {
  DB& d = db();
  const Settings& st = d.settings;
  Sale s;
  s.user = &user;
  s.branch = userBranch(user, req.branchId);
  if (st.requireShift && user.id != "website" && !openShiftSeen(user.id, s.branch))
    throw fail("Bạn chưa mở ca bán hàng. Bấm menu > Mở ca.");
  if (!req.repairId.empty()) {
    auto it = d.repairs.find(req.repairId);
    if (it == d.repairs.end() || it->second.status == Repair::kReturned || it->second.status == Repair::kCancelled)
      throw fail("Phiếu sửa chữa không còn hiệu lực");
    s.repair = &it->second;
  }
  s.lines = saleLines(req.lines);
  if (!req.customerId.empty()) {
    auto it = d.customers.find(req.customerId);
    if (it == d.customers.end()) throw fail("Không tìm thấy khách hàng");
    s.cust = &it->second;
  }
  if (!req.orderId.empty()) {
    auto it = d.orders.find(req.orderId);
    if (it == d.orders.end() || it->second.status != Order::kNew) throw fail("Đơn đặt hàng không còn hiệu lực");
    s.order = &it->second;
  }
  checkOut(s.lines.lines, s.branch);
  // This invoice is not stored yet, so its own total does not count.
  if (s.cust && st.pointsEnabled && st.pointEvery > 0) s.tier = tierOf(customerSpend(s.cust->id));
  s.now = Time::now();
  return s;
}

Invoice beginInvoice(Sale& s, const InvoiceReq& req) {
  Invoice inv;
  inv.id = newID();
  inv.branchId = s.branch;
  inv.userId = s.user->id;
  inv.userName = s.user->name;
  inv.time = s.now;
  inv.lines = std::move(s.lines.lines);
  inv.subtotal = s.lines.subtotal;
  inv.vatTotal = s.lines.vatTotal;
  if (req.discount < 0) throw fail("Giảm giá không được âm");
  inv.discount = round(req.discount);
  inv.note = req.note;
  inv.promoNote = req.promoNote;
  inv.vatInvoiceNo = req.vatInvoiceNo;
  inv.status = Invoice::kDone;
  if (s.cust) {
    inv.customerId = s.cust->id;
    inv.customerName = s.cust->name;
  }
  return inv;
}

// The reductions of the sale: redeemed points, the invoice discount and the
// voucher. Sets them on the invoice and gives their sum.
double reductionsOf(Sale& s, const InvoiceReq& req, Invoice& inv) {
  const Settings& st = cdb().settings;
  if (req.pointsUsed > 0) {
    if (!s.cust || !st.pointsEnabled) throw fail("Không dùng được điểm");
    if (req.pointsUsed > s.cust->points) throw fail("Khách chỉ có " + fmtV(s.cust->points) + " điểm");
    inv.pointsUsed = req.pointsUsed;
    inv.pointsValue = finiteAmount(round(req.pointsUsed * st.pointValue));
  }
  if (!trimSpace(req.voucherCode).empty()) {
    s.voucher = findVoucher(req.voucherCode);
    double value = voucherValue(s.voucher, req.customerId, inv.subtotal + inv.vatTotal);
    inv.voucherCode = s.voucher->code;
    inv.voucherValue = value;
  }
  return finiteAmount(inv.pointsValue + inv.discount + inv.voucherValue);
}

// The delivery of a sale when the request names an address, a partner or a
// receiver; otherwise the sale has none and any fee sent is ignored.
void setDelivery(const InvoiceReq& req, Invoice& inv) {
  if (!req.delivery ||
      (req.delivery->address.empty() && req.delivery->partnerId.empty() && req.delivery->receiver.empty()))
    return;
  Delivery dl = *req.delivery;
  if (dl.fee < 0 || dl.shipCost < 0) throw fail("Phí giao hàng không được âm");
  const auto& partners = cdb().deliveryPartners;
  if (auto it = partners.find(dl.partnerId); it != partners.end()) dl.partner = it->second.name;
  dl.status = Delivery::kShipping;
  inv.deliveryFee = round(dl.fee);
  inv.delivery = std::move(dl);
}

// Deposits already taken on the order or the repair ticket count as paid; a
// bank deposit of the order leaves the ticket's out.
Payments paymentsOf(const Sale& s, const InvoiceReq& req, Invoice& inv) {
  Payments pay{req.payCash, req.payBank, req.payCard, 0, false};
  if (s.order) {
    inv.orderId = s.order->id;
    inv.orderCode = s.order->code;
    pay.deposit = s.order->deposit;
    pay.bankDeposit = s.order->depositBank;
  }
  if (s.repair) {
    inv.repairId = s.repair->id;
    inv.repairCode = s.repair->code;
    if (s.repair->deposit > 0 && !(s.order && s.order->depositBank)) pay.deposit += s.repair->deposit;
  }
  inv.deposit = pay.deposit = finiteAmount(pay.deposit);
  return pay;
}

// What the customer pays and how it settles the two parts.
struct SaleMoney {
  Payments pay;
  Settlement paid;
};

// The money of the sale: reductions, delivery, the two parts and the
// payments set against them.
SaleMoney priceSale(Sale& s, const InvoiceReq& req, Invoice& inv) {
  const double reductions = reductionsOf(s, req, inv);
  const GoodsParts goods = goodsParts(inv.lines.get());
  if (reductions > goods.total()) throw fail("Giảm giá lớn hơn tổng tiền hàng");
  setDelivery(req, inv);
  const MoneySplit split = splitMoney(goods, reductions, inv.deliveryFee);
  inv.companyTotal = split.companyTotal;
  inv.cashTotal = split.cashTotal;
  inv.total = split.total;
  const Payments pay = paymentsOf(s, req, inv);
  const Settlement paid = settle(split, pay);
  inv.payCash = round(req.payCash);
  inv.payBank = round(req.payBank);
  inv.payCard = round(req.payCard);
  inv.paid = paid.paid;
  inv.change = paid.change;
  inv.remainCompany = paid.remainCompany;
  inv.remainCash = paid.remainCash;
  return {pay, paid};
}

// What is left unpaid becomes debt only for a customer or a delivery, with
// the right to sell on credit, and within the customer's credit limit.
void checkDebt(const Sale& s, const InvoiceReq& req, const Invoice& inv, double remain) {
  if (!(remain > 0.5)) return;
  Customer* cust = s.cust;
  if (!cust && !inv.delivery) throw fail("Khách lẻ phải thanh toán đủ. Chọn khách hàng để ghi nợ.");
  if (!inv.delivery && !can(*s.user, "pos_debt")) throw fail("Bạn không có quyền bán ghi nợ");
  if (cust && cust->creditLimit > 0 && !req.force) {
    CustomerDebt debt = customerDebt(*cust);
    double owed = debt.company + debt.cash + remain;
    if (owed > cust->creditLimit)
      throw failCoded("VUOT_HAN_MUC", "Khách " + cust->name + " sẽ nợ " + money(owed) + ", vượt hạn mức " +
                                          money(cust->creditLimit));
  }
}

// The customer's points after the sale: the redeemed ones go, the earned
// ones (by the tier held before the sale) come. Computed, and refused when
// not finite, before anything changes.
struct PointsAfter {
  double points = 0;
  double totalPoints = 0;
};
PointsAfter earnPoints(const Sale& s, Invoice& inv) {
  const Settings& st = cdb().settings;
  PointsAfter after{s.cust->points - inv.pointsUsed, s.cust->totalPoints};
  if (st.pointsEnabled && st.pointEvery > 0) {
    double mul = 1;
    if (s.tier && s.tier->pointMul > 0) {
      mul = s.tier->pointMul;
      inv.tierName = s.tier->name;
    }
    inv.pointsEarned = finiteAmount(std::floor(inv.total / st.pointEvery * mul));
    after.points += inv.pointsEarned;
    after.totalPoints += inv.pointsEarned;
  }
  finiteAmount(after.points);
  finiteAmount(after.totalPoints);
  return after;
}

// The invoice's code: the payment QR's code when the QR is unused, an "HD"
// code and no invoice's code yet; otherwise a fresh HD number that neither
// an invoice nor a payment QR holds (a QR holds its code for the invoice it
// was made for). Gives the QR whose code was taken, or null.
QRPay* numberInvoice(const InvoiceReq& req, Invoice& inv) {
  DB& d = db();
  QRPay* qr = nullptr;
  if (!req.qrCode.empty())
    if (auto it = d.qrs.find(req.qrCode); it != d.qrs.end()) qr = &it->second;
  if (qr && !qr->used && qr->code.size() >= 2 && qr->code.starts_with("HD") && !invoiceCodeTaken(qr->code)) {
    inv.code = qr->code;
    return qr;
  }
  inv.code = freshSaleCode();
  return nullptr;
}

// Stock out, serials sold and the customer's last prices.
void postLines(const Sale& s, Invoice& inv) {
  const std::string partner = s.partner();
  for (Line& l : inv.lines) {
    applyOut(l, s.branch, "Bán hàng", inv.code, partner, s.now);
    const Product* p = findProduct(l.productId);
    if (p && p->trackSerial) {
      for (const std::string& number : l.serials) {
        Serial* serial = findSerial(p->id, number);
        if (!serial) continue;
        serial->status = Serial::kSold;
        serial->invoiceId = inv.id;
        serial->invoiceCode = inv.code;
        serial->soldAt = s.now;
        serial->customerId = inv.customerId;
        if (p->warrantyMonths > 0) serial->warrantyUntil = addMonths(s.now, p->warrantyMonths);
      }
    }
    if (s.cust && !l.gift) db().lastPrices[s.cust->id + "|" + l.productId + "|" + l.unit] = l.price;
  }
}

// An automatic cash-book entry of the sale, filed under the invoice's code so
// that it goes with the invoice.
CashEntry saleEntry(const Sale& s, const Invoice& inv, const char* kind, const char* method, double amount,
                    const char* category) {
  CashEntry e = docCash(s.branch, kind, method, amount, category, s.cust ? "customer" : "other", inv.customerId,
                        s.partner(), inv.code, s.user->name);
  e.time = s.now;
  return e;
}

// The automatic receipts: what bank and card, then cash, brought to each
// part, each with its allocation to the invoice. Then the cash paid back
// from a deposit larger than the sale.
void fileCash(const Sale& s, const Invoice& inv, const std::array<SaleReceipt, 6>& receipts, double refund) {
  for (const SaleReceipt& r : receipts) {
    if (r.amount <= 0.5) continue;
    CashEntry e = saleEntry(s, inv, "thu", r.method, r.amount, "Thu tiền khách trả");
    e.part = r.part;
    e.allocs = {PayAlloc{inv.id, inv.code, e.amount, r.part}};
    addCash(std::move(e));
  }
  if (refund > 0.5) addCash(saleEntry(s, inv, "chi", "cash", refund, "Trả lại tiền cọc thừa"));
}

// The order, voucher, repair ticket and payment QR the sale settles.
void closeLinks(const Sale& s, const InvoiceReq& req, Invoice& inv, QRPay* takenQR) {
  if (s.order) {
    s.order->status = Order::kDone;
    s.order->invoiceCode = inv.code;
  }
  if (s.voucher) s.voucher->used++;
  if (s.repair) {
    s.repair->status = Repair::kReturned;
    s.repair->invoiceId = inv.id;
    s.repair->invoiceCode = inv.code;
    s.repair->returnedAt = s.now;
    s.repair->notes.make().push_back({s.now, s.user->name, "Trả máy, thanh toán " + inv.code});
  }
  inv.shiftId = currentShiftID(s.branch);
  inv.qrCode = req.qrCode;
  if (takenQR) takenQR->used = true;
}

// Stores the invoice and audits sales under the list price and the invoice
// discount.
Invoice& storeInvoice(Invoice inv) {
  std::string id = inv.id;
  Invoice& stored = db().invoices[id] = std::move(inv);
  noteInvoice(stored);
  for (const Line& l : stored.lines)
    if (l.listPrice > 0 && l.listPrice > l.price && !l.gift)
      audit("Bán dưới giá niêm yết", stored.code, l.name + ": " + money(l.listPrice) + " → " + money(l.price));
  if (stored.discount > 0) audit("Giảm giá hóa đơn", stored.code, money(stored.discount));
  return stored;
}

}  // namespace

PreparedLines prepLines(const std::vector<Line>& lines) {
  PreparedLines out;
  for (const Line& sent : lines) {
    const Product& p = lineProduct(sent, findProduct(sent.productId));
    if (counted(sent)) addLine(out, sent, p);
  }
  return out;
}

Invoice& createInvoice(const User& user, const InvoiceReq& req) {
  Sale s = saleContext(user, req);
  Invoice inv = beginInvoice(s, req);
  const SaleMoney paying = priceSale(s, req, inv);
  checkDebt(s, req, inv, paying.paid.remain());
  PointsAfter points;
  if (s.cust) points = earnPoints(s, inv);
  int64_t creditDays = s.cust && s.cust->creditDays > 0 ? s.cust->creditDays : cdb().settings.defaultCredit;
  inv.dueDate = req.dueDate.empty() ? addDays(s.now, creditDays) : req.dueDate;

  // Every check has passed: from here on the sale only writes.
  QRPay* takenQR = numberInvoice(req, inv);
  postLines(s, inv);
  if (s.cust) {
    s.cust->points = points.points;
    s.cust->totalPoints = points.totalPoints;
  }
  fileCash(s, inv, saleReceipts(paying.pay, paying.paid), depositRefund(paying.pay, paying.paid));
  closeLinks(s, req, inv, takenQR);
  return storeInvoice(std::move(inv));
}

const Invoice& createInvoiceOnce(const User& user, const InvoiceReq& req) {
  return postOnce(user, req.attemptKey, "invoice", cdb().invoices, [&]() -> Invoice& { return createInvoice(user, req); });
}

// What the list's text filter looks in.
static std::string invoiceText(const Invoice& inv) {
  std::string text = inv.code + " " + inv.customerName + " " + inv.userName + " " + inv.note + " " + inv.vatInvoiceNo;
  if (inv.delivery) {
    const Delivery& dl = *inv.delivery;
    text += " " + dl.code + " " + dl.receiver + " " + dl.phone + " " + dl.partner;
  }
  return text;
}

TxRow invoiceTxRow(const Invoice& inv) { return txRow(inv, inv.time, inv.branchId, inv.status, invoiceText(inv)); }

Reply handleCreateInvoice(Request&, Response&, User& u, InvoiceReq& body) {
  Invoice shown;
  return replyJSON(seenBy(u, createInvoiceOnce(u, body), shown));
}

}  // namespace vorda

