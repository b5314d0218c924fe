#include "sales/returns.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "sales/attempts.h"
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
using stockdetail::viewProduct;

namespace {

// Per invoice line, the batches it took that no earlier return has brought
// back yet. A return line keeps exactly the batches it gave back, so what
// the returns of the invoice gave back to a batch comes off the lines that
// took from it, in line order.
std::vector<std::vector<BatchAlloc>> batchesOut(const Invoice& inv) {
  std::map<std::string, double> back;
  for (const auto& [id, r] : cdb().returns)
    if (r.invoiceId == inv.id)
      for (const Line& l : r.lines)
        for (const BatchAlloc& a : l.allocs) back[a.batchId] += a.qty;
  std::vector<std::vector<BatchAlloc>> out;
  for (const Line& l : inv.lines) {
    std::vector<BatchAlloc> left;
    for (BatchAlloc a : l.allocs) {
      double& given = back[a.batchId];
      double off = std::min(given, a.qty);
      given -= off;
      a.qty = round3(a.qty - off);
      if (a.qty > 0) left.push_back(a);
    }
    out.push_back(std::move(left));
  }
  return out;
}

// The batches n base units of the product go back to: what the invoice line
// still has out of each, in the order it took them. Takes them off out, so
// a later line for the same invoice line goes on from there.
std::vector<BatchAlloc> batchesBack(std::vector<BatchAlloc>& out, const Product& product, double n) {
  std::vector<BatchAlloc> back;
  for (const Target& t : stockTargets(product, n)) {
    double need = t.qty;
    for (BatchAlloc& a : out) {
      if (!(need > 1e-9)) break;
      auto it = cdb().batches.find(a.batchId);
      if (it == cdb().batches.end() || it->second.productId != t.p->id || !(a.qty > 0)) continue;
      double give = round3(std::min(need, a.qty));
      back.push_back({a.batchId, give});
      a.qty = round3(a.qty - give);
      need -= give;
    }
  }
  return back;
}

// A returned line with what posting it changes.
struct Taken {
  Line line;
  int64_t idx = -1;  // the invoice line, -1 without invoice
  std::vector<Serial*> serials;
};

// The invoice line a request line comes from, checked against what it still
// has to return: request lines for the same invoice line count together.
const Line& invoiceLine(const Invoice& inv, const ReturnLine& sent, std::map<int64_t, double>& asked) {
  const std::vector<Line>& lines = inv.lines.get();
  if (sent.idx < 0 || sent.idx >= int64_t(lines.size()) || lines[size_t(sent.idx)].productId != sent.productId)
    throw fail("Dòng hàng trả không khớp hóa đơn");
  const Line& il = lines[size_t(sent.idx)];
  double left = il.qty - il.returned;
  double& sum = asked[sent.idx];
  sum += sent.qty;
  if (sum > left + 1e-9) throw fail(il.name + " chỉ còn trả được " + fmtV(round3(left)));
  return il;
}

// The serials of a line: each must be sold, and once in the whole return.
std::vector<Serial*> returnedSerials(const Line& l, const Product& p, std::set<const Serial*>& chosen) {
  if (p.trackSerial && double(l.serials.size()) != l.rate * l.qty)
    throw fail("Hàng " + p.name + " cần chọn đủ Serial/IMEI trả lại");
  std::vector<Serial*> out;
  for (const std::string& number : l.serials) {
    Serial* s = findSerial(p.id, number);
    if (!s || s->status != Serial::kSold) throw fail("Serial " + number + " không ở trạng thái đã bán");
    if (!chosen.insert(s).second) throw fail("Serial/IMEI " + number + " bị chọn trùng trong phiếu");
    out.push_back(s);
  }
  return out;
}

// The request lines with a quantity, completed and checked; sums the
// subtotal. Changes nothing in the store.
std::vector<Taken> returnLines(const ReturnReq& req, const Invoice* inv, Return& r) {
  std::vector<std::vector<BatchAlloc>> out;
  if (inv) out = batchesOut(*inv);
  std::map<int64_t, double> asked;
  std::set<const Serial*> chosen;
  std::vector<Taken> taken;
  for (const ReturnLine& sent : req.lines) {
    if (!(sent.qty > 0)) continue;
    const Product* p = viewProduct(sent.productId);
    if (!p) throw fail("Hàng hóa không tồn tại");
    Taken t;
    t.line = static_cast<const Line&>(sent);
    Line& l = t.line;
    if (inv) {
      const Line& il = invoiceLine(*inv, sent, asked);
      t.idx = sent.idx;
      l.rate = il.rate;
      l.unit = il.unit;
      l.cost = il.cost;
      l.name = il.name;
      l.allocs.setNull();
      if (auto back = batchesBack(out[size_t(sent.idx)], *p, baseUnits(l)); !back.empty()) l.allocs = std::move(back);
    } else {
      l.cost = costOf(*p);
      if (l.name.empty()) l.name = p->name;
      l.rate = sentRate(l.rate, l.name);
      // Without an invoice no batch was taken: the goods make their batch.
      l.allocs.setNull();
    }
    l.code = p->code;
    t.serials = returnedSerials(l, *p, chosen);
    if (l.price < 0) throw fail("Giá trả lại không được âm: " + l.name);
    l.amount = finiteAmount(round(l.price * l.qty));
    r.subtotal = finiteAmount(r.subtotal + l.amount);
    taken.push_back(std::move(t));
  }
  if (taken.empty()) throw fail("Chưa chọn hàng trả");
  return taken;
}

// Goods, batches and serials back into the branch.
void postReturn(const Return& r, std::vector<Taken>& taken, const Time& now) {
  for (Taken& t : taken) {
    applyIn(t.line, r.branchId, "Khách trả hàng", r.code, r.customerName, 0, now, false);
    for (Serial* s : t.serials) {
      s->status = Serial::kIn;
      s->branchId = r.branchId;
      s->invoiceId.clear();
      s->invoiceCode.clear();
      s->customerId.clear();
      s->warrantyUntil.clear();
    }
  }
}

}  // namespace

Return& createReturn(const User& user, const ReturnReq& req) {
  DB& d = db();
  const Settings& st = d.settings;
  Return r;
  r.branchId = userBranch(user, req.branchId);
  r.id = newID();
  r.userId = user.id;
  r.userName = user.name;
  const Time now = Time::now();
  r.time = now;
  if (req.fee < 0) throw fail("Phí trả hàng không được âm");
  r.fee = round(req.fee);
  r.note = req.note;
  r.status = Return::kDone;
  r.refundBank = req.refundBank;
  Invoice* inv = nullptr;
  if (!req.invoiceId.empty()) {
    auto it = d.invoices.find(req.invoiceId);
    if (it == d.invoices.end() || it->second.status != Invoice::kDone) throw fail("Hóa đơn không hợp lệ");
    inv = &it->second;
    // Goods taken back change the invoice: its lines, its debt.
    mustWorkIn(user, inv->branchId);
    r.invoiceId = inv->id;
    r.invoiceCode = inv->code;
    r.customerId = inv->customerId;
    r.customerName = inv->customerName;
  } else if (auto it = d.customers.find(req.customerId); !req.customerId.empty() && it != d.customers.end()) {
    r.customerId = it->second.id;
    r.customerName = it->second.name;
  }
  std::vector<Taken> taken = returnLines(req, inv, r);
  r.total = std::max(0.0, r.subtotal - r.fee);
  if (inv) {
    r.debtCash = std::min(r.total, inv->remainCash);
    r.debtCompany = std::min(r.total - r.debtCash, inv->remainCompany);
    r.debtReduced = r.debtCash + r.debtCompany;
    finiteAmount(inv->returnTotal + r.total);
  }
  r.refund = round(r.total - r.debtReduced);
  Customer* cust = nullptr;
  if (auto it = d.customers.find(r.customerId); !r.customerId.empty() && it != d.customers.end()) cust = &it->second;
  // The points the goods earned go again, never below none.
  const bool points = cust && st.pointsEnabled && st.pointEvery > 0;
  const double pointsAfter = points ? std::max(0.0, cust->points - std::floor(r.total / st.pointEvery)) : 0;

  // Every check has passed: from here on the return only writes.
  r.code = nextCode("TH", 6);
  postReturn(r, taken, now);
  if (inv) {
    std::vector<Line>& lines = inv->lines.make();
    for (const Taken& t : taken) lines[size_t(t.idx)].returned = round3(lines[size_t(t.idx)].returned + t.line.qty);
    inv->returnTotal += r.total;
    inv->remainCash = round(inv->remainCash - r.debtCash);
    inv->remainCompany = round(inv->remainCompany - r.debtCompany);
  }
  if (r.refund > 0)
    addCash(docCash(r.branchId, "chi", r.refundBank ? "bank" : "cash", r.refund, "Trả tiền khách trả hàng",
                    r.customerId.empty() ? "other" : "customer", r.customerId, nzs(r.customerName, "Khách lẻ"),
                    r.code, user.name));
  if (points) cust->points = pointsAfter;
  std::vector<Line> lines;
  for (Taken& t : taken) lines.push_back(std::move(t.line));
  r.lines = std::move(lines);
  std::string id = r.id;
  Return& stored = d.returns[id] = std::move(r);
  noteTimed(d.returns, id, stored.time);
  audit("Trả hàng", stored.code, stored.invoiceCode + " " + money(stored.total));
  return stored;
}

TxRow returnTxRow(const Return& r) {
  return txRow(r, r.time, r.branchId, r.status, r.code + " " + r.invoiceCode + " " + r.customerName);
}

Reply handleCreateReturn(Request&, Response&, User& u, ReturnReq& body) {
  Return shown;
  const Return& made =
      postOnce(u, body.attemptKey, "return", cdb().returns, [&]() -> Return& { return createReturn(u, body); });
  return replyJSON(seenBy(u, made, shown));
}

}  // namespace vorda
