#include "stock/transfer.h"

#include "stock/find.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/costs.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using stockdetail::storedProduct;

namespace {

const Branch* branchOf(const std::string& id) {
  auto& branches = db().branches;
  auto it = branches.find(id);
  return id.empty() || it == branches.end() ? nullptr : &it->second;
}

}  // namespace

Transfer& createTransfer(const Transfer& sent, const User& user) {
  DB& d = db();
  const Branch* from = branchOf(sent.fromBranch);
  const Branch* to = branchOf(sent.toBranch);
  if (!from || !to || from == to) throw fail("Chọn chi nhánh chuyển và nhận khác nhau");
  mustWorkIn(user, from->id);
  std::vector<Line> lines;
  for (const Line& s : sent.lines) {
    if (!(s.qty > 0)) continue;
    const Product* p = storedProduct(s.productId);
    if (!p) throw fail("Hàng hóa không tồn tại");
    if (p->type != "normal") throw fail(p->name + ": chỉ chuyển hàng hóa thường");
    Line l = s;
    l.rate = 1;
    l.code = p->code;
    l.name = p->name;
    l.unit = p->unit;
    // The goods at what they cost now, which posting them out records: a
    // value the store could not keep is refused before anything changes.
    l.cost = costOf(*p);
    l.amount = finiteAmount(round(l.qty * l.cost));
    l.allocs.setNull();
    lines.push_back(std::move(l));
  }
  if (lines.empty()) throw fail("Chưa có hàng chuyển");
  checkOut(lines, from->id);
  const double total = amountOf(lines);

  // Every check has passed: from here on the transfer only writes.
  Transfer t;
  t.id = newID();
  t.code = nextCode("CH", 6);
  t.fromBranch = from->id;
  t.toBranch = to->id;
  t.userName = user.name;
  t.time = Time::now();
  t.note = sent.note;
  t.status = Transfer::kSending;
  t.lines = std::move(lines);
  for (Line& l : t.lines) {
    applyOut(l, t.fromBranch, "Chuyển hàng đi", t.code, to->name, t.time);
    for (const std::string& number : l.serials)
      if (Serial* s = findSerial(l.productId, number)) s->status = Serial::kTransfer;
  }
  t.total = total;
  std::string id = t.id;
  Transfer& stored = d.transfers[id] = std::move(t);
  noteTimed(d.transfers, id, stored.time);
  return stored;
}

void receiveTransfer(Transfer& t, bool cancel, const User& user) {
  DB& d = db();
  // The goods are taken in by someone at the receiving branch; they go back
  // only by someone at the sending one.
  mustWorkIn(user, cancel ? t.fromBranch : t.toBranch);
  if (t.status != Transfer::kSending) throw fail("Phiếu chuyển không ở trạng thái đang chuyển");
  const std::string& dest = cancel ? t.fromBranch : t.toBranch;
  // A branch deleted while the goods travelled cannot take them in: the
  // other end still can (receiving, or cancelling back).
  if (!branchOf(dest))
    throw fail(cancel ? "Chi nhánh chuyển không còn tồn tại, hãy nhận hàng tại chi nhánh nhận"
                      : "Chi nhánh nhận không còn tồn tại, hãy hủy phiếu chuyển");
  std::string type = cancel ? "Hủy chuyển hàng" : "Nhận hàng chuyển";
  std::string partner;
  if (!cancel)
    if (const Branch* from = branchOf(t.fromBranch)) partner = from->name;

  const Time now = Time::now();
  for (const Line& l : t.lines) {
    // Products that moved stock are never deleted, only deactivated.
    Product* p = storedProduct(l.productId);
    if (!p) continue;
    moveStock(*p, dest, type, t.code, partner, l.qty, p->cost, now);
    if (p->trackBatch)
      for (const BatchAlloc& a : l.allocs) {
        auto b = d.batches.find(a.batchId);
        if (b == d.batches.end()) continue;
        // On cancel this is the very batch the goods left; on receipt one
        // of the same code and expiry in the receiving branch.
        const Batch lot = b->second;
        addBatch(p->id, dest, lot.code, lot.expiry, a.qty);
      }
    for (const std::string& number : l.serials)
      if (Serial* s = findSerial(l.productId, number)) {
        s->status = Serial::kIn;
        s->branchId = dest;
      }
  }
  if (cancel) {
    t.status = Transfer::kCancelled;
  } else {
    t.status = Transfer::kReceived;
    t.recvTime = now;
  }
}

TxRow transferTxRow(const Transfer& t) { return txRow(t, t.time, "", t.status, t.code + " " + t.note); }

Reply handleCreateTransfer(Request&, Response&, User& u, Transfer& body) {
  Transfer shown;
  return replyJSON(seenBy(u, createTransfer(body, u), shown));
}

Reply handleTransferAction(Request& req, Response&, User& u) {
  Transfer& t = pathRecord(db().transfers, req, "Không tìm thấy phiếu chuyển");
  receiveTransfer(t, req.pathValue("act") == "cancel", u);
  Transfer shown;
  return replyJSON(seenBy(u, t, shown));
}

}  // namespace vorda
