#pragma once
// Payment QR codes for bank transfers and the bank's notifications: a QR
// reserves an invoice number and links a VietQR image of the shop's account,
// the amount and that number; the bank-notification service (Casso or
// SePay) reports each incoming transfer to the webhook, which marks paid the
// waiting QR whose number the transfer text holds.
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"
#include "store/db.h"

namespace vorda {

// The VietQR image service the links point at.
inline constexpr const char* kVietQRHost = "img.vietqr.io";

// The next HD number (shared by invoices and payment QRs) that neither an
// invoice nor a payment QR holds; the numbers skipped are used up.
std::string freshSaleCode();

// The VietQR image link of the shop's account for the amount (whole đồng,
// the fraction cut off) with the code as the transfer text.
std::string qrURL(const std::string& code, double amount);

// A new payment QR for the amount, or the user's pending one named by reuse
// with the amount changed. Drops every QR made or reused more than 7 days
// ago.
QRPay& createQR(const User& u, double amount, const std::string& branchId, const std::string& reuse);
// Marks a QR paid by hand (a paid one stays as it is).
QRPay& confirmQR(const std::string& code);

// A transfer as a notification reports it: what is recorded, whether the
// service named the transaction (so that the same one sent again can be
// told), and the receiving account as each of its fields names it.
struct ReceivedTx {
  BankTx tx;
  bool identified = false;
  std::vector<std::string> accounts;
};
// The transfers a notification body reports: the Casso form (a "data" list)
// when it reads as one with at least one element, else the SePay form (one
// object). Outgoing and empty transfers are left out; a body that fits
// neither gives none.
std::vector<ReceivedTx> bankTxsOf(std::string_view body);
// Whether one of the accounts is the shop's own (settings.bankAccount, only
// letters and digits compared, in any case): only a transfer into it pays.
bool intoShopAccount(const std::vector<std::string>& accounts);
// Marks paid the pending QR that a transfer into the shop's account pays:
// among those whose code occurs in the transfer text (accents removed, upper
// case, letters and digits only) and whose amount it covers, the one whose
// amount it is, else the only one named; none when that does not tell one.
void matchBankTx(BankTx& tx);

// The reply of POST /api/qr: the QR with its image link and the account
// the customer pays to; auto tells whether transfers confirm themselves.
struct QRReply {
  std::string code;
  double amount = 0;
  std::string url;
  std::string bank;
  std::string account;
  std::string owner;
  bool auto_ = false;
};
JSON_FIELDS(QRReply, JF(code), JF(amount), JF(url), JF(bank), JF(account), JF(owner), JK(auto_, "auto"))

// The webhook's reply to a notification it accepted.
struct WebhookReply {
  int64_t received = 0;
  bool success = true;
};
JSON_FIELDS(WebhookReply, JF(received), JF(success))

// What a bank notification reports, read from its first MiB (bankTxsOf)
// before the lock is taken.
struct BankNotice {
  std::vector<ReceivedTx> txs;
};
void readBody(const Request& req, BankNotice& notice);

// POST /api/bank/webhook, behind the door with the webhook key: records
// the notification's transfers and matches them to waiting QR payments.
Reply handleBankWebhook(Request& req, BankNotice& notice);

// Body of POST /api/qr.
struct QRReq {
  double amount = 0;
  std::string branchId;
  std::string reuse;
};
JSON_FIELDS(QRReq, JF(amount), JF(branchId, bound::word), JF(reuse, bound::word))

// POST /api/qr
Reply handleCreateQR(Request& req, Response& res, User& u, QRReq& body);
// GET /api/qr/{code}
Reply handleGetQR(Request& req, Response& res, User& u);
// POST /api/qr/{code}/confirm
Reply handleConfirmQR(Request& req, Response& res, User& u);
// GET /api/bank/txs
Reply handleListBankTxs(Request& req, Response& res, User& u);

}  // namespace vorda
