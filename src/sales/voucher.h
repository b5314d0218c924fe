#pragma once
// Vouchers: codes that take an amount or a percentage off a sale, kept with
// the generic record routes, made in bulk, checked by the POS and counted by
// the invoices that apply them.
#include <functional>
#include <string>
#include <vector>

#include "server/http.h"
#include "store/db.h"

namespace vorda {

// The voucher whose code equals the text, trimmed, without regard to
// letter case; null when none. Marked changed (store/db.h); voucherSeen is
// the same for reading.
Voucher* findVoucher(const std::string& code);
const Voucher* voucherSeen(const std::string& code);

// What the voucher takes off an order of that total (goods with VAT) for
// that customer, never more than the total. Refuses (ApiErr) a missing,
// switched-off, out-of-date, used-up or other customer's voucher and an
// order below its minimum.
double voucherValue(const Voucher* v, const std::string& customerId, double total);

// The prefix followed by six random digits, drawn again while taken says
// the code is held. Refuses (ApiErr "Không còn mã trống cho tiền tố " +
// prefix) after kCodeDraws draws all held: the prefix's million codes are
// then all but used up, and drawing on would hold the store for ever.
inline constexpr int kCodeDraws = 10000;
std::string randomCode(const std::string& prefix, const std::function<bool(const std::string&)>& taken);

// The record routes' map and their check before a voucher is stored: the
// code upper case (an automatic "KM" code when none is given), a value
// above 0, no other voucher with that code; an update keeps the stored
// number of uses.
void prepVoucher(const Voucher* old, Voucher& neu, bool isNew);

// Body of POST /api/vouchers/bulk: the fields every new voucher takes, how
// many to make and the prefix of their codes.
struct VoucherBulkReq : Voucher {
  int64_t count = 0;
  std::string prefix;
};
JSON_FIELDS(VoucherBulkReq, JBASE(Voucher), JF(count), JF(prefix, bound::word))

// The replies of the bulk creation and of the check.
struct VoucherCodes {
  std::vector<std::string> codes;
};
JSON_FIELDS(VoucherCodes, JF(codes))
struct VoucherCheck {
  std::string code;
  std::string name;
  double value = 0;
};
JSON_FIELDS(VoucherCheck, JF(code), JF(name), JF(value))

// Makes count vouchers whose codes are the prefix (upper case) and six
// random digits; gives their codes in creation order.
std::vector<std::string> createVouchers(const VoucherBulkReq& req);

// POST /api/vouchers/bulk
Reply handleBulkVouchers(Request& req, Response& res, User& u, VoucherBulkReq& body);
// GET /api/vouchers/check?code=&total=&customer=
Reply handleCheckVoucher(Request& req, Response& res, User& u);

}  // namespace vorda
