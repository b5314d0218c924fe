#include "purchase/preturn.h"

#include <algorithm>

#include "purchase/debt.h"
#include "sales/cash.h"
#include "stock/find.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/costs.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using stockdetail::storedProduct;

namespace {

// The lines a return keeps, completed from their products.
std::vector<Line> returnLines(const std::vector<Line>& sent) {
  std::vector<Line> out;
  for (const Line& s : sent) {
    // A negative quantity or price would lower the return's value and so
    // raise what the shop owes instead of lowering it.
    if (s.qty < 0) throw fail("Số lượng trả không được âm");
    if (!(s.qty > 0)) continue;
    const Product* p = storedProduct(s.productId);
    if (!p) throw fail("Hàng hóa không tồn tại");
    if (s.price < 0) throw fail("Giá trả không được âm: " + p->name);
    Line l = s;
    l.code = p->code;
    l.name = p->name;
    l.rate = sentRate(l.rate, l.name);
    l.amount = finiteAmount(round(l.qty * l.price));
    // Posting records what the goods cost and which batches they left.
    l.cost = 0;
    l.allocs.setNull();
    out.push_back(std::move(l));
  }
  if (out.empty()) throw fail("Chưa có hàng trả");
  return out;
}

// Takes up to rest off one stored debt amount; gives what it took.
double settle(double& owed, double rest, bool roundOwed) {
  double a = std::min(rest, owed);
  if (!(a > 0)) return 0;
  owed = roundOwed ? round(owed - a) : owed - a;
  return a;
}

}  // namespace

PReturn& createPReturn(const User& user, const PReturnReq& req) {
  DB& d = db();
  const std::string branch = userBranch(user, req.branchId);
  // Goods sent back against a purchase change it: what it still owes.
  if (auto it = cdb().purchases.find(req.purchaseId); !req.purchaseId.empty() && it != cdb().purchases.end())
    mustWorkIn(user, it->second.branchId);
  std::vector<Line> lines = returnLines(req.lines);
  checkOut(lines, branch);
  Purchase* purchase = nullptr;
  std::string supplierId = req.supplierId;
  if (!req.purchaseId.empty()) {
    auto it = d.purchases.find(req.purchaseId);
    if (it == d.purchases.end() || it->second.status != Purchase::kDone) throw fail("Phiếu nhập không hợp lệ");
    purchase = &it->second;
    supplierId = purchase->supplierId;
  }
  Supplier* supplier = nullptr;
  if (auto it = d.suppliers.find(supplierId); !supplierId.empty() && it != d.suppliers.end()) supplier = &it->second;
  const double total = amountOf(lines);

  // Every check has passed: from here on the return only writes.
  PReturn r;
  r.id = newID();
  r.code = nextCode("THN", 6);
  r.branchId = branch;
  r.userId = user.id;
  r.userName = user.name;
  r.time = Time::now();
  r.lines = std::move(lines);
  r.note = req.note;
  r.status = PReturn::kDone;
  if (purchase) {
    r.purchaseId = purchase->id;
    r.purchaseCode = purchase->code;
  }
  if (supplier) {
    r.supplierId = supplier->id;
    r.supplierName = supplier->name;
  }

  for (Line& l : r.lines) {
    applyOut(l, branch, "Trả hàng nhập", r.code, r.supplierName, r.time);
    for (const std::string& number : l.serials)
      if (Serial* s = findSerial(l.productId, number)) {
        std::string sid = s->id;
        d.serials.erase(sid);
      }
  }
  r.total = total;

  double rest = total;
  if (purchase) {
    double a = settle(purchase->remain, rest, true);
    purchase->returnTotal += total;
    r.debtReduced += a;
    rest -= a;
  } else if (supplier) {
    double a = settle(supplier->openingRemain, rest, false);
    r.debtReduced += a;
    rest -= a;
    for (Purchase* p : supplierOpenPurchases(supplier->id)) {
      double b = settle(p->remain, rest, true);
      r.debtReduced += b;
      rest -= b;
    }
  }
  r.received = round(rest);
  if (r.received > 0) {
    CashEntry e = docCash(branch, "thu", req.receivedBank ? "bank" : "cash", r.received, "NCC hoàn tiền trả hàng",
                          "supplier_in", r.supplierId, nzs(r.supplierName, "Nhà cung cấp"), r.code, user.name);
    e.time = r.time;
    addCash(std::move(e));
  }

  std::string id = r.id;
  PReturn& stored = d.pReturns[id] = std::move(r);
  noteTimed(d.pReturns, id, stored.time);
  return stored;
}

TxRow pReturnTxRow(const PReturn& r) {
  return txRow(r, r.time, r.branchId, r.status, r.code + " " + r.supplierName + " " + r.purchaseCode);
}

Reply handleCreatePReturn(Request&, Response&, User& u, PReturnReq& body) {
  PReturn shown;
  return replyJSON(seenBy(u, createPReturn(u, body), shown));
}

}  // namespace vorda
