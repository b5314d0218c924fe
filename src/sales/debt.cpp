/*
 * Works out what customers owe and turns payments into smaller debts. A payment runs through
 * customerDebtItems, which lists pointers into the stored customer and invoices, then allocate,
 * which plans the split without writing, then fileDebtPayment, which subtracts the plan and files
 * the cash entry. The pointed-to records must therefore stay in place from listing to filing.
 * Reversal holds no pointers: revertAllocs looks the records up again by the ids kept in the
 * entry's allocations.
 */
#include "sales/debt.h"

#include <algorithm>

#include "sales/attempts.h"
#include "sales/cash.h"
#include "store/access.h"
#include "server/generic.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

// Unrounded open amounts of a customer's "done" invoices.
struct Open {
  double company = 0;
  double cash = 0;
};

// Rounding comes last, on the whole sum: an opening debt of 0.4 and a cash remainder of 0.4 give
// 1, while rounding each first would give 0.
CustomerDebt debtOf(const Customer& c, const Open& o) { return {round(o.company), round(c.openingRemain + o.cash)}; }

}  // namespace

CustomerDebt customerDebt(const Customer& c) {
  Open o;
  for (const Invoice* inv : invoicesOf(c.id)) {
    if (inv->status != Invoice::kDone) continue;
    o.company += inv->remainCompany;
    o.cash += inv->remainCash;
  }
  return debtOf(c, o);
}

std::unordered_map<std::string, CustomerDebt> customerDebts() {
  // Invoices are walked in the same order as customerDebt walks them, so
  // both give the same sums to the last bit.
  // Settled invoices add nothing: only those with a remainder are walked.
  std::unordered_map<std::string, Open> open;
  // No status test here, so matching customerDebt depends on invoicesOwing giving only "done"
  // invoices.
  for (const Invoice* inv : invoicesOwing()) {
    Open& o = open[inv->customerId];
    o.company += inv->remainCompany;
    o.cash += inv->remainCash;
  }
  std::unordered_map<std::string, CustomerDebt> out;
  out.reserve(cdb().customers.size());
  // Walks customers, not the sums, so a customer without owing invoices still gets an entry with
  // the opening debt, and sums under an id that is no stored customer's are left out.
  for (const auto& [id, c] : cdb().customers) {
    auto it = open.find(id);
    out[id] = debtOf(c, it == open.end() ? Open{} : it->second);
  }
  return out;
}

std::vector<DebtItem> customerDebtItems(Customer& c, const std::string& part) {
  bool company = part == "company" || part == "auto";
  bool cash = part == "cash" || part == "auto";
  std::vector<DebtItem> items;
  if (!company && !cash) return items;
  if (cash && c.openingRemain > 0) items.push_back({"opening", "Nợ đầu kỳ", "0000", &c.openingRemain, "cash"});
  std::vector<Invoice*> open;
  // The test is on both parts together; an invoice that owes only in the part not asked for gets
  // through here and is dropped by the checks in the last loop.
  for (Invoice* inv : invoicesOfMutable(c.id))
    if (inv->status == Invoice::kDone && inv->remainCompany + inv->remainCash > 0) open.push_back(inv);
  // Due dates are compared as text, which is date order for YYYY-MM-DD; an empty one sorts first.
  std::sort(open.begin(), open.end(), [](const Invoice* a, const Invoice* b) {
    if (a->dueDate != b->dueDate) return a->dueDate < b->dueDate;
    return a->time < b->time;
  });
  for (Invoice* inv : open) {
    // An invoice owing in both parts gives two items with the same id, so a payment narrowed to
    // that id can still settle both.
    if (company && inv->remainCompany > 0)
      items.push_back({inv->id, inv->code, inv->dueDate, &inv->remainCompany, "company"});
    if (cash && inv->remainCash > 0) items.push_back({inv->id, inv->code, inv->dueDate, &inv->remainCash, "cash"});
  }
  return items;
}

namespace {

// YYYY-MM-DD as that local day at the current local hour; nothing when the
// text is not exactly a real day in that form.
std::optional<Time> dayAtThisHour(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // Digits are checked before std::stoi, which would throw on text such as "20a5".
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  Time t = Time::local(y, m, d, Time::now().civil().hour, 0, 0);
  Civil c = t.civil();
  // 2025-02-31 passes the range test above, but no real date reads back as 31 February, so it is
  // refused here.
  if (c.year != y || c.month != m || c.day != d) return std::nullopt;
  return t;
}

}  // namespace

Allocation allocate(const std::vector<DebtItem>& items, double amount) {
  Allocation out;
  double rest = amount;
  for (const DebtItem& it : items) {
    // With items owing 100000 and 50000, a payment of 120000 takes 100000, then 20000, and stops
    // with nothing left.
    if (!(rest > 0.5)) break;
    double a = round(std::min(rest, *it.remain));
    // An item owing 0.4 rounds to 0 and is passed over, without ending the walk for the items
    // after it.
    if (!(a > 0)) continue;
    out.takes.emplace_back(it.remain, a);
    out.allocs.push_back({it.id, it.code, a, it.part});
    rest -= a;
  }
  return out;
}

// Subtracts anew on each call, so a split must be applied only once.
void Allocation::apply() const {
  for (auto [remain, a] : takes) *remain -= a;
}

double owedOn(const std::vector<DebtItem>& items) {
  double sum = 0;
  for (const DebtItem& it : items) sum += *it.remain;
  return sum;
}

CashEntry& fileDebtPayment(CashEntry e, const PayReq& req, const User& u, const std::string& branch,
                           const Allocation& split) {
  e.branchId = branch;
  e.method = nzs(req.method, "cash");
  e.amount = round(req.amount);
  e.userName = u.name;
  e.note = req.note;
  e.allocs = split.allocs;
  split.apply();
  return addCash(std::move(e));
}

CashEntry& payCustomer(Customer& c, const User& u, const PayReq& req) {
  // Written as a negation so that NaN is refused too.
  if (!(req.amount > 0)) throw fail("Số tiền phải lớn hơn 0");
  std::string branch = userBranch(u, req.branchId);
  std::string part = req.part.empty() ? "auto" : req.part;
  std::vector<DebtItem> items = customerDebtItems(c, part);
  if (!req.refId.empty())
    std::erase_if(items, [&](const DebtItem& it) { return it.id != req.refId; });
  // A refId that matches no open item leaves the list empty and the sum 0, so the check below
  // refuses anything above 0.5.
  const double sum = owedOn(items);
  if (req.amount > sum + 0.5)
    throw fail("Số tiền thu (" + money(req.amount) + ") lớn hơn số nợ của khoản này (" + money(sum) + ")");

  Allocation split = allocate(items, req.amount);
  const std::vector<PayAlloc>& allocs = split.allocs;
  std::string receiptPart = part;
  if (part == "auto") {
    // Reached by an amount such as 0.3, which passes the checks above but is too small for
    // allocate to take anything.
    if (allocs.empty()) throw fail("Số tiền thu không trừ được vào khoản nợ nào");
    receiptPart = allocs.front().part;
    // If 100000 goes to cash and 20000 to company, the parts differ and the receipt is marked
    // "mixed".
    for (const PayAlloc& a : allocs)
      if (a.part != receiptPart) receiptPart = "mixed";
  }

  CashEntry e;
  e.kind = "thu";
  e.category = "Thu nợ khách hàng";
  e.partnerType = "customer";
  e.partnerId = c.id;
  e.partnerName = c.name;
  e.part = receiptPart;
  // A missing or malformed day is not refused: the time stays unset and addCash fills in the
  // present.
  if (auto t = dayAtThisHour(req.time)) e.time = *t;
  return fileDebtPayment(std::move(e), req, u, branch, split);
}

// Adds the amounts back on every call and leaves no mark on the entry, so the caller must run it
// once per cancelled entry.
void revertAllocs(const CashEntry& e) {
  DB& d = db();
  bool customer = e.partnerType == "customer";
  bool supplier = e.partnerType == "supplier" || e.partnerType == "supplier_in";
  if (!customer && !supplier) return;
  for (const PayAlloc& a : e.allocs) {
    if (a.refId == "opening") {
      if (customer) {
        if (auto it = d.customers.find(e.partnerId); it != d.customers.end()) it->second.openingRemain += a.amount;
      } else if (auto it = d.suppliers.find(e.partnerId); it != d.suppliers.end()) {
        it->second.openingRemain += a.amount;
      }
    } else if (customer) {
      if (auto it = d.invoices.find(a.refId); it != d.invoices.end())
        (a.part == "company" ? it->second.remainCompany : it->second.remainCash) += a.amount;
    } else if (auto it = d.purchases.find(a.refId); it != d.purchases.end()) {
      it->second.remain += a.amount;
    }
  }
}

Reply handlePayCustomer(Request& req, Response&, User& u, PayReq& body) {
  // Taken from db() rather than cdb() because the payment lowers openingRemain in this very
  // record.
  Customer& c = pathRecord(db().customers, req, "Không tìm thấy khách hàng");
  return replyJSON(
      postOnce(u, body.attemptKey, "payment", cdb().cash, [&]() -> CashEntry& { return payCustomer(c, u, body); }));
}

}  // namespace vorda
