#include "sales/invoice.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "sales/cash.h"
#include "sales/debt.h"
#include "sales/shift.h"
#include "sales/spend.h"
#include "sales/tiers.h"
#include "sales/voucher.h"
#include "store/access.h"
#include "stock/stock.h"
#include "store/fmtv.h"
#include "store/codes.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

// The day t falls on plus a number of calendar months, YYYY-MM-DD; a day
// past the end of the month runs into the next one.
std::string plusMonths(const Time& t, int64_t months) {
  Civil c = t.civil();
  int64_t m0 = int64_t(c.month - 1) + std::clamp<int64_t>(months, 0, 12 * 10000);
  int64_t days = daysFromCivil(c.year + m0 / 12, unsigned(m0 % 12 + 1), 1) + c.day - 1;
  int y, m, d;
  civilFromDays(days, y, m, d);
  return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d);
}

}  // namespace

PreparedLines prepLines(const std::vector<Line>& lines) {
  DB& d = db();
  PreparedLines out;
  for (const Line& sent : lines) {
    auto it = d.products.find(sent.productId);
    if (it == d.products.end()) throw fail("Không tìm thấy hàng hóa " + sent.name);
    const Product& p = it->second;
    Line l = sent;
    if (l.name.empty()) l.name = p.name;
    if (l.qty < 0) throw fail("Số lượng không được âm: " + l.name);
    if (!(l.qty > 0)) continue;
    if (l.price < 0 || l.listPrice < 0 || l.discount < 0) throw fail("Giá bán và chiết khấu không được âm: " + l.name);
    if (l.vatRate < 0) throw fail("Thuế suất VAT không được âm: " + l.name);
    if (l.rate <= 0) l.rate = 1;
    l.code = p.code;
    if (l.unit.empty()) l.unit = p.unit;
    if (l.listPrice == 0) l.listPrice = l.price + l.discount;
    l.amount = round(l.price * l.qty);
    l.vatAmount = 0;
    if (l.vat) {
      if (l.vatRate == 0) l.vatRate = p.vatRate;
      if (l.vatRate == 0) l.vatRate = d.settings.defaultVAT;
      l.vatAmount = round(l.vatRate * l.amount / 100);
    }
    if (!l.serials.isNull()) {
      std::vector<std::string> kept;
      for (const std::string& s : l.serials)
        if (std::string t = trimSpace(s); !t.empty()) kept.push_back(std::move(t));
      l.serials = std::move(kept);
    }
    // What posting, returns and stock takes record is the server's own.
    l.allocs.clear();
    l.cost = 0;
    l.returned = 0;
    l.system = 0;
    l.actual = 0;
    out.subtotal += l.amount;
    out.vatTotal += l.vatAmount;
    out.lines.push_back(std::move(l));
  }
  return out;
}

Invoice& createInvoice(const User& user, const InvoiceReq& req) {
  DB& d = db();
  const Settings& st = d.settings;

  const std::string branch = userBranch(user, req.branchId);
  if (st.requireShift && user.id != "website" && !openShiftOf(user.id, branch))
    throw fail("Bạn chưa mở ca bán hàng. Bấm menu > Mở ca.");

  Repair* repair = nullptr;
  if (!req.repairId.empty()) {
    auto it = d.repairs.find(req.repairId);
    if (it == d.repairs.end() || it->second.status == "returned" || it->second.status == "cancelled")
      throw fail("Phiếu sửa chữa không còn hiệu lực");
    repair = &it->second;
  }

  std::vector<Line> sent;
  for (const Line& l : req.lines) {
    if (l.qty < 0) {
      auto it = d.products.find(l.productId);
      throw fail("Số lượng không được âm: " + (l.name.empty() && it != d.products.end() ? it->second.name : l.name));
    }
    if (l.qty > 0) sent.push_back(l);
  }
  if (sent.empty()) throw fail("Hóa đơn chưa có hàng hóa");
  PreparedLines prepared = prepLines(sent);

  Customer* cust = nullptr;
  if (!req.customerId.empty()) {
    auto it = d.customers.find(req.customerId);
    if (it == d.customers.end()) throw fail("Không tìm thấy khách hàng");
    cust = &it->second;
  }
  Order* order = nullptr;
  if (!req.orderId.empty()) {
    auto it = d.orders.find(req.orderId);
    if (it == d.orders.end() || it->second.status != "new") throw fail("Đơn đặt hàng không còn hiệu lực");
    order = &it->second;
  }
  checkOut(prepared.lines, branch);

  const Time now = Time::now();
  Invoice inv;
  inv.id = newID();
  inv.branchId = branch;
  inv.userId = user.id;
  inv.userName = user.name;
  inv.time = now;
  inv.lines = std::move(prepared.lines);
  inv.subtotal = prepared.subtotal;
  inv.vatTotal = prepared.vatTotal;
  if (req.discount < 0) throw fail("Giảm giá không được âm");
  inv.discount = round(req.discount);
  inv.note = req.note;
  inv.promoNote = req.promoNote;
  inv.vatInvoiceNo = req.vatInvoiceNo;
  inv.status = "done";
  if (cust) {
    inv.customerId = cust->id;
    inv.customerName = cust->name;
  }

  if (req.pointsUsed > 0) {
    if (!cust || !st.pointsEnabled) throw fail("Không dùng được điểm");
    if (req.pointsUsed > cust->points) throw fail("Khách chỉ có " + fmtV(cust->points) + " điểm");
    inv.pointsUsed = req.pointsUsed;
    inv.pointsValue = round(req.pointsUsed * st.pointValue);
  }

  // The two parts of the goods money: VAT lines with their VAT, the rest.
  double goodsCompany = 0, goodsCash = 0;
  for (const Line& l : inv.lines) {
    if (l.vat)
      goodsCompany += l.amount + l.vatAmount;
    else
      goodsCash += l.amount;
  }
  const double goods = goodsCompany + goodsCash;

  Voucher* voucher = nullptr;
  if (!trimSpace(req.voucherCode).empty()) {
    voucher = findVoucher(req.voucherCode);
    double value = voucherValue(voucher, req.customerId, inv.subtotal + inv.vatTotal);
    inv.voucherCode = voucher->code;
    inv.voucherValue = value;
  }

  // Reductions are shared between the parts in proportion to their goods.
  const double reductions = inv.pointsValue + inv.discount + inv.voucherValue;
  if (reductions > goods) throw fail("Giảm giá lớn hơn tổng tiền hàng");
  const double companyShare = goods > 0 ? round(reductions * goodsCompany / goods) : 0;

  if (req.delivery && (!req.delivery->address.empty() || !req.delivery->partnerId.empty() ||
                       !req.delivery->receiver.empty())) {
    Delivery dl = *req.delivery;
    if (dl.fee < 0 || dl.shipCost < 0) throw fail("Phí giao hàng không được âm");
    if (auto it = d.deliveryPartners.find(dl.partnerId); it != d.deliveryPartners.end()) dl.partner = it->second.name;
    dl.status = "shipping";
    inv.deliveryFee = round(dl.fee);
    inv.delivery = std::move(dl);
  }

  inv.companyTotal = round(goodsCompany - companyShare);
  inv.cashTotal = round(goodsCash - (reductions - companyShare) + inv.deliveryFee);
  inv.total = inv.companyTotal + inv.cashTotal;

  // Deposits already taken on the order or the repair ticket count as paid.
  double deposit = 0;
  bool bankDeposit = false;
  if (order) {
    inv.orderId = order->id;
    inv.orderCode = order->code;
    inv.deposit = deposit = order->deposit;
    bankDeposit = order->depositBank;
  }
  if (repair) {
    inv.repairId = repair->id;
    inv.repairCode = repair->code;
    if (repair->deposit > 0 && !(order && order->depositBank)) {
      deposit += repair->deposit;
      inv.deposit += repair->deposit;
    }
  }

  if (req.payCash < 0 || req.payBank < 0 || req.payCard < 0) throw fail("Số tiền thanh toán không được âm");
  double payBank = req.payCard + req.payBank + (bankDeposit ? deposit : 0);
  double payCash = req.payCash + (bankDeposit ? 0 : deposit);
  // Change is handed out of the drawer: a deposit above the total would pay
  // it back from cash this sale never took in.
  if (deposit > inv.total) throw fail("Tiền cọc lớn hơn giá trị hóa đơn");
  if (payBank > inv.total + 0.5) throw fail("Tiền chuyển khoản/thẻ lớn hơn số tiền cần trả");
  if (payCash + payBank > inv.total) {
    inv.change = round(payCash + payBank - inv.total);
    payCash -= inv.change;
    if (payCash < 0) throw fail("Tiền cọc lớn hơn giá trị hóa đơn");
    if (inv.change > req.payCash) throw fail("Tiền cọc cộng chuyển khoản/thẻ lớn hơn số tiền cần trả");
  }
  inv.payCash = round(req.payCash);
  inv.payBank = round(req.payBank);
  inv.payCard = round(req.payCard);
  inv.paid = round(payCash + payBank);
  // Bank and card settle the company part first, cash the cash part first.
  const double bankToCompany = std::min(payBank, inv.companyTotal);
  const double cashToCash = std::max(0.0, std::min(payCash, inv.cashTotal - (payBank - bankToCompany)));
  inv.remainCompany = round(inv.companyTotal - bankToCompany - (payCash - cashToCash));
  inv.remainCash = round(inv.cashTotal - (payBank - bankToCompany) - cashToCash);
  const double remain = inv.remainCompany + inv.remainCash;
  for (double x : {inv.subtotal, inv.vatTotal, inv.total, inv.paid, inv.change, remain})
    if (!std::isfinite(x)) throw fail("Số tiền không hợp lệ");

  if (remain > 0.5) {
    if (!cust && !inv.delivery) throw fail("Khách lẻ phải thanh toán đủ. Chọn khách hàng để ghi nợ.");
    if (!inv.delivery && !can(user, "pos_debt")) throw fail("Bạn không có quyền bán ghi nợ");
    if (cust && cust->creditLimit > 0 && !req.force) {
      CustomerDebt debt = customerDebt(*cust);
      double owed = debt.company + debt.cash + remain;
      if (owed > cust->creditLimit)
        throw fail("VUOT_HAN_MUC|Khách " + cust->name + " sẽ nợ " + money(owed) + ", vượt hạn mức " +
                   money(cust->creditLimit));
    }
  }

  int64_t creditDays = cust && cust->creditDays > 0 ? cust->creditDays : st.defaultCredit;
  inv.dueDate = req.dueDate.empty() ? addDays(now, int(creditDays)) : req.dueDate;

  // Every check has passed: from here on the sale only writes.
  QRPay* qr = nullptr;
  if (!req.qrCode.empty())
    if (auto it = d.qrs.find(req.qrCode); it != d.qrs.end()) qr = &it->second;
  const bool takeQR =
      qr && !qr->used && qr->code.size() >= 2 && qr->code.starts_with("HD") && !invoiceCodeTaken(qr->code);
  if (takeQR) {
    inv.code = qr->code;
  } else {
    // A payment QR holds its code for the invoice it was made for.
    inv.code = freshCode("HD", 6, [&](const std::string& c) { return invoiceCodeTaken(c) || d.qrs.count(c); });
  }

  const std::string partner = cust ? cust->name : "Khách lẻ";
  for (Line& l : inv.lines) {
    applyOut(l, branch, "Bán hàng", inv.code, partner, now);
    auto pit = d.products.find(l.productId);
    if (pit != d.products.end() && pit->second.trackSerial) {
      const Product& p = pit->second;
      for (const std::string& number : l.serials) {
        Serial* s = findSerial(p.id, number);
        if (!s) continue;
        s->status = "sold";
        s->invoiceId = inv.id;
        s->invoiceCode = inv.code;
        s->soldAt = now;
        s->customerId = inv.customerId;
        if (p.warrantyMonths > 0) s->warrantyUntil = plusMonths(now, p.warrantyMonths);
      }
    }
    if (cust && !l.gift) d.lastPrices[cust->id + "|" + l.productId + "|" + l.unit] = l.price;
  }

  if (cust) {
    cust->points -= inv.pointsUsed;
    if (st.pointsEnabled && st.pointEvery > 0) {
      // The tier the customer held before this sale.
      const Tier* tier = tierOf(customerSpend(cust->id));
      double mul = 1;
      if (tier && tier->pointMul > 0) {
        mul = tier->pointMul;
        inv.tierName = tier->name;
      }
      inv.pointsEarned = std::floor(inv.total / st.pointEvery * mul);
      cust->points += inv.pointsEarned;
      cust->totalPoints += inv.pointsEarned;
    }
  }

  // The automatic receipts: what bank and card, then cash, brought to each
  // part. The deposits were filed when they were taken.
  auto fileSaleReceipt = [&](const char* method, const char* part, double x) {
    if (x <= 0.5) return;
    CashEntry e;
    e.branchId = branch;
    e.time = now;
    e.kind = "thu";
    e.method = method;
    e.amount = round(x);
    e.category = "Thu tiền khách trả";
    e.partnerType = cust ? "customer" : "other";
    e.partnerId = inv.customerId;
    e.partnerName = partner;
    e.refCode = inv.code;
    e.part = part;
    e.auto_ = true;
    e.userName = user.name;
    e.allocs = {PayAlloc{inv.id, inv.code, e.amount, part}};
    addCash(std::move(e));
  };
  const double sentBank = req.payBank + req.payCard;
  const double bankPaid = std::max(0.0, sentBank);
  const double cardShare = sentBank > 0 ? req.payCard / sentBank : 0;
  const double bankCompany = std::min(bankPaid, bankToCompany);
  const double cashPaid = std::max(0.0, req.payCash - inv.change);
  const double cashCash = std::min(cashPaid, cashToCash);
  fileSaleReceipt("bank", "company", (1 - cardShare) * bankCompany);
  fileSaleReceipt("card", "company", cardShare * bankCompany);
  fileSaleReceipt("bank", "cash", (1 - cardShare) * (bankPaid - bankCompany));
  fileSaleReceipt("card", "cash", cardShare * (bankPaid - bankCompany));
  fileSaleReceipt("cash", "cash", cashCash);
  fileSaleReceipt("cash", "company", cashPaid - cashCash);

  if (order) {
    order->status = "done";
    order->invoiceCode = inv.code;
  }
  if (voucher) voucher->used++;
  if (repair) {
    repair->status = "returned";
    repair->invoiceId = inv.id;
    repair->invoiceCode = inv.code;
    repair->returnedAt = now;
    repair->notes.push_back({now, user.name, "Trả máy, thanh toán " + inv.code});
  }
  inv.shiftId = currentShiftID(branch);
  inv.qrCode = req.qrCode;
  if (takeQR) qr->used = true;

  std::string id = inv.id;
  Invoice& stored = d.invoices[id] = std::move(inv);
  noteInvoice(stored);
  for (const Line& l : stored.lines)
    if (l.listPrice > 0 && l.listPrice > l.price && !l.gift)
      audit("Bán dưới giá niêm yết", stored.code, l.name + ": " + money(l.listPrice) + " → " + money(l.price));
  if (stored.discount > 0) audit("Giảm giá hóa đơn", stored.code, money(stored.discount));
  return stored;
}

std::vector<TxRow> invoiceTxRows() {
  std::vector<TxRow> rows;
  rows.reserve(db().invoices.size());
  for (const auto& [id, inv] : db().invoices) {
    std::string text = inv.code + " " + inv.customerName + " " + inv.userName + " " + inv.note + " " + inv.vatInvoiceNo;
    if (inv.delivery) {
      const Delivery& dl = *inv.delivery;
      text += " " + dl.code + " " + dl.receiver + " " + dl.phone + " " + dl.partner;
    }
    rows.push_back(txRow(inv, inv.time, inv.branchId, inv.status, std::move(text)));
  }
  return rows;
}

Reply handleCreateInvoice(Request& req, Response&, User& u) {
  InvoiceReq body;
  readJSON(req, body);
  return replyJSON(createInvoice(u, body));
}

}  // namespace vorda
