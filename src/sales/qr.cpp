#include "sales/qr.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "store/access.h"
#include "store/codes.h"
#include "store/helpers.h"
#include "store/lookup.h"
#include "store/persist.h"

namespace vorda {

namespace {

// The most of a notification body that is read.
constexpr size_t kWebhookBody = 1048576;
// How long a payment QR lives after it was made or last reused.
constexpr double kQRLife = 7 * 24 * 3600;
// Once the list passes the first, only the newest of the second are kept.
constexpr size_t kBankTxsMax = 5000, kBankTxsKept = 4000;
// How many transfers the list route gives.
constexpr size_t kBankTxsListed = 300;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 15]);
}

// One path segment: "/", "?", ";" and "," and everything outside the
// unreserved and the remaining sub-delimiters escaped.
std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@')
      out.push_back(char(c));
    else
      percent(out, c);
  }
  return out;
}

// A query component: only the unreserved characters stay; a blank becomes
// "+".
std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c))
      out.push_back(char(c));
    else if (c == ' ')
      out.push_back('+');
    else
      percent(out, c);
  }
  return out;
}

// A number as the general shortest form writes it: plain digits, or the
// exponent form (at least two exponent digits) below 1e-4 and from 1e6 up.
std::string generalNumber(double v) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, size_t(sci.ptr - buf));
  int exp = 0;
  if (auto e = s.find('e'); e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exp);
  }
  if (exp < -4 || exp >= 6) return std::string(s);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, size_t(fixed.ptr - buf));
}

// An identifier of any JSON type as text: a string as it stands, a number
// in the general shortest form, nothing for null or a missing one, any
// other value as its JSON text.
std::string idText(const json::Raw& id) {
  const std::string& t = id.text;
  if (t.empty() || t == "null") return "";
  try {
    if (t.front() == '"') {
      std::string s;
      json::decode(t, s);
      return s;
    }
    if (t.front() == '-' || (t.front() >= '0' && t.front() <= '9')) {
      double v = 0;
      json::decode(t, v);
      return generalNumber(v);
    }
  } catch (const json::DecodeError&) {
  }
  return t;
}

struct CassoTx {
  json::Raw tid;
  std::string description;
  double amount = 0;
  std::string bank_sub_acc_id;
  std::string subAccId;
  std::string reference;
};
JSON_FIELDS(CassoTx, JF(tid), JF(description, bound::note), JF(amount), JF(bank_sub_acc_id, bound::word),
            JF(subAccId, bound::word), JF(reference, bound::name))

struct CassoBody {
  NullableList<CassoTx> data;
};
JSON_FIELDS(CassoBody, JF(data))

struct SePayBody {
  json::Raw id;
  std::string gateway;
  std::string transactionDate;
  std::string accountNumber;
  std::string content;
  std::string transferType;
  double transferAmount = 0;
  std::string referenceCode;
  std::string description;
};
JSON_FIELDS(SePayBody, JF(id), JF(gateway, bound::name), JF(transactionDate, bound::word),
            JF(accountNumber, bound::word), JF(content, bound::note), JF(transferType, bound::word), JF(transferAmount),
            JF(referenceCode, bound::name), JF(description, bound::note))

// Decodes the body as T; false when it does not read as one.
template <class T>
bool readAs(std::string_view body, T& v) {
  try {
    json::decodeFirst(body, v, json::Bounds::Body);
    return true;
  } catch (const json::DecodeError&) {
    return false;
  }
}

// The transfer text as matching compares it: accents removed, upper case,
// only A to Z and 0 to 9.
std::string matchText(std::string_view s) {
  std::string out;
  for (char c : upperCase(removeAccent(s)))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  return out;
}


// Whether the transfer is one already recorded: everything a notification
// tells of it the same (its identifier within the reference).
bool recordedBefore(const BankTx& tx) {
  const auto& list = cdb().bankTxs.get();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->ref == tx.ref && it->gateway == tx.gateway && it->account == tx.account && it->amount == tx.amount &&
        it->content == tx.content)
      return true;
  return false;
}

const QRPay& pathQR(const Request& req) {
  auto it = cdb().qrs.find(req.pathValue("code"));
  if (it == cdb().qrs.end()) throw fail("Không tìm thấy mã QR");
  return it->second;
}

}  // namespace

std::string freshSaleCode() {
  const DB& d = cdb();
  return freshCode("HD", 6, [&](const std::string& c) { return invoiceCodeTaken(c) || d.qrs.count(c); });
}

std::string qrURL(const std::string& code, double amount) {
  const Settings& st = cdb().settings;
  return fmt::format("https://{}/image/{}-{}-compact2.png?amount={}&addInfo={}&accountName={}", kVietQRHost,
                     pathEscape(st.bankBin), pathEscape(st.bankAccount), int64_t(std::trunc(amount)),
                     queryEscape(code), queryEscape(st.bankOwner));
}

QRPay& createQR(const User& u, double amount, const std::string& branchId, const std::string& reuse) {
  DB& d = db();
  if (d.settings.bankBin.empty() || d.settings.bankAccount.empty())
    throw fail("Chưa khai báo tài khoản ngân hàng (Thiết lập > Thanh toán QR)");
  // The QR asks for whole đồng: an amount that rounds to 0 would ask for
  // nothing, and any transfer would pay it.
  amount = round(amount);
  if (!(amount > 0)) throw fail("Số tiền phải lớn hơn 0");
  // The branch its sale will be made in: the one a hand confirmation is
  // asked at.
  const std::string branch = userBranch(u, branchId);
  const Time now = Time::now();
  QRPay* qr = nullptr;
  if (auto it = d.qrs.find(reuse); !reuse.empty() && it != d.qrs.end()) {
    QRPay& old = it->second;
    // A cart whose amount changed keeps its number.
    if (!old.used && old.status == QRPay::kPending && old.userId == u.id) qr = &old;
  }
  if (qr) {
    qr->amount = amount;
    qr->created = now;
  } else {
    QRPay fresh;
    fresh.code = freshSaleCode();
    fresh.amount = amount;
    fresh.created = now;
    fresh.status = QRPay::kPending;
    fresh.userId = u.id;
    fresh.branchId = branch;
    std::string code = fresh.code;
    qr = &(d.qrs[code] = std::move(fresh));
  }
  const Time oldest = now.addSeconds(-kQRLife);
  erase_if(d.qrs, [&](const auto& kv) { return kv.second.created < oldest; });
  return *qr;
}

QRPay& confirmQR(const std::string& code) {
  auto it = db().qrs.find(code);
  if (it == db().qrs.end()) throw fail("Không tìm thấy mã QR");
  QRPay& qr = it->second;
  if (qr.status == QRPay::kPaid) return qr;
  qr.status = QRPay::kPaid;
  qr.paidAt = Time::now();
  qr.paidAmount = qr.amount;
  qr.manual = true;
  audit("Xác nhận chuyển khoản thủ công", qr.code, money(qr.amount));
  return qr;
}

std::vector<ReceivedTx> bankTxsOf(std::string_view body) {
  std::vector<ReceivedTx> out;
  CassoBody casso;
  if (readAs(body, casso) && !casso.data.empty()) {
    for (const CassoTx& t : casso.data) {
      if (!(t.amount > 0)) continue;
      ReceivedTx r;
      r.tx.amount = t.amount;
      r.tx.content = t.description;
      r.tx.ref = idText(t.tid);
      r.tx.account = t.bank_sub_acc_id + t.subAccId;
      r.tx.gateway = "Casso";
      r.identified = !r.tx.ref.empty();
      r.accounts = {t.bank_sub_acc_id, t.subAccId};
      out.push_back(std::move(r));
    }
    return out;
  }
  SePayBody sepay;
  if (!readAs(body, sepay) || !(sepay.transferAmount > 0) ||
      !(sepay.transferType.empty() || sepay.transferType == "in"))
    return out;
  ReceivedTx r;
  const std::string id = idText(sepay.id);
  r.tx.amount = sepay.transferAmount;
  r.tx.content = sepay.content + " " + sepay.description;
  r.tx.ref = sepay.referenceCode + " " + id;
  r.tx.account = sepay.accountNumber;
  r.tx.gateway = sepay.gateway.empty() ? "SePay" : sepay.gateway;
  r.identified = !id.empty();
  r.accounts = {sepay.accountNumber};
  out.push_back(std::move(r));
  return out;
}

bool intoShopAccount(const std::vector<std::string>& accounts) {
  const std::string shop = matchText(cdb().settings.bankAccount);
  if (shop.empty()) return false;
  for (const std::string& a : accounts)
    if (matchText(a) == shop) return true;
  return false;
}

void matchBankTx(BankTx& tx) {
  const std::string text = matchText(tx.content);
  // Looked for without marking every code changed; the one paid is taken
  // for change alone. A text may name several codes (someone else's among
  // them): the transfer pays the one it is the amount of.
  const std::string *named = nullptr, *exact = nullptr;
  size_t namedCount = 0, exactCount = 0;
  for (const auto& [code, qr] : cdb().qrs) {
    if (qr.status != QRPay::kPending || qr.amount > tx.amount + 0.5 || qr.code.empty()) continue;
    if (text.find(qr.code) == std::string::npos) continue;
    ++namedCount;
    named = &code;
    if (qr.amount >= tx.amount - 0.5) {
      ++exactCount;
      exact = &code;
    }
  }
  const std::string* found = exactCount == 1 ? exact : exactCount == 0 && namedCount == 1 ? named : nullptr;
  if (!found) return;
  QRPay& best = db().qrs.at(*found);
  best.status = QRPay::kPaid;
  best.paidAt = Time::now();
  best.paidAmount = tx.amount;
  best.bankRef = tx.ref;
  tx.matched = best.code;
}

void readBody(const Request& req, BankNotice& notice) {
  // The body has been read whole; a notification is read only up to its
  // first MiB.
  notice.txs = bankTxsOf(std::string_view(req.body).substr(0, kWebhookBody));
}

Reply handleBankWebhook(Request&, BankNotice& notice) {
  DB& d = db();
  const Time now = Time::now();
  int64_t recorded = 0;
  for (ReceivedTx& r : notice.txs) {
    // A service sends a notification again when it missed the answer: the
    // transaction it names is booked once.
    if (r.identified && recordedBefore(r.tx)) continue;
    r.tx.time = now;
    if (intoShopAccount(r.accounts)) matchBankTx(r.tx);
    d.bankTxs.make().push_back(std::move(r.tx));
    ++recorded;
  }
  if (d.bankTxs.size() > kBankTxsMax) {
    auto& list = d.bankTxs.make();
    list.erase(list.begin(), list.end() - kBankTxsKept);
  }
  return replyJSON(WebhookReply{recorded, true});
}

Reply handleCreateQR(Request&, Response&, User& u, QRReq& body) {
  const QRPay& qr = createQR(u, body.amount, body.branchId, body.reuse);
  const Settings& st = cdb().settings;
  QRReply r{qr.code, qr.amount, qrURL(qr.code, qr.amount), st.bankName, st.bankAccount, st.bankOwner,
            !st.bankWebhookKey.empty() && !db().bankTxs.empty()};
  return replyJSON(r);
}

Reply handleGetQR(Request& req, Response&, User&) { return replyJSON(pathQR(req)); }

Reply handleConfirmQR(Request& req, Response&, User& u) {
  const QRPay& qr = pathQR(req);
  mustWorkIn(u, qr.branchId);
  return replyJSON(confirmQR(qr.code));
}

Reply handleListBankTxs(Request&, Response&, User&) {
  const auto& all = cdb().bankTxs.get();
  std::vector<const BankTx*> out;
  for (auto it = all.rbegin(); it != all.rend() && out.size() < kBankTxsListed; ++it) out.push_back(&*it);
  return replyJSON(out);
}

}  // namespace vorda
