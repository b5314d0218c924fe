/*
 * Files cash entries in the store, lists them with a running balance, and cancels them. Entries
 * come in two ways: a document's posting builds one with docCash, flagged auto_, while
 * handleAddCash takes one from a request and clears that flag. addCash is where either kind gets
 * its id, code and defaults. The flag then decides who may undo an entry: handleCancelCash refuses
 * automatic ones, which cancelInvoice cancels together with their invoice, and paymentsAfter makes
 * that cancellation wait for manual ones.
 */
#include "sales/cash.h"

#include <algorithm>
#include <cstdio>

#include "sales/debt.h"
#include "sales/shift.h"
#include "store/access.h"
#include "server/query.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

CashEntry& addCash(CashEntry e) {
  e.id = newID();
  if (e.time.isZero()) e.time = Time::now();
  e.code = nextCode(e.kind == "thu" ? "PT" : "PC", 6);
  if (e.status.empty()) e.status = CashEntry::kDone;
  if (e.shiftId.empty()) e.shiftId = currentShiftID(e.branchId);
  // Copied because e is moved from on the next line, while noteTimed still needs the id.
  std::string id = e.id;
  CashEntry& stored = db().cash[id] = std::move(e);
  noteTimed(db().cash, id, stored.time);
  return stored;
}

// Leaves id, code, time, status and shift unset, for addCash to fill in.
CashEntry docCash(const std::string& branchId, const std::string& kind, const std::string& method, double amount,
                  const std::string& category, const std::string& partnerType, const std::string& partnerId,
                  const std::string& partnerName, const std::string& refCode, const std::string& userName) {
  CashEntry e;
  e.branchId = branchId;
  e.kind = kind;
  e.method = method;
  e.amount = round(amount);
  e.category = category;
  e.partnerType = partnerType;
  e.partnerId = partnerId;
  e.partnerName = partnerName;
  e.refCode = refCode;
  e.auto_ = true;
  e.userName = userName;
  return e;
}

// Walks the whole cash book. Automatic entries are skipped, or a sale's own receipts would block
// its cancellation; cancelled ones no longer count, so cancelling the payment clears the way.
bool paymentsAfter(const std::string& docId) {
  for (const auto& [id, e] : cdb().cash) {
    if (e.status != CashEntry::kDone || e.auto_) continue;
    for (const PayAlloc& a : e.allocs)
      if (a.refId == docId) return true;
  }
  return false;
}

namespace {

// YYYY-MM-DDTHH:MM as a local time; nothing when the text is not exactly
// that or names no real day and minute.
std::optional<Time> localMinute(const std::string& s) {
  if (s.size() != 16) return std::nullopt;
  // With length, digits and separators checked here, the substr and stoi calls below cannot throw.
  for (size_t i = 0; i < s.size(); ++i) {
    bool sep = i == 4 || i == 7 || i == 10 || i == 13;
    char want = i == 10 ? 'T' : i == 13 ? ':' : '-';
    if (sep ? s[i] != want : (s[i] < '0' || s[i] > '9')) return std::nullopt;
  }
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  int h = std::stoi(s.substr(11, 2)), mi = std::stoi(s.substr(14, 2));
  if (m < 1 || m > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return std::nullopt;
  Time t = Time::local(y, m, d, h, mi, 0);
  // The range check lets day 31 through in any month; comparing the date read back refuses
  // 2024-02-31.
  Civil c = t.civil();
  if (c.year != y || c.month != m || c.day != d) return std::nullopt;
  return t;
}

bool methodMatches(const std::string& filter, const std::string& method) {
  if (filter.empty() || filter == "all") return true;
  // One way only: "bank" also takes in card entries, but "card" matches card alone.
  return method == filter || (filter == "bank" && method == "card");
}

}  // namespace

Reply handleListCash(Request& req, Response&, User&) {
  Period p = qOf(req);
  std::string method = req.query("method"), kind = req.query("kind");
  std::string q = norm(req.query("q"));
  bool all = !req.query("all").empty();
  CashList out;
  for (const auto& [id, e] : cdb().cash) {
    bool done = e.status == CashEntry::kDone;
    if (!done && !all) continue;
    if (!methodMatches(method, e.method)) continue;
    if (!p.branch.empty() && e.branchId != p.branch) continue;
    std::string day = e.time.inLocal().dateText();
    // Earlier days only feed the opening balance, before the kind and text filters are applied.
    // Days compare correctly as YYYY-MM-DD text. Without a from date, open stays 0.
    if (!p.from.empty() && day < p.from) {
      if (done) out.open += e.kind == "chi" ? -e.amount : e.amount;
      continue;
    }
    if (!p.to.empty() && day > p.to) continue;
    if (!kind.empty() && e.kind != kind) continue;
    if (!q.empty() &&
        norm(e.code + " " + e.partnerName + " " + e.category + " " + e.refCode + " " + e.note).find(q) ==
            std::string::npos)
      continue;
    out.rows.push_back(&e);
    // Cancelled entries, listed on request, never reach the totals. With open 500, thu 200 and chi
    // 50, close is 650.
    if (done) (e.kind == "thu" ? out.thu : out.chi) += e.amount;
  }
  std::sort(out.rows.begin(), out.rows.end(), [](const CashEntry* a, const CashEntry* b) { return a->time > b->time; });
  out.close = out.open + out.thu - out.chi;
  return replyJSON(out);
}

Reply handleAddCash(Request& req, Response&, User& u, CashEntry& e) {
  // Written as a negation so that NaN is refused too.
  if (!(e.amount > 0)) throw fail("Số tiền phải lớn hơn 0");
  if (e.kind != "thu" && e.kind != "chi") throw fail("Loại phiếu không hợp lệ");
  e.branchId = userBranch(u, e.branchId);
  e.userName = u.name;
  e.auto_ = false;
  // Whatever status or allocations the body carried are dropped; addCash then sets the entry to
  // done.
  e.status.clear();
  e.allocs.setNull();
  if (e.method.empty()) e.method = "cash";
  const DB& d = cdb();
  if (e.partnerType == "staff") {
    if (auto it = d.users.find(e.partnerId); it != d.users.end()) e.partnerName = it->second.name;
  } else if (e.partnerType == "customer") {
    if (auto it = d.customers.find(e.partnerId); it != d.customers.end()) e.partnerName = it->second.name;
  } else if (e.partnerType == "supplier") {
    if (auto it = d.suppliers.find(e.partnerId); it != d.suppliers.end()) e.partnerName = it->second.name;
  }
  // Text that does not parse is ignored: e.time stays as it came, and addCash uses the present if
  // it is zero.
  if (auto t = localMinute(req.query("time"))) e.time = *t;
  CashEntry& stored = addCash(std::move(e));
  audit("Lập phiếu " + stored.kind, stored.code, money(stored.amount) + " " + stored.category);
  return replyJSON(stored);
}

Reply handleCancelCash(Request& req, Response&, User& u) {
  auto& cash = db().cash;
  auto it = cash.find(req.pathValue("id"));
  if (it == cash.end() || it->second.status != CashEntry::kDone) throw fail("Phiếu không tồn tại hoặc đã hủy");
  CashEntry& e = it->second;
  mustWorkIn(u, e.branchId);
  if (e.auto_) throw fail("Phiếu tự động từ " + e.refCode + ". Hãy hủy giao dịch gốc.");
  // Runs after the last check, so a refusal leaves the allocations alone. The entry itself is
  // kept, marked cancelled.
  revertAllocs(e);
  e.status = CashEntry::kCancelled;
  audit("Hủy phiếu thu/chi", e.code, money(e.amount) + " " + e.partnerName);
  return replyJSON(e);
}

}  // namespace vorda
