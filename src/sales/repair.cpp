/*
 * Keeps repair tickets from intake to closing, with their status notes, the service product for
 * repair fees and the warranty lookup by serial number. saveRepair both creates and edits: it
 * first prices the parts and fills in customer and warranty data, then either replaces the stored
 * ticket or numbers a new one and books its advance. Saving leaves a stored ticket's status alone;
 * addRepairNote changes it and writes the change into the ticket's history.
 */
#include "sales/repair.h"

#include <array>
#include <utility>

#include "sales/cash.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

// A status added to Repair needs its label here too, since repairStatusLabel gives an empty text
// for one it does not find.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kStatusLabels{{
    {Repair::kReceived, "Đã nhận máy"},
    {Repair::kChecking, "Đang kiểm tra"},
    {Repair::kWaiting, "Chờ linh kiện"},
    {Repair::kRepairing, "Đang sửa"},
    {Repair::kDone, "Sửa xong - chờ trả"},
    {Repair::kReturned, "Đã trả khách"},
    {Repair::kCancelled, "Đã hủy"},
}};

// A closed ticket refuses edits and status changes but still takes plain notes.
bool closed(const Repair& r) { return r.status == Repair::kReturned || r.status == Repair::kCancelled; }

// The parts that can be fitted, completed from their products; the others
// are dropped without a word. Gives their amounts' sum.
double prepParts(Repair& r) {
  DB& d = db();
  std::vector<Line> kept;
  double sum = 0;
  // Each line is a copy, so r.parts stays as sent until the finished list replaces it below.
  for (Line l : r.parts) {
    auto it = d.products.find(l.productId);
    // Written as a negation so that a quantity that is not a number is dropped as well.
    if (it == d.products.end() || !(l.qty > 0)) continue;
    const Product& p = it->second;
    if (l.name.empty()) l.name = p.name;
    l.rate = sentRate(l.rate, l.name);
    if (l.unit.empty()) l.unit = p.unit;
    l.code = p.code;
    // The price is the one sent with the line, not the product's: 2 at 45000 give 90000.
    l.amount = finiteAmount(round(l.qty * l.price));
    sum = finiteAmount(sum + l.amount);
    kept.push_back(std::move(l));
  }
  if (kept.empty())
    r.parts.setNull();
  else
    r.parts = std::move(kept);
  return sum;
}

// The string a lookup value was set to, empty when it was not set.
std::string textOf(const json::Object& o, const std::string& key) {
  auto it = o.items().find(key);
  if (it == o.items().end()) return "";
  std::string s;
  // The object holds its values as JSON text, so a string must be decoded to lose its quotes and
  // escapes.
  json::decode(it->second, s);
  return s;
}

}  // namespace

std::string_view repairStatusLabel(std::string_view status) {
  for (const auto& [key, label] : kStatusLabels)
    if (key == status) return label;
  return {};
}

Repair& saveRepair(Repair r, const User& user) {
  DB& d = db();
  r.device = trimSpace(r.device);
  if (r.device.empty()) throw fail("Nhập tên thiết bị");
  if (r.laborFee < 0) throw fail("Tiền công không được âm");
  r.laborFee = finiteAmount(round(r.laborFee));
  // prepParts also replaces r.parts with the completed lines, so it must run before the ticket is
  // stored. Labour of 150000 and parts of 90000 give an estimate of 240000.
  r.estimate = finiteAmount(r.laborFee + prepParts(r));
  // A known customer's name replaces the one sent, while the phone only fills a gap. An id that
  // names no customer leaves both as sent.
  if (auto it = d.customers.find(r.customerId); !r.customerId.empty() && it != d.customers.end()) {
    r.customerName = it->second.name;
    if (r.phone.empty()) r.phone = it->second.phone;
  }
  if (!trimSpace(r.serial).empty()) {
    json::Object w = warrantyLookup(r.serial);
    // Present only for a known serial with a warranty end date; otherwise the warranty fields stay
    // as sent. The value is compared as JSON text, hence "true" in quotes.
    if (w.has("inWarranty")) {
      r.warranty = w.items().at("inWarranty") == "true" ? "in" : "out";
      r.warrantyInfo = textOf(w, "product") + " - HĐ " + textOf(w, "invoiceCode") + " - BH đến " +
                       textOf(w, "warrantyUntil");
    }
  }

  // An id that names no stored ticket falls through to creation, where it is replaced by a new
  // one.
  if (auto it = d.repairs.find(r.id); !r.id.empty() && it != d.repairs.end()) {
    Repair& stored = it->second;
    mustWorkIn(user, stored.branchId);
    if (closed(stored)) throw fail("Phiếu đã đóng, không sửa được");
    // What the ticket's own life sets stays as it is; so does the advance,
    // which changes only with the money it took.
    r.code = stored.code;
    r.receivedAt = stored.receivedAt;
    r.branchId = stored.branchId;
    r.userName = stored.userName;
    // Moving the notes out is fine here because stored is overwritten as a whole below.
    r.notes = std::move(stored.notes);
    r.status = stored.status;
    r.invoiceId = stored.invoiceId;
    r.invoiceCode = stored.invoiceCode;
    r.deposit = stored.deposit;
    stored = std::move(r);
    return stored;
  }

  if (r.deposit < 0) throw fail("Tiền tạm ứng không được âm");
  r.deposit = finiteAmount(round(r.deposit));
  r.branchId = userBranch(user, r.branchId);
  const Time now = Time::now();
  r.id = newID();
  // Drawn after the checks, so a refused ticket uses up no number.
  r.code = nextCode("SC", 6);
  r.receivedAt = now;
  r.userName = user.name;
  r.status = Repair::kReceived;
  // A new ticket has not been billed or handed back yet.
  r.invoiceId.clear();
  r.invoiceCode.clear();
  r.returnedAt = Time();
  // The history starts with this one entry; notes sent along with a new ticket are discarded.
  r.notes = std::vector<RepairNote>{{now, user.name, "Nhận máy: " + r.issue}};
  if (r.deposit > 0)
    addCash(docCash(r.branchId, "thu", "cash", r.deposit, "Tạm ứng sửa chữa", "customer", r.customerId,
                    nzs(r.customerName, "Khách"), r.code, user.name));
  std::string id = r.id;
  Repair& stored = d.repairs[id] = std::move(r);
  noteTimed(d.repairs, id, stored.receivedAt);
  return stored;
}

void addRepairNote(Repair& r, const RepairNoteReq& req, const User& user) {
  mustWorkIn(user, r.branchId);
  std::string text = trimSpace(req.text);
  const Time now = Time::now();
  // Sending the current status again counts as no change, so only the text is noted.
  if (!req.status.empty() && req.status != r.status) {
    if (closed(r)) throw fail("Phiếu đã đóng");
    // The outer trim removes the blank left when a status change comes without text, giving "[Đang
    // sửa]" alone.
    text = trimSpace("[" + std::string(repairStatusLabel(req.status)) + "] " + text);
    r.status = req.status;
    if (r.status == Repair::kReturned) r.returnedAt = now;
  }
  // With neither a new status nor any text, nothing is added.
  if (!text.empty()) r.notes.make().push_back({now, user.name, text});
}

// Looks the product up by its code, so renaming it does no harm; changing the code would make the
// next call create another. It is created on first use.
Product& repairServiceProduct() {
  DB& d = db();
  for (auto& [id, p] : d.products)
    if (p.code == "SUACHUA") return p;
  Product p;
  p.id = newID();
  p.code = "SUACHUA";
  p.name = "Phí sửa chữa";
  p.type = "service";
  p.unit = "Lần";
  p.active = true;
  p.created = Time::now();
  p.stock = std::map<std::string, double>{};
  std::string id = p.id;
  return d.products[id] = std::move(p);
}

// Has three outcomes: an empty object for a blank serial, only found = false for an unknown one,
// and otherwise the details. Product, customer, sale time and inWarranty are left out when there
// is nothing to fill them from. The last day still counts: a warranty until 2025-03-01 holds on
// that date.
json::Object warrantyLookup(const std::string& serial) {
  json::Object out;
  std::string number = trimSpace(serial);
  if (number.empty()) return out;
  const Serial* s = serialSeen("", number);
  if (!s) return out.set("found", false);
  const DB& d = cdb();
  out.set("found", true)
      .set("serial", s->serial)
      .set("status", s->status)
      .set("invoiceCode", s->invoiceCode)
      .set("warrantyUntil", s->warrantyUntil);
  if (auto it = d.products.find(s->productId); it != d.products.end())
    out.set("product", it->second.name).set("productId", it->second.id);
  if (auto it = d.customers.find(s->customerId); !s->customerId.empty() && it != d.customers.end())
    out.set("customerId", it->second.id).set("customerName", it->second.name).set("phone", it->second.phone);
  if (!s->soldAt.isZero()) out.set("soldAt", s->soldAt);
  // Dates as YYYY-MM-DD compare as text.
  if (!s->warrantyUntil.empty()) out.set("inWarranty", s->warrantyUntil >= today());
  return out;
}

TxRow repairTxRow(const Repair& r) {
  return txRow(r, r.receivedAt, r.branchId, r.status,
               r.code + " " + r.customerName + " " + r.phone + " " + r.device + " " + r.serial + " " + r.technician);
}

Reply handleSaveRepair(Request&, Response&, User& u, Repair& body) {
  return replyJSON(saveRepair(std::move(body), u));
}

// The branch check is made in addRepairNote, before anything on the ticket changes.
Reply handleRepairNote(Request& req, Response&, User& u, RepairNoteReq& body) {
  Repair& r = pathRecord(db().repairs, req, "Không tìm thấy phiếu");
  addRepairNote(r, body, u);
  return replyJSON(r);
}

Reply handleRepairService(Request&, Response&, User&) { return replyJSON(repairServiceProduct()); }

Reply handleWarranty(Request& req, Response&, User&) { return replyJSON(warrantyLookup(req.query("serial"))); }

}  // namespace vorda
