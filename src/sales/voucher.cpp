#include "sales/voucher.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "store/access.h"
#include "store/helpers.h"

namespace vorda {

namespace {

// A code held by another voucher than self, without regard to letter case.
bool codeTaken(const std::string& code, const Voucher* self) {
  for (const auto& [id, v] : cdb().vouchers)
    if (&v != self && upperCase(v.code) == code) return true;
  return false;
}

// A number of the query, 0 when it is missing, unreadable or not finite.
double queryNumber(const std::string& s) {
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

namespace {

IdMap<Voucher>::const_iterator voucherAt(const std::string& code) {
  std::string key = upperCase(trimSpace(code));
  const auto& vouchers = cdb().vouchers;
  return std::find_if(vouchers.begin(), vouchers.end(), [&](const auto& e) { return upperCase(e.second.code) == key; });
}

}  // namespace

const Voucher* voucherSeen(const std::string& code) {
  auto it = voucherAt(code);
  return it == cdb().vouchers.end() ? nullptr : &it->second;
}

Voucher* findVoucher(const std::string& code) {
  auto it = voucherAt(code);
  return it == cdb().vouchers.end() ? nullptr : &db().vouchers.edit(it);
}

double voucherValue(const Voucher* v, const std::string& customerId, double total) {
  if (!v || !v->active) throw fail("Mã giảm giá không tồn tại hoặc đã ngừng");
  std::string day = today();
  if ((!v->from.empty() && day < v->from) || (!v->to.empty() && day > v->to))
    throw fail("Mã giảm giá chưa đến hạn hoặc đã hết hạn");
  if (v->usageLimit > 0 && v->used >= v->usageLimit) throw fail("Mã giảm giá đã hết lượt sử dụng");
  if (!v->customerId.empty() && v->customerId != customerId) throw fail("Mã giảm giá chỉ dành cho khách hàng khác");
  if (total < v->minTotal) throw fail("Đơn hàng chưa đạt giá trị tối thiểu " + money(v->minTotal));
  double value = v->value;
  if (v->type == "pct") {
    value = round(v->value * total / 100);
    if (v->maxDiscount > 0 && value > v->maxDiscount) value = v->maxDiscount;
  }
  return std::min(total, value);
}

std::string randomCode(const std::string& prefix, const std::function<bool(const std::string&)>& taken) {
  for (int i = 0; i < kCodeDraws; ++i) {
    std::string code = prefix + randDigits(6);
    if (!taken(code)) return code;
  }
  throw fail("Không còn mã trống cho tiền tố " + prefix);
}


void prepVoucher(const Voucher* old, Voucher& neu, bool isNew) {
  neu.code = upperCase(trimSpace(neu.code));
  // An automatic code is drawn again until no voucher holds it; only a code
  // typed in can be refused as taken.
  if (neu.code.empty()) neu.code = randomCode("KM", [&](const std::string& c) { return codeTaken(c, old); });
  if (!(neu.value > 0)) throw fail("Nhập giá trị giảm");
  if (codeTaken(neu.code, isNew ? nullptr : old)) throw fail("Mã " + neu.code + " đã tồn tại");
  if (!isNew) neu.used = old->used;
}

std::vector<std::string> createVouchers(const VoucherBulkReq& req) {
  if (req.count < 1 || req.count > 1000) throw fail("Số lượng mã từ 1 đến 1000");
  if (!(req.value > 0)) throw fail("Nhập giá trị giảm");
  const std::string prefix = upperCase(req.prefix);
  // The codes held, as voucherSeen compares them, gathered once: a walk of
  // every voucher for each code drawn made a batch cost its size times the
  // vouchers the shop has.
  std::set<std::string> held;
  for (const auto& [id, v] : cdb().vouchers) held.insert(upperCase(v.code));
  std::vector<std::string> codes;
  for (int64_t i = 0; i < req.count; ++i) {
    Voucher v = req;
    v.id = newID();
    v.code = randomCode(prefix, [&](const std::string& c) { return held.count(upperCase(trimSpace(c))) != 0; });
    held.insert(upperCase(v.code));
    if (v.usageLimit == 0) v.usageLimit = 1;
    v.used = 0;
    v.active = true;
    codes.push_back(v.code);
    // Stored at once, so that the next code is checked against this one.
    std::string id = v.id;
    db().vouchers[id] = std::move(v);
  }
  return codes;
}

Reply handleBulkVouchers(Request&, Response&, User&, VoucherBulkReq& body) {
  return replyJSON(VoucherCodes{createVouchers(body)});
}

Reply handleCheckVoucher(Request& req, Response&, User&) {
  const Voucher* v = voucherSeen(req.query("code"));
  double value = voucherValue(v, req.query("customer"), queryNumber(req.query("total")));
  return replyJSON(VoucherCheck{v->code, v->name, value});
}

}  // namespace vorda
