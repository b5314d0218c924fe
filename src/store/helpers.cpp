/*
 * Supplies small shared pieces of the store: random ids and numbered codes, rounding and amount
 * checks, calendar arithmetic on YYYY-MM-DD text, accent and case folding, and password hashing.
 * Dates travel through day numbers since 1970-01-01, so adding and subtracting is plain integer
 * work. Passwords travel as records of kdf, salt and hash; deriving one with scrypt is slow by
 * design, so a cache guarded by knownMu remembers which records match the passwords that
 * passwordIs() is asked about. Failures of the crypto library are thrown, not returned.
 */
#include "store/helpers.h"

#include <fmt/printf.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "store/access.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/utf8.h"

namespace vorda {

std::string randomHex(size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(n)) != 1)
    throw std::runtime_error("không lấy được số ngẫu nhiên");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string newID() { return randomHex(8); }

std::string randDigits(size_t n) {
  std::string out;
  out.reserve(n);
  unsigned char buf[32];
  while (out.size() < n) {
    if (RAND_bytes(buf, int(sizeof buf)) != 1) throw std::runtime_error("không lấy được số ngẫu nhiên");
    // Bytes from 250 up are dropped, so that every digit is equally likely.
    for (unsigned char b : buf)
      if (b < 250 && out.size() < n) out.push_back(char('0' + b % 10));
  }
  return out;
}

// Counts per prefix and pads with zeros: after 41, width 6 gives 000042. Width is a minimum, so a
// number with more digits is written in full and not cut.
std::string nextCode(const std::string& prefix, int width) {
  int64_t n = ++db().seq[prefix];
  return fmt::sprintf("%s%0*d", prefix, width, n);
}

// Adding 0.0 turns a negative zero into 0 and leaves every other value as it
// is, so nothing rounded by these ever stores or prints -0.
double round(double x) { return std::round(x) + 0.0; }
// Rounds to thousandths, halves away from zero: 0.0625 becomes 62.5, then 63, then 0.063.
double round3(double x) { return std::round(x * 1000) / 1000 + 0.0; }
double finiteAmount(double x) {
  if (!std::isfinite(x)) throw fail("Số tiền không hợp lệ");
  return x;
}
void checkCreditDays(int64_t days, const std::string& label) {
  if (days < 0 || days > kMaxCreditDays) throw fail(fmt::format("{} phải từ 0 đến {} ngày", label, kMaxCreditDays));
}
// NaN fails both comparisons and so is no percentage.
bool isPercent(double x) { return x >= 0 && x <= 100; }
double nz(double x, double def) { return x == 0 ? def : x; }
std::string nzs(const std::string& s, const std::string& def) { return s.empty() ? def : s; }

std::string today() { return Time::now().dateText(); }

namespace {

// The YYYY-MM-DD text of a day number (days since 1970-01-01), held within
// the years 1 to 9999.
std::string dayText(int64_t days) {
  static const int64_t first = daysFromCivil(1, 1, 1), last = daysFromCivil(9999, 12, 31);
  int y, m, d;
  civilFromDays(std::clamp(days, first, last), y, m, d);
  return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d);
}

// A count of days or months cut to what can move a date across the years
// 1 to 9999 (and no further, so that adding it cannot overflow).
int64_t within(int64_t n, int64_t most) { return std::clamp(n, -most, most); }

}  // namespace

std::string addDays(const Time& t, int64_t n) {
  Civil c = t.civil();
  // 10000 years of 366 days is more than the whole allowed span, so a count cut here still lands
  // on the first or last day, as the uncut one would.
  return dayText(daysFromCivil(c.year, unsigned(c.month), unsigned(c.day)) + within(n, 10000 * 366));
}

// The day is counted from the first of the target month, so one that month lacks runs on into the
// next: 31 January 2023 plus one month is 3 March 2023.
std::string addMonths(const Time& t, int64_t n) {
  Civil c = t.civil();
  // Months from the start of the year 0, floored into a year and a month.
  int64_t months = int64_t(c.year) * 12 + (c.month - 1) + within(n, 10000 * 12);
  // Plain division rounds toward zero, which does not fit below year 0: -1 has to give year -1 and
  // month 12, and -((1 + 11) / 12) does.
  int64_t year = months >= 0 ? months / 12 : -((-months + 11) / 12);
  unsigned month = unsigned(months - year * 12 + 1);
  return dayText(daysFromCivil(year, month, 1) + c.day - 1);
}

// Both ends count as inside and an empty end is open. Comparing text works because year, month and
// day stand in that order at fixed width.
bool inRange(const Time& t, std::string_view from, std::string_view to) {
  std::string d = t.dateText();
  if (!from.empty() && d < from) return false;
  if (!to.empty() && d > to) return false;
  return true;
}

namespace {

// Days since 1970-01-01 of a YYYY-MM-DD text, or nothing when the text is
// not exactly that or names no real day.
std::optional<int64_t> dayNumber(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int v[3] = {0, 0, 0};
  const size_t start[3] = {0, 5, 8}, len[3] = {4, 2, 2};
  for (int k = 0; k < 3; ++k)
    for (size_t i = start[k]; i < start[k] + len[k]; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v[k] = v[k] * 10 + (s[i] - '0');
    }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1) return std::nullopt;
  int64_t n = daysFromCivil(v[0], unsigned(v[1]), unsigned(v[2]));
  int y, m, d;
  civilFromDays(n, y, m, d);
  if (y != v[0] || m != v[1] || d != v[2]) return std::nullopt;  // 31 April and the like
  return n;
}

}  // namespace

// Positive when b is later: 2024-02-28 to 2024-03-01 gives 2. A text that is no date gives 0, the
// same as two equal dates, so callers that must tell these apart have to check first.
int dayDiff(std::string_view a, std::string_view b) {
  auto da = dayNumber(a), db = dayNumber(b);
  if (!da || !db) return 0;
  return int(*db - *da);
}

namespace {
// Each plain letter with the accented letters that map to it; capitals map
// to the capital plain letter.
const std::unordered_map<char32_t, char>& accentTable() {
  static const std::unordered_map<char32_t, char> table = [] {
    const std::pair<char, const char*> rows[] = {
        {'a', "àáạảãâầấậẩẫăằắặẳẵ"}, {'e', "èéẹẻẽêềếệểễ"}, {'i', "ìíịỉĩ"}, {'o', "òóọỏõôồốộổỗơờớợởỡ"},
        {'u', "ùúụủũưừứựửữ"},       {'y', "ỳýỵỷỹ"},        {'d', "đ"},
    };
    std::unordered_map<char32_t, char> t;
    for (auto [plain, letters] : rows) {
      std::string_view s(letters);
      for (size_t i = 0; i < s.size();) {
        auto [cp, len] = utf8::decode(s, i);
        i += len;
        t[cp] = plain;
        t[char32_t(u_toupper(UChar32(cp)))] = char(plain - 'a' + 'A');
      }
    }
    return t;
  }();
  return table;
}
}  // namespace

void initAccentTable() { accentTable(); }

// Works on single code points: an accented letter in the table loses its accent, while a separate
// combining mark is not in the table and stays.
std::string removeAccent(std::string_view s) {
  const auto& table = accentTable();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    auto [cp, len] = utf8::decode(s, i);
    i += len;
    auto it = table.find(cp);
    if (it != table.end())
      out.push_back(it->second);
    else
      utf8::append(out, cp);
  }
  return out;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    auto [cp, len] = utf8::decode(s, b);
    if (!u_isUWhiteSpace(UChar32(cp))) break;
    b += len;
  }
  while (e > b) {
    size_t start = utf8::startOfLast(s.substr(0, e));
    auto [cp, len] = utf8::decode(s, start);
    if (start + len != e || !u_isUWhiteSpace(UChar32(cp))) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// Accents go first, then outer white space, then capitals: " Đà Nẵng " becomes "da nang". Space
// inside the text is kept as it is.
std::string norm(std::string_view s) {
  std::string t = trimSpace(removeAccent(s));
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c));
      ++i;
      continue;
    }
    auto [cp, len] = utf8::decode(t, i);
    i += len;
    utf8::append(out, char32_t(u_tolower(UChar32(cp))));
  }
  return out;
}

namespace {

// s with every code point replaced by what caseOf makes of it.
template <class CaseOf>
std::string mapCodePoints(std::string_view s, CaseOf caseOf) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8::decode(s, i);
    i += len;
    utf8::append(out, char32_t(caseOf(UChar32(cp))));
  }
  return out;
}

}  // namespace

// ICU's simple mapping gives one code point for one, so ß, whose usual capital form is two
// letters, stays ß.
std::string upperCase(std::string_view s) {
  return mapCodePoints(s, [](UChar32 c) { return u_toupper(c); });
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto [ca, la] = utf8::decode(a, i);
    auto [cb, lb] = utf8::decode(b, j);
    i += la;
    j += lb;
    if (ca != cb && u_foldCase(UChar32(ca), U_FOLD_CASE_DEFAULT) != u_foldCase(UChar32(cb), U_FOLD_CASE_DEFAULT))
      return false;
  }
  return i == a.size() && j == b.size();
}

std::string foldCase(std::string_view s) {
  return mapCodePoints(s, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

std::string money(double x) {
  std::string digits = fmt::format("{:.0f}", std::round(std::fabs(x)));
  std::string out;
  if (x < 0) out.push_back('-');
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A dot goes in wherever the digits still to come are a multiple of three: for 1234567 before
    // 2 and before 5, giving 1.234.567.
    if (i > 0 && (n - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("không tính được SHA-256");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

// Compares digests, not the texts: both are 32 bytes whatever was sent, so CRYPTO_memcmp always
// has equal lengths, and its time does not tell where the first difference is.
bool sameSecret(std::string_view sent, std::string_view stored) {
  unsigned char a[EVP_MAX_MD_SIZE], b[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  if (EVP_Digest(sent.data(), sent.size(), a, &la, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(stored.data(), stored.size(), b, &lb, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("không tính được SHA-256");
  return la == lb && CRYPTO_memcmp(a, b, la) == 0;
}

// Checks records with an empty kdf; a change to the separator or the order would make all of them
// stop matching.
std::string hashPw(const std::string& salt, const std::string& password) { return sha256Hex(salt + "|" + password); }

namespace {

struct ScryptParams {
  uint64_t n = 0;
  uint64_t r = 0;
  uint64_t p = 0;
};

// 2^17 with r = 8 takes 128 * 8 * 131072 bytes, 128 MiB for each derivation.
constexpr int kDefaultLog2N = 17;
// What a stored record may ask for: a restored backup must not make one
// login take gigabytes.
constexpr uint64_t kMaxScryptMemory = uint64_t(256) << 20;

const ScryptParams& currentParams() {
  static const ScryptParams params = [] {
    int log2n = kDefaultLog2N;
    if (const char* v = std::getenv("VORDA_TEST_SCRYPT_LOG2N"); v && *v) {
      int n = std::atoi(v);
      if (n >= 1 && n <= 20) log2n = n;
    }
    return ScryptParams{uint64_t(1) << log2n, 8, 1};
  }();
  return params;
}

// Stored in records and compared as text by passwordOutdated(), so changing this format would mark
// all present records outdated; parseKdf() has to read the same form.
std::string kdfText(const ScryptParams& s) { return fmt::format("scrypt:N={},r={},p={}", s.n, s.r, s.p); }

// "scrypt:N=…,r=…,p=…" with sound values, else nothing.
std::optional<ScryptParams> parseKdf(std::string_view kdf) {
  if (!kdf.starts_with("scrypt:")) return std::nullopt;
  kdf.remove_prefix(7);
  ScryptParams s;
  for (auto [key, out] : {std::pair{"N=", &s.n}, std::pair{"r=", &s.r}, std::pair{"p=", &s.p}}) {
    if (!kdf.starts_with(key)) return std::nullopt;
    kdf.remove_prefix(2);
    auto [end, ec] = std::from_chars(kdf.data(), kdf.data() + kdf.size(), *out);
    if (ec != std::errc()) return std::nullopt;
    kdf.remove_prefix(size_t(end - kdf.data()));
    if (!kdf.empty() && kdf.front() == ',') kdf.remove_prefix(1);
  }
  // scrypt takes only a power of two above 1; n & (n - 1) clears the lowest set bit and leaves 0
  // for just those.
  bool powerOfTwo = s.n > 1 && (s.n & (s.n - 1)) == 0;
  // The single limits come before the product, which then is at most 128 * 32 * 2^20 = 2^32 and
  // cannot overflow.
  if (!kdf.empty() || !powerOfTwo || s.n > (uint64_t(1) << 20) || s.r < 1 || s.r > 32 || s.p < 1 || s.p > 16 ||
      128 * s.r * s.n > kMaxScryptMemory)
    return std::nullopt;
  return s;
}

// Derivations running at once: each takes 128 r N bytes.
std::counting_semaphore<8> derivations{2};

std::string scryptHex(const ScryptParams& s, const std::string& salt, const std::string& password) {
  unsigned char key[32];
  derivations.acquire();
  // The limit has 1 MiB to spare because scrypt needs some working memory beyond the 128 r N bytes
  // that parseKdf() compares with the cap.
  int ok = EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                          salt.size(), s.n, s.r, s.p, kMaxScryptMemory + (uint64_t(1) << 20), key, sizeof key);
  // Given back before the result is looked at, so a failed derivation does not keep its slot.
  derivations.release();
  if (ok != 1) throw std::runtime_error("không tính được khóa mật khẩu");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : key) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// passwordIs's answers: per stored record, per known password asked.
std::mutex knownMu;
std::set<std::string> knownAsked = {kShippedAdminPassword};
std::map<std::string, std::map<std::string, bool>> knownAnswers;

// Holds the whole record, so a new password or salt gives a new key and old answers need no
// removal to stay out of the way.
std::string recordKey(const PasswordRecord& r) { return r.kdf + '\n' + r.salt + '\n' + r.hash; }

// The record r was made from, or matched, password: passwordIs's answers for
// it are known at no cost.
void noteKnownPassword(const PasswordRecord& r, const std::string& password) {
  std::lock_guard<std::mutex> g(knownMu);
  // Emptying the cache loses nothing but time: the next passwordIs() derives again.
  if (knownAnswers.size() > 1024) knownAnswers.clear();
  auto& answers = knownAnswers[recordKey(r)];
  for (const std::string& known : knownAsked) answers[known] = sameSecret(password, known);
}

}  // namespace

PasswordRecord passwordRecord(const User& u) { return {u.passKdf, u.salt, u.passHash}; }

std::string passwordKdf() { return kdfText(currentParams()); }

PasswordRecord hashPassword(const std::string& password) {
  // The salt goes into scrypt as its 32 hex characters, not as 16 bytes, and passwordMatches()
  // feeds it the same stored text.
  PasswordRecord r{passwordKdf(), randomHex(16), ""};
  r.hash = scryptHex(currentParams(), r.salt, password);
  noteKnownPassword(r, password);
  return r;
}

// The record's own kdf decides: empty means salted SHA-256, scrypt uses the parameters stored with
// it, and a text parseKdf() turns down matches nothing.
bool passwordMatches(const PasswordRecord& r, const std::string& password) {
  bool matches = false;
  if (r.kdf.empty()) {
    matches = !r.hash.empty() && sameSecret(hashPw(r.salt, password), r.hash);
  } else if (auto params = parseKdf(r.kdf)) {
    matches = sameSecret(scryptHex(*params, r.salt, password), r.hash);
  }
  if (matches) noteKnownPassword(r, password);
  return matches;
}

bool passwordOutdated(const PasswordRecord& r) { return r.kdf != passwordKdf(); }

void setPassword(User& u, const PasswordRecord& r) {
  u.passKdf = r.kdf;
  u.salt = r.salt;
  u.passHash = r.hash;
}

void setPassword(User& u, const std::string& password) { setPassword(u, hashPassword(password)); }

bool passwordIs(const User& u, const std::string& pw) {
  PasswordRecord r = passwordRecord(u);
  std::string key = recordKey(r);
  {
    std::lock_guard<std::mutex> g(knownMu);
    // Put in before the slow check, so that hashing or matching from now on records an answer for
    // pw as well.
    knownAsked.insert(pw);
    auto it = knownAnswers.find(key);
    if (it != knownAnswers.end())
      if (auto a = it->second.find(pw); a != it->second.end()) return a->second;
  }
  // Runs without the lock, so one derivation does not hold up other lookups. Two threads may both
  // derive the same answer, which only costs time.
  bool is = passwordMatches(r, pw);
  std::lock_guard<std::mutex> g(knownMu);
  knownAnswers[key][pw] = is;
  return is;
}

}  // namespace vorda
