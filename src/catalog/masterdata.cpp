/*
 * Checks and completes shop records before they are stored, and refuses deletions that other
 * records stand against. A prep function edits the incoming record neu in place; on an edit, old
 * supplies the fields that a request may not set. Refusals are thrown, and the checks run before a
 * code is drawn. The canDelete functions change nothing: a normal return lets the deletion go on.
 */
#include "catalog/masterdata.h"

#include <cmath>

#include "store/codes.h"
#include "server/http.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

// Tests a trimmed copy, so a name of blanks alone is refused, while neu itself is left as it was
// sent.
void requireName(const std::string& name, const char* message) {
  if (trimSpace(name).empty()) throw fail(message);
}

// A discount in percent: the sales screens take it off prices.
void requirePercent(double pct) {
  if (!isPercent(pct)) throw fail("Giảm giá (%) phải từ 0 đến 100");
}

// The unpaid opening debt after the opening debt changed from old to neu:
// the unpaid part moves by the same amount.
double movedRemain(double neuDebt, double oldDebt, double oldRemain) {
  // With an opening debt of 100 of which 40 is unpaid, raising it to 150 gives 150 - 100 + 40 =
  // 90: the 60 already paid stays counted.
  double r = neuDebt - oldDebt + oldRemain;
  // Huge amounts could overflow; a store holding an infinity cannot be saved.
  if (!std::isfinite(r)) refuseBody(json::tooLarge("openingDebt"));
  return r;
}

}  // namespace

std::string newCustomerCode() {
  return freshCode("KH", 6, [](const std::string& code) { return codeHeld(cdb().customers, code); });
}

std::string newSupplierCode() {
  return freshCode("NCC", 5, [](const std::string& code) { return codeHeld(cdb().suppliers, code); });
}

void prepBranch(const Branch*, Branch& neu, bool) { requireName(neu.name, "Nhập tên chi nhánh"); }

void prepCategory(const Category*, Category& neu, bool) { requireName(neu.name, "Nhập tên nhóm hàng"); }

void prepCustomerGroup(const CustomerGroup*, CustomerGroup& neu, bool) {
  requireName(neu.name, "Nhập tên nhóm khách");
  requirePercent(neu.discountPct);
}

void prepDeliveryPartner(const DeliveryPartner*, DeliveryPartner& neu, bool) {
  requireName(neu.name, "Nhập tên đối tác giao hàng");
}

void prepPriceBook(const PriceBook*, PriceBook& neu, bool) {
  requireName(neu.name, "Nhập tên bảng giá");
  if (neu.items.isNull()) neu.items.make();
}

void prepPromotion(const Promotion* old, Promotion& neu, bool isNew) {
  requireName(neu.name, "Nhập tên chương trình");
  requirePercent(neu.discountPct);
  // A code in the request is ignored: a new promotion draws the next one, an edit keeps the stored
  // one.
  neu.code = isNew ? nextCode("KM", 4) : old->code;
}

void prepCustomer(const Customer* old, Customer& neu, bool isNew) {
  neu.name = trimSpace(neu.name);
  if (neu.name.empty()) throw fail("Nhập tên khách hàng");
  checkCreditDays(neu.creditDays, "Số ngày nợ");
  for (const auto& [id, other] : cdb().customers) {
    // An edited customer must not clash with itself, or saving it with its phone unchanged would
    // be refused.
    if (old && id == old->id) continue;
    if (!neu.phone.empty() && neu.phone == other.phone) throw fail("Số điện thoại đã có ở khách " + other.name);
    if (!neu.code.empty() && equalFold(neu.code, other.code)) throw fail("Mã khách hàng đã tồn tại");
  }
  // Nothing of a new opening debt is paid yet, and points start at zero whatever the request
  // holds.
  if (isNew) {
    neu.openingRemain = neu.openingDebt;
    if (neu.code.empty()) neu.code = newCustomerCode();
    neu.created = Time::now();
    neu.points = 0;
    neu.totalPoints = 0;
    return;
  }
  // From here on the stored record decides: a request cannot overwrite the unpaid part, the
  // creation time or the points.
  neu.openingRemain = movedRemain(neu.openingDebt, old->openingDebt, old->openingRemain);
  neu.created = old->created;
  neu.points = old->points;
  neu.totalPoints = old->totalPoints;
  if (neu.code.empty()) neu.code = old->code;
}

void prepSupplier(const Supplier* old, Supplier& neu, bool isNew) {
  neu.name = trimSpace(neu.name);
  if (neu.name.empty()) throw fail("Nhập tên nhà cung cấp");
  checkCreditDays(neu.creditDays, "Số ngày nợ");
  if (isNew) {
    neu.openingRemain = neu.openingDebt;
    if (neu.code.empty()) neu.code = newSupplierCode();
    neu.created = Time::now();
    return;
  }
  neu.openingRemain = movedRemain(neu.openingDebt, old->openingDebt, old->openingRemain);
  neu.created = old->created;
  if (neu.code.empty()) neu.code = old->code;
}

// Stock other than zero blocks the deletion, negative stock too; a product without an entry for
// the branch does not. Invoices block it whatever their status.
void canDeleteBranch(const Branch& b) {
  const DB& d = cdb();
  if (d.branches.size() < 2) throw fail("Phải còn ít nhất 1 chi nhánh");
  for (const auto& [id, p] : d.products) {
    const auto& stock = p.stock.get();
    auto it = stock.find(b.id);
    if (it != stock.end() && it->second != 0) throw fail("Chi nhánh còn tồn kho, không xóa được");
  }
  for (const auto& [id, inv] : d.invoices)
    if (inv.branchId == b.id) throw fail("Chi nhánh đã có giao dịch, không xóa được");
}

void canDeleteCategory(const Category& c) {
  for (const auto& [id, p] : cdb().products)
    if (p.categoryId == c.id) throw fail("Nhóm đang có hàng hóa");
}

void canDeleteCustomer(const Customer& c) {
  if (!invoicesOf(c.id).empty()) throw fail("Khách hàng đã có giao dịch, không xóa được");
}

// The purchase's status is not looked at, so one that is not done also keeps its supplier.
void canDeleteSupplier(const Supplier& s) {
  for (const auto& [id, p] : cdb().purchases)
    if (p.supplierId == s.id) throw fail("Nhà cung cấp đã có giao dịch, không xóa được");
}

}  // namespace vorda
