/*
 * Finds a cashier's open shift, adds up what it took in and paid out, opens and closes shifts, and
 * answers the shift requests. Invoices and cash entries are fetched by shift id, while returns are
 * matched by cashier, branch and time. Closing takes the summary while the shift is still open and
 * stores it in the shift. The listing recomputes the summary of shifts still open and shows the
 * stored one for closed shifts. Plain lookups go through cdb(), and code that hands out a shift to
 * change goes through db().
 */
#include "sales/shift.h"

#include <fmt/format.h>

#include <algorithm>

#include "server/query.h"
#include "store/access.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

// GET /api/shift/current with an open shift, and without one.
struct OpenShiftReply {
  bool open = true;
  const Shift* shift = nullptr;
  ShiftSummary summary;
  bool required = false;
};
JSON_FIELDS(OpenShiftReply, JF(open), JF(shift), JF(summary), JF(required))

struct NoShiftReply {
  bool open = false;
  bool required = false;
  double lastHandover = 0;
};
JSON_FIELDS(NoShiftReply, JF(open), JF(required), JF(lastHandover))

void addTo(NullableMap<double>& m, const std::string& key, double amount) {
  double& v = m.make()[key];
  // The new sum is checked before it is stored, so a refused amount leaves the old value in the
  // map.
  v = finiteAmount(v + amount);
}

}  // namespace

namespace {

// Gives the first match in store order, not the latest. A cashier may have one shift open at each
// of two branches, and an empty branchId then picks whichever comes first.
IdMap<Shift>::const_iterator openShiftAt(const std::string& userId, const std::string& branchId) {
  const auto& shifts = cdb().shifts;
  return std::find_if(shifts.begin(), shifts.end(), [&](const auto& e) {
    const Shift& s = e.second;
    return s.status == Shift::kOpen && s.userId == userId && (branchId.empty() || s.branchId == branchId);
  });
}

}  // namespace

const Shift* openShiftSeen(const std::string& userId, const std::string& branchId) {
  auto it = openShiftAt(userId, branchId);
  return it == cdb().shifts.end() ? nullptr : &it->second;
}

Shift* openShiftOf(const std::string& userId, const std::string& branchId) {
  auto it = openShiftAt(userId, branchId);
  return it == cdb().shifts.end() ? nullptr : &db().shifts.edit(it);
}

std::string currentShiftID(const std::string& branchId) {
  const User* u = currentUserSlot();
  if (!u) return "";
  const Shift* s = openShiftSeen(u->id, branchId);
  return s ? s->id : "";
}

ShiftSummary shiftSummary(const Shift& s) {
  const DB& d = cdb();
  ShiftSummary sum;
  // Made up front, so a shift without entries still shows empty maps, and a 0 for each of the
  // three methods.
  sum.chi.make();
  sum.thu.make();
  for (const char* m : {"cash", "bank", "card"}) sum.pay.make()[m] = 0;
  for (const Invoice* inv : invoicesOfShift(s.id)) {
    if (inv->status != Invoice::kDone) continue;
    sum.count++;
    sum.total = finiteAmount(sum.total + inv->total);
    // An invoice of 500000 with 300000 paid adds 200000 to the debt.
    sum.debt = finiteAmount(sum.debt + inv->total - inv->paid);
    sum.discount = finiteAmount(sum.discount + inv->pointsValue + inv->discount);
  }
  // Returns carry no shift: they count by cashier, branch and time, found
  // through their time order and summed in store order.
  const bool closed = s.status == Shift::kClosed;
  for (const Return* r :
       timedWithinInStoreOrder(d.returns, &Return::time, s.openAt.unix(), closed ? s.closeAt.unix() : INT64_MAX)) {
    if (r->status != Return::kDone || r->userId != s.userId || r->branchId != s.branchId) continue;
    // The start counts and the end does not: a return at exactly closeAt is left out, so it cannot
    // count again in a next shift opened at that moment.
    if (r->time < s.openAt || (closed && !(r->time < s.closeAt))) continue;
    sum.returns = finiteAmount(sum.returns + r->total);
  }
  for (const CashEntry* entry : cashOfShift(s.id)) {
    const CashEntry& e = *entry;
    if (e.status != CashEntry::kDone) continue;
    // Receipts also go into pay by method; payments out do not, so pay is not net of them. Entries
    // of any kind other than "thu" count as paid out.
    if (e.kind == "thu") {
      addTo(sum.thu, e.category, e.amount);
      addTo(sum.pay, e.method, e.amount);
      if (e.method == "cash") sum.cashIn = finiteAmount(sum.cashIn + e.amount);
    } else {
      addTo(sum.chi, e.category, e.amount);
      if (e.method == "cash") sum.cashOut = finiteAmount(sum.cashOut + e.amount);
    }
  }
  // Cash that should be in the drawer: opened with 500000, 2000000 in and 300000 out give 2200000.
  // The returns total plays no part; a refund counts here only through a cash entry of the shift.
  sum.expected = finiteAmount(round(s.openCash + sum.cashIn - sum.cashOut));
  return sum;
}

double lastHandover(const std::string& branchId) {
  const Shift* last = nullptr;
  for (const auto& [id, s] : cdb().shifts) {
    if (s.status != Shift::kClosed || (!branchId.empty() && s.branchId != branchId)) continue;
    if (!last || s.closeAt > last->closeAt) last = &s;
  }
  return last ? last->handover : 0;
}

Shift& openShift(const User& u, const std::string& branchId, double openCash, const std::string& note) {
  const std::string branch = userBranch(u, branchId);
  // Checked against the resolved branch, which is also the one stored, and before a code is drawn
  // for the new shift.
  if (openShiftSeen(u.id, branch)) throw fail("Bạn đang có ca chưa chốt");
  Shift s;
  s.id = newID();
  s.code = nextCode("CA", 6);
  s.branchId = branch;
  s.userId = u.id;
  s.userName = u.name;
  s.openAt = Time::now();
  s.openCash = round(openCash);
  s.note = note;
  s.status = Shift::kOpen;
  audit("Mở ca", s.code, "Tiền đầu ca " + money(s.openCash));
  std::string id = s.id;
  return db().shifts[id] = std::move(s);
}

Shift& closeShift(const User& u, const std::string& branchId, double counted, double handover,
                  const std::string& note) {
  Shift* s = openShiftOf(u.id, branchId);
  if (!s) throw fail("Không có ca đang mở");
  // Must run before the status changes: for an open shift the returns have no upper time limit.
  ShiftSummary sum = shiftSummary(*s);
  // Worked out before any field is written, so a refused amount leaves the shift open and
  // unchanged. Counting 2150000 against 2200000 expected gives -50000, a shortage.
  const double diff = finiteAmount(round(counted) - sum.expected);
  s->closeAt = Time::now();
  s->counted = round(counted);
  s->handover = round(handover);
  s->status = Shift::kClosed;
  s->expected = sum.expected;
  s->diff = diff;
  // The closing note joins the opening one; trimming removes the leading space when there was
  // none.
  if (!note.empty()) s->note = trimSpace(s->note + " " + note);
  s->summary = std::move(sum);
  audit("Chốt ca", s->code,
        fmt::format("Đếm được {}, hệ thống {}, lệch {}", money(s->counted), money(s->expected), money(s->diff)));
  return *s;
}

Reply handleCurrentShift(Request& req, Response&, User& u) {
  const bool required = cdb().settings.requireShift;
  const std::string branch = req.query("branch");
  // The summary is computed afresh, since openShift stores none.
  if (const Shift* s = openShiftSeen(u.id, branch)) return replyJSON(OpenShiftReply{true, s, shiftSummary(*s), required});
  return replyJSON(NoShiftReply{false, required, lastHandover(branch)});
}

Reply handleOpenShift(Request&, Response&, User& u, OpenReq& body) {
  return replyJSON(openShift(u, body.branchId, body.openCash, body.note));
}

Reply handleCloseShift(Request&, Response&, User& u, CloseReq& body) {
  return replyJSON(closeShift(u, body.branchId, body.counted, body.handover, body.note));
}

Reply handleListShifts(Request& req, Response&, User& u) {
  const Period p = qOf(req);
  const bool everyone = can(u, "reports");
  std::vector<Shift*> out;
  for (auto& [id, s] : db().shifts) {
    // Without the "reports" right a user sees just their own shifts.
    if (!p.ok(s.openAt, s.branchId) || (!everyone && s.userId != u.id)) continue;
    // An open shift's summary is refreshed in the store; the next save
    // takes it along.
    if (s.status == Shift::kOpen) s.summary = shiftSummary(s);
    out.push_back(&s);
  }
  // Newest first; shifts opened at the same time keep their store order.
  std::stable_sort(out.begin(), out.end(), [](const Shift* a, const Shift* b) { return a->openAt > b->openAt; });
  return replyJSON(out);
}

}  // namespace vorda
