#include "purchase/purchase.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "sales/cash.h"
#include "stock/find.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/costs.h"
#include "store/fmtv.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using stockdetail::baseUnits;
using stockdetail::storedProduct;
using stockdetail::viewProduct;

namespace {

// Trimmed serials of a sent line, empty ones dropped; refuses a number
// given twice in the receipt or one the shop already holds.
std::vector<std::string> receivedSerials(const Line& sent, const Product& p, std::set<std::string>& seen) {
  std::vector<std::string> kept;
  for (const std::string& raw : sent.serials) {
    std::string s = trimSpace(raw);
    if (s.empty()) continue;
    if (seen.count(s)) throw fail("Serial trùng: " + s);
    const Serial* rec = findSerial(p.id, s);
    if (rec && rec->status == Serial::kIn) throw fail("Serial " + s + " đã có trong kho");
    seen.insert(s);
    kept.push_back(std::move(s));
  }
  return kept;
}

// The lines a receipt keeps, completed from their products and checked;
// lines without a quantity are dropped before anything looks at them.
std::vector<Line> receiptLines(const std::vector<Line>& sent) {
  std::vector<Line> out;
  // Looked up rather than walked: a receipt may carry thousands of numbers.
  std::set<std::string> seen;
  for (const Line& s : sent) {
    if (!(s.qty > 0)) continue;
    const Product* p = viewProduct(s.productId);
    if (!p) throw fail("Không tìm thấy hàng hóa");
    if (p->type == "combo" || p->type == "service") throw fail(p->name + ": không nhập kho hàng combo/dịch vụ");
    if (p->type == "alias") throw fail(p->name + " là tên bán khác. Hãy nhập kho bằng mã gốc.");
    // A negative price would post a negative cost into the average.
    if (s.price < 0) throw fail("Giá nhập không được âm: " + p->name);
    Line l = boughtLine(s, *p);
    l.serials = receivedSerials(s, *p, seen);
    if (p->trackSerial) {
      // Compared at the three decimals quantities are kept in: 0.1 × 30 is
      // not exactly 3 in floating point.
      double need = round3(l.rate * l.qty);
      size_t given = l.serials.size();
      if (double(given) != need)
        throw fail(p->name + ": cần nhập " + fmtV(need) + " số Serial/IMEI (đang có " + std::to_string(given) + ")");
    }
    // What posting and the other documents record is the server's own.
    l.cost = 0;
    l.allocs.setNull();
    l.returned = 0;
    l.system = 0;
    l.actual = 0;
    out.push_back(std::move(l));
  }
  if (out.empty()) throw fail("Phiếu nhập chưa có hàng hóa");
  return out;
}

// Serials of a line come into the branch: a number the shop sold or sent
// before comes back as the same record.
void receiveSerials(const Line& l, const Purchase& p) {
  for (const std::string& number : l.serials) {
    if (Serial* s = findSerial(l.productId, number)) {
      s->status = Serial::kIn;
      s->branchId = p.branchId;
      s->purchaseCode = p.code;
      s->invoiceId.clear();
      s->invoiceCode.clear();
      s->customerId.clear();
      s->warrantyUntil.clear();
      continue;
    }
    Serial s;
    s.id = newID();
    s.productId = l.productId;
    s.branchId = p.branchId;
    s.serial = number;
    s.status = Serial::kIn;
    s.purchaseCode = p.code;
    s.created = p.time;
    std::string id = s.id;
    noteSerial(db().serials[id] = std::move(s));
  }
}

// The purchase order this receipt fulfils takes in what it ordered; more
// than ordered is not recorded on it.
void advanceOrder(POrder& o, Purchase& p) {
  p.pOrderId = o.id;
  p.pOrderCode = o.code;
  o.purchases.make().push_back(p.code);
  for (const Line& l : p.lines) {
    double q = l.rate * l.qty;
    for (Line& ol : o.lines) {
      if (!(q > 0)) break;
      if (ol.productId != l.productId) continue;
      double r = ol.rate == 0 ? 1 : ol.rate;
      double take = std::min(r * (ol.qty - ol.returned), q);
      if (take > 0) {
        ol.returned += take / r;
        q -= take;
      }
    }
  }
  if (o.status == POrder::kCancelled) return;
  bool all = true, some = false;
  for (const Line& ol : o.lines) {
    if (!(ol.qty <= ol.returned + 1e-9)) all = false;
    if (ol.returned > 0) some = true;
  }
  o.status = all ? POrder::kDone : some ? POrder::kPartial : POrder::kNew;
}

// The payment made with the receipt, allocated to it.
void filePayment(const Purchase& p, const User& user) {
  CashEntry e;
  e.branchId = p.branchId;
  e.time = p.time;
  e.kind = "chi";
  e.method = p.paidBank ? "bank" : "cash";
  e.amount = p.paid;
  e.category = "Chi tiền trả NCC";
  e.partnerType = "supplier";
  e.partnerId = p.supplierId;
  e.partnerName = nzs(p.supplierName, "Nhà cung cấp lẻ");
  e.refCode = p.code;
  e.auto_ = true;
  e.userName = user.name;
  e.allocs = {PayAlloc{p.id, p.code, p.paid, ""}};
  addCash(std::move(e));
}

// Every product's base units on the purchase, summed over its lines.
std::map<std::string, double> unitsPerProduct(const Purchase& p) {
  std::map<std::string, double> out;
  for (const Line& l : p.lines) out[l.productId] += baseUnits(l);
  return out;
}

// Takes a cancelled line's quantity out of the batches it made.
void takeBackBatches(const Line& l, const std::string& branchId, double qty) {
  std::string lot = l.batchCode.empty() && l.expiry.empty() ? "KHÔNG LÔ" : l.batchCode;
  double left = qty;
  const auto& batches = cdb().batches;
  for (auto it = batches.begin(); it != batches.end(); ++it) {
    if (!(left > 0)) break;
    const Batch& b = it->second;
    if (b.productId != l.productId || b.branchId != branchId || b.code != lot || b.expiry != l.expiry) continue;
    double take = std::min(b.qty, left);
    db().batches.edit(it).qty -= take;
    left -= take;
  }
}

}  // namespace

Line boughtLine(const Line& sent, const Product& p) {
  Line l = sent;
  l.code = p.code;
  l.name = p.name;
  l.rate = sentRate(l.rate, l.name);
  if (l.unit.empty()) l.unit = p.unit;
  l.amount = finiteAmount(round(l.price * l.qty));
  return l;
}

Purchase& createPurchase(const User& user, const PurchaseReq& req) {
  DB& d = db();
  const std::string branch = userBranch(user, req.branchId);
  const Supplier* sup = nullptr;
  if (auto it = d.suppliers.find(req.supplierId); !req.supplierId.empty() && it != d.suppliers.end())
    sup = &it->second;
  std::vector<Line> lines = receiptLines(req.lines);

  // Money: a negative discount or payment, or a discount beyond the goods,
  // would turn into a wrong cost and a wrong debt.
  if (req.discount < 0) throw fail("Chiết khấu không được âm");
  if (req.paid < 0) throw fail("Số tiền trả không được âm");
  const double subtotal = amountOf(lines);
  const double discount = finiteAmount(round(req.discount));
  if (discount > subtotal) throw fail("Chiết khấu lớn hơn tổng tiền hàng");
  const double total = subtotal - discount;
  const double paid = round(std::min(req.paid, total));
  const double remain = total - paid;
  if (remain > 0.5 && !sup) throw fail("Chọn nhà cung cấp để ghi nợ phần chưa trả");
  // What each line costs per base unit, the discount spread over the goods:
  // an amount the store could not keep is refused here, before the receipt
  // takes a number or moves stock.
  const double g = subtotal > 0 ? total / subtotal : 1;
  std::vector<double> unitCosts;
  for (Line& l : lines) {
    unitCosts.push_back(finiteAmount(l.price / l.rate * g));
    l.cost = round(unitCosts.back());
  }

  // Every check has passed: from here on the receipt only writes.
  Purchase p;
  p.id = newID();
  p.branchId = branch;
  p.userId = user.id;
  p.userName = user.name;
  p.time = Time::now();
  p.discount = discount;
  p.vatInvoice = req.vatInvoice;
  p.vatInvoiceNo = req.vatInvoiceNo;
  p.note = req.note;
  p.status = Purchase::kDone;
  if (sup) {
    p.supplierId = sup->id;
    p.supplierName = sup->name;
  }
  p.subtotal = subtotal;
  p.total = total;
  p.paid = paid;
  p.paidBank = req.paidBank;
  p.remain = remain;
  p.dueDate = !req.dueDate.empty() ? req.dueDate : addDays(p.time, sup ? sup->creditDays : 0);
  p.code = nextCode("PN", 6);
  p.lines = std::move(lines);

  for (size_t i = 0; i < p.lines.size(); ++i) {
    Line& l = p.lines.make()[i];
    applyIn(l, branch, "Nhập hàng", p.code, p.supplierName, unitCosts[i], p.time, true);
    receiveSerials(l, p);
  }
  if (paid > 0) filePayment(p, user);
  if (!req.pOrderId.empty())
    if (auto it = d.pOrders.find(req.pOrderId); it != d.pOrders.end()) advanceOrder(it->second, p);

  std::string id = p.id;
  Purchase& stored = d.purchases[id] = std::move(p);
  notePurchase(stored);
  audit("Nhập hàng", stored.code, stored.supplierName + " " + money(stored.total));
  return stored;
}

void cancelPurchase(Purchase& p, const User& user) {
  DB& d = db();
  mustWorkIn(user, p.branchId);
  if (p.status != Purchase::kDone) throw fail("Phiếu đã hủy");
  if (p.returnTotal > 0) throw fail("Phiếu nhập đã có phiếu trả hàng nhập");
  for (const auto& [id, e] : std::as_const(d.cash)) {
    if (e.status != CashEntry::kDone || e.auto_) continue;
    for (const PayAlloc& a : e.allocs)
      if (a.refId == p.id) throw fail("Phiếu nhập đã có phiếu chi trả nợ, hãy hủy phiếu chi trước");
  }
  // Stock is compared per product over all its lines: two lines of 5
  // cannot both be taken back out of a stock of 6.
  if (!d.settings.allowNegative) {
    for (const auto& [productId, qty] : unitsPerProduct(p)) {
      const Product* prod = viewProduct(productId);
      if (!prod) continue;
      if (qty > stockdetail::branchStock(*prod, p.branchId) + 1e-9) throw fail("Không đủ tồn để hủy phiếu: " + prod->name);
    }
  }
  for (const Line& l : p.lines) {
    for (const std::string& number : l.serials) {
      const Serial* s = findSerial(l.productId, number);
      if (!s || s->status != Serial::kIn) throw fail("Serial " + number + " đã bán, không hủy được phiếu nhập");
    }
  }

  const Time now = Time::now();
  for (const Line& l : p.lines) {
    // A product deleted since holds no stock to take back.
    Product* prod = storedProduct(l.productId);
    if (!prod) continue;
    double n = baseUnits(l);
    moveStock(*prod, p.branchId, "Hủy phiếu nhập", p.code, p.supplierName, -n, l.cost, now);
    if (prod->trackBatch) takeBackBatches(l, p.branchId, n);
    for (const std::string& number : l.serials)
      if (Serial* s = findSerial(l.productId, number)) {
        std::string sid = s->id;
        d.serials.erase(sid);
      }
  }
  const auto& cash = std::as_const(d.cash);
  for (auto it = cash.begin(); it != cash.end(); ++it)
    if (it->second.auto_ && it->second.refCode == p.code && it->second.status == CashEntry::kDone)
      d.cash.edit(it).status = CashEntry::kCancelled;
  p.status = Purchase::kCancelled;
  p.note = trimSpace(p.note + " [Hủy bởi " + user.name + "]");
}

TxRow purchaseTxRow(const Purchase& p) {
  return txRow(p, p.time, p.branchId, p.status, p.code + " " + p.supplierName + " " + p.note + " " + p.vatInvoiceNo);
}

Reply handleCreatePurchase(Request&, Response&, User& u, PurchaseReq& body) {
  Purchase shown;
  return replyJSON(seenBy(u, createPurchase(u, body), shown));
}

Reply handleCancelPurchase(Request& req, Response&, User& u) {
  Purchase& p = pathRecord(db().purchases, req, "Không tìm thấy phiếu nhập");
  cancelPurchase(p, u);
  audit("Hủy phiếu nhập", p.code, money(p.total));
  Purchase shown;
  return replyJSON(seenBy(u, p, shown));
}

}  // namespace vorda
