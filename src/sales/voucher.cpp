#include "sales/voucher.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "store/access.h"
#include "store/helpers.h"
#include "store/utf8.h"

namespace vorda {

namespace {

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8::decode(s, i);
    i += len;
    utf8::append(out, char32_t(u_toupper(UChar32(cp))));
  }
  return out;
}

}  // namespace

Voucher* findVoucher(const std::string& code) {
  std::string key = upper(trimSpace(code));
  const auto& vouchers = cdb().vouchers;
  for (auto it = vouchers.begin(); it != vouchers.end(); ++it)
    if (upper(it->second.code) == key) return &db().vouchers.edit(it);
  return nullptr;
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

}  // namespace vorda
