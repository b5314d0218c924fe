/*
 * Adds up what suppliers are owed and settles payments against it. paySupplier gathers the opening
 * debt and the open purchases as debt items, checks the amount against their sum, splits it with
 * allocate and hands the split to fileDebtPayment with a cash entry. The request handler reaches
 * it through postOnce, under the body's attempt key.
 */
#include "purchase/debt.h"

#include <algorithm>

#include "sales/attempts.h"
#include "sales/cash.h"
#include "server/generic.h"
#include "store/access.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

double supplierDebt(const Supplier& s) { return round(s.openingRemain + supplierOpenDebt(s.id)); }

std::unordered_map<std::string, double> supplierDebts() {
  std::unordered_map<std::string, double> out;
  out.reserve(cdb().suppliers.size());
  for (const auto& [id, s] : cdb().suppliers) out[id] = supplierDebt(s);
  return out;
}

std::vector<Purchase*> supplierOpenPurchases(const std::string& supplierId, const std::string& refId) {
  std::vector<Purchase*> out;
  for (auto& [id, p] : db().purchases)
    if (p.supplierId == supplierId && p.status == Purchase::kDone && p.remain > 0 && (refId.empty() || p.id == refId))
      out.push_back(&p);
  // Purchases due on the same day keep the order in which the store was walked.
  std::stable_sort(out.begin(), out.end(), [](const Purchase* a, const Purchase* b) { return a->dueDate < b->dueDate; });
  return out;
}

CashEntry& paySupplier(Supplier& s, const User& u, const PayReq& req) {
  if (!(req.amount > 0)) throw fail("Số tiền phải lớn hơn 0");
  const std::string branch = userBranch(u, req.branchId);

  std::vector<DebtItem> items;
  // A payment for one purchase never touches the opening debt.
  if (req.refId.empty() && s.openingRemain > 0)
    items.push_back({"opening", "Nợ đầu kỳ", "0000", &s.openingRemain, ""});
  // Each item points at the stored remain itself, so the purchases must stay in place until the
  // payment is filed.
  for (Purchase* p : supplierOpenPurchases(s.id, req.refId))
    items.push_back({p->id, p->code, p->dueDate, &p->remain, ""});
  const double sum = owedOn(items);
  // Half a đồng of slack absorbs rounding: against a debt of 100000, 100000.5 passes and 100001 is
  // refused.
  if (req.amount > sum + 0.5) throw fail("Số tiền trả lớn hơn số nợ (" + money(sum) + ")");
  Allocation split = allocate(items, req.amount);

  CashEntry e;
  e.kind = "chi";
  e.category = "Chi trả nợ NCC";
  e.partnerType = "supplier";
  e.partnerId = s.id;
  e.partnerName = s.name;
  return fileDebtPayment(std::move(e), req, u, branch, split);
}

Reply handlePaySupplier(Request& req, Response&, User& u, PayReq& body) {
  Supplier& s = pathRecord(db().suppliers, req, "Không tìm thấy nhà cung cấp");
  return replyJSON(
      postOnce(u, body.attemptKey, "payment", cdb().cash, [&]() -> CashEntry& { return paySupplier(s, u, body); }));
}

}  // namespace vorda
