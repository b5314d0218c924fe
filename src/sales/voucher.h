#pragma once
// Voucher codes as a sale applies them.
#include <string>

#include "store/db.h"

namespace vorda {

// The voucher whose code equals the text, trimmed, without regard to
// letter case; null when none.
Voucher* findVoucher(const std::string& code);

// What the voucher takes off an order of that total (goods with VAT) for
// that customer, never more than the total. Refuses (ApiErr) a missing,
// switched-off, out-of-date, used-up or other customer's voucher and an
// order below its minimum.
double voucherValue(const Voucher* v, const std::string& customerId, double total);

}  // namespace vorda
