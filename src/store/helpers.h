#pragma once
// Small shared functions: identifiers, document codes, rounding, calendar
// days, accent-free search keys, grouped money text, password hashes.
#include <string>
#include <string_view>

#include "json/time.h"

namespace vorda {

struct User;

// 16 lower-case hexadecimal characters from 8 random bytes.
std::string newID();
// Lower-case hexadecimal text of n random bytes.
std::string randomHex(size_t n);
// n decimal digits, each drawn uniformly from the cryptographic random
// source.
std::string randDigits(size_t n);
// The next document code of a prefix, e.g. HD000123; counts on in DB.seq.
// Runs under the global lock.
std::string nextCode(const std::string& prefix, int width);

// Nearest whole number, halves away from zero: every amount of money. A
// result of zero is always 0, never -0.
double round(double x);
// Three decimals: quantities; zero is always 0, never -0.
double round3(double x);
// A computed amount, or a refusal (ApiErr "Số tiền không hợp lệ") when it
// is not a finite number: an infinity or NaN in a document or a customer
// would make the whole store unsavable. Used at each step of a document
// where a computed amount could overflow.
double finiteAmount(double x);
// The most days of credit a customer, a supplier or the shop's default may
// give: ten years. Beyond them a due date leaves the calendar.
inline constexpr int64_t kMaxCreditDays = 3650;
// Refuses (ApiErr "<label> phải từ 0 đến 3650 ngày") days of credit outside
// 0 to kMaxCreditDays.
void checkCreditDays(int64_t days, const std::string& label);
// Whether x is a percentage from 0 to 100 (rates of VAT, taxes and
// discounts); NaN is none.
bool isPercent(double x);
// x, or def when x is exactly 0.
double nz(double x, double def);
// s, or def when s is empty.
std::string nzs(const std::string& s, const std::string& def);

// YYYY-MM-DD of now, local.
std::string today();
// The date of t plus n calendar days, in t's own offset. A date before the
// year 1 or after 9999 is none a store or a reader of dates can hold: it
// becomes 0001-01-01 or 9999-12-31.
std::string addDays(const Time& t, int64_t n);
// The date of t plus n calendar months, in t's own offset; a day past the
// end of the month runs into the next one (31 January + 1 month is 3 March
// in a common year). Held within the years 1 to 9999 like addDays.
std::string addMonths(const Time& t, int64_t n);
// Whether the day of t lies within from..to (inclusive, empty bound open).
bool inRange(const Time& t, std::string_view from, std::string_view to);
// Whole days from the calendar day a to b (negative when b is earlier), both
// YYYY-MM-DD; 0 when either is not such a real day.
int dayDiff(std::string_view a, std::string_view b);

// Vietnamese accented letters replaced by their plain letters; case kept;
// invalid UTF-8 comes out as U+FFFD.
std::string removeAccent(std::string_view s);
// The accent-free search key: accents removed, trimmed, lower case.
std::string norm(std::string_view s);
// Builds the accent table; called once at process start, before serving.
void initAccentTable();
// Unicode white space trimmed from both ends.
std::string trimSpace(std::string_view s);
// Whether a and b are equal under Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);
// s under that folding: equalFold(a, b) exactly when foldCase(a) ==
// foldCase(b), so a map keyed by it finds texts in any letter case.
std::string foldCase(std::string_view s);
// Every letter in upper case (Unicode simple mapping).
std::string upperCase(std::string_view s);
// Whole đồng with "." between groups of three digits; "-" when x < 0.
std::string money(double x);

// SHA-256 of data as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view data);
// Whether a secret sent by a caller equals the stored one, in a time that
// tells nothing about where they differ (nor about the stored one's length).
bool sameSecret(std::string_view sent, std::string_view stored);
// How a password is kept on a user: the key-derivation function with its
// parameters (kdf), the salt and the derived key, as lower-case hex. New
// passwords use scrypt; an account whose password was set before has an
// empty kdf and the single SHA-256 of hashPw, and gets a scrypt record at
// its next successful login.
struct PasswordRecord {
  std::string kdf;
  std::string salt;
  std::string hash;
  bool operator==(const PasswordRecord&) const = default;
};
PasswordRecord passwordRecord(const User& u);
// The parameters new passwords are derived with: scrypt at N = 2^17, r = 8,
// p = 1 (128 MiB and some hundreds of milliseconds per password, so that
// guessing from a stolen backup costs as much). The tests make it cheaper
// with VORDA_TEST_SCRYPT_LOG2N (log2 of N, 1 to 20); nothing else does.
std::string passwordKdf();
// A fresh salt (16 random bytes) and the password's key under passwordKdf.
// Slow on purpose: never with the global lock held. At most two run at
// once, so that parallel logins cannot take all of the memory.
PasswordRecord hashPassword(const std::string& password);
// Whether the password is the one the record was made from; as slow as
// hashPassword for a scrypt record. An unknown kdf, or parameters beyond
// what this program would ever use, match nothing.
bool passwordMatches(const PasswordRecord& r, const std::string& password);
// Whether the record should be made anew at the next login: an old SHA-256
// one, or other parameters than passwordKdf.
bool passwordOutdated(const PasswordRecord& r);
// The old stored form: SHA-256 of salt + "|" + password, 64 hex characters.
std::string hashPw(const std::string& salt, const std::string& password);
// Puts a record on the user.
void setPassword(User& u, const PasswordRecord& r);
// hashPassword and setPassword in one: only where nothing waits for the
// global lock (a new store, tests).
void setPassword(User& u, const std::string& password);
// Whether the user's password is pw, for a password the program itself
// knows (the shipped one) that is asked on every page load: the answer is
// kept per stored record, and learnt without a derivation whenever
// hashPassword or passwordMatches knows the password anyway.
bool passwordIs(const User& u, const std::string& pw);

}  // namespace vorda
