#include "json/json.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/utf8.h"
#include "platform/platform.h"

namespace vorda::json {

namespace dom = simdjson::dom;

static_assert(sizeof(dom::element) <= sizeof(Node::raw));
static_assert(std::is_trivially_copyable_v<dom::element>);

static inline dom::element el(const Node& n) {
  dom::element e;
  std::memcpy(static_cast<void*>(&e), n.raw, sizeof e);
  return e;
}

static inline Node node(const dom::element& e) {
  Node n;
  std::memcpy(n.raw, static_cast<const void*>(&e), sizeof e);
  return n;
}

// ---------------------------------------------------------------- writing

ShortestDigits shortestDigits(double d) {
  char buf[64];
  const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  ShortestDigits s;
  const char* p = buf;
  s.negative = *p == '-';
  if (s.negative) ++p;
  const char* e = std::find(p, end, 'e');
  for (; p < e; ++p)
    if (*p != '.') s.digits[s.size++] = *p;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, s.exp);
  return s;
}

void Writer::number(double d) {
  if (!std::isfinite(d)) throw EncodeError(std::isnan(d) ? "không ghi được giá trị NaN" : "không ghi được số vô cực");
  // Whole numbers below 2^53 are by far the most common (money, counts):
  // their shortest form is the integer itself.
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
    if (d == 0 && std::signbit(d)) {
      out.append("-0");
      return;
    }
    integer(int64_t(d));
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  if (a < 1e-6 || a >= 1e21) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    // e-07 becomes e-7, as the other encoders of this format write it.
    size_t n = size_t(r.ptr - buf);
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      r.ptr--;
    }
  } else if (a >= 9007199254740992.0) {
    // Fixed notation of a large value would print its exact binary value;
    // write the shortest digits and pad with zeros instead.
    const ShortestDigits s = shortestDigits(d);
    if (s.negative) out.push_back('-');
    // exp >= 15 here, so the value is whole.
    out.append(s.digits, s.size);
    out.append(size_t(s.exp + 1) - s.size, '0');
    return;
  } else {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  }
  out.append(buf, size_t(r.ptr - buf));
}

namespace {
constexpr char kHex[] = "0123456789abcdef";

#if defined(__SSE2__)
// Bits of the bytes of a 16-byte block that need a closer look: controls and
// every byte from 0x80 (one signed comparison), " and & (x | 4 == '&'),
// < and > (x | 2 == '>'), and the backslash.
inline unsigned attention(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8('&')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return unsigned(_mm_movemask_epi8(m));
}
#else
inline unsigned attention(const unsigned char* p) {
  unsigned m = 0;
  for (int k = 0; k < 16; ++k) {
    unsigned char c = p[k];
    bool look = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
    m |= unsigned(look) << k;
  }
  return m;
}
#endif
}  // namespace

// Strings are scanned 16 bytes at a time; runs that need nothing are copied
// in one append. A byte from 0x80 starts a UTF-8 sequence that is checked
// on the spot (U+2028 and U+2029 are escaped, invalid bytes replaced).
template <char Tail>
void Writer::quoted(std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  const size_t n = sv.size();
  out.push_back('"');
  size_t start = 0;  // first byte not copied yet
  size_t i = 0;      // first byte not looked at yet
  while (i < n) {
    const size_t base = i;
    unsigned mask;
    size_t next;
    if (n - i >= 16) {
      mask = attention(s + i);
      next = i + 16;
    } else {
      unsigned char block[16];
      std::memset(block, ' ', sizeof block);
      std::memcpy(block, s + i, n - i);
      mask = attention(block) & ((1u << (n - i)) - 1);
      next = n;
    }
    while (mask) {
      const size_t j = base + size_t(__builtin_ctz(mask));
      mask &= mask - 1;
      if (j < i) continue;  // inside a sequence already taken
      const unsigned char c = s[j];
      if (c >= 0x80) {
        size_t len = utf8Len(s, j, n);
        if (len == 3 && c == 0xE2 && s[j + 1] == 0x80 && (s[j + 2] == 0xA8 || s[j + 2] == 0xA9)) {
          out.append(sv.data() + start, j - start);
          out.append(s[j + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          i = start = j + 3;
        } else if (len == 0) {
          out.append(sv.data() + start, j - start);
          out.append("\\ufffd", 6);
          i = start = j + 1;
        } else {
          i = j + len;
        }
        continue;
      }
      out.append(sv.data() + start, j - start);
      switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        default: {
          char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out.append(u, 6);
        }
      }
      i = start = j + 1;
    }
    if (i < next) i = next;
  }
  out.append(sv.data() + start, n - start);
  if constexpr (Tail != 0) {
    const char end[2] = {'"', Tail};
    out.append(end, 2);
  } else {
    out.push_back('"');
  }
}

void Writer::string(std::string_view s) { quoted<0>(s); }
void Writer::memberKey(std::string_view k) { quoted<':'>(k); }

void writeValue(Writer& w, const Time& t) {
  char buf[64];
  buf[0] = '"';
  size_t n = t.formatRfc3339(buf + 1);
  if (n == 0) throw EncodeError("thời điểm có năm ngoài khoảng 0..9999");
  buf[n + 1] = '"';
  w.out.append(buf, n + 2);
}

void writeValue(Writer& w, const Object& o) {
  w.out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : o.items()) {
    if (!first) w.out.push_back(',');
    first = false;
    w.memberKey(k);
    w.out.append(v);
  }
  w.out.push_back('}');
}

// ---------------------------------------------------------------- nodes

Node::Kind Node::kind() const {
  switch (el(*this).type()) {
    case dom::element_type::NULL_VALUE: return Kind::Null;
    case dom::element_type::BOOL: return Kind::Bool;
    case dom::element_type::INT64: return Kind::Int;
    case dom::element_type::UINT64: return Kind::UInt;
    case dom::element_type::DOUBLE: return Kind::Double;
    case dom::element_type::STRING: return Kind::String;
    case dom::element_type::ARRAY: return Kind::Array;
    case dom::element_type::OBJECT: return Kind::Object;
  }
  return Kind::Null;
}

bool Node::getBool() const { return el(*this).get_bool().value_unsafe(); }
int64_t Node::getInt() const { return el(*this).get_int64().value_unsafe(); }
uint64_t Node::getUInt() const { return el(*this).get_uint64().value_unsafe(); }
double Node::getDouble() const {
  auto e = el(*this);
  switch (e.type()) {
    case dom::element_type::INT64: return double(e.get_int64().value_unsafe());
    case dom::element_type::UINT64: return double(e.get_uint64().value_unsafe());
    // The parser reads the text -0 as the integer 0; adding +0 makes -0.0
    // read the same, so that every zero comes back as the one +0.
    default: return e.get_double().value_unsafe() + 0.0;
  }
}
std::string_view Node::getString() const { return el(*this).get_string().value_unsafe(); }
std::string Node::toJson() const { return simdjson::minify(el(*this)); }

size_t Node::count() const {
  auto e = el(*this);
  dom::array a;
  if (!e.get_array().get(a)) return a.size();
  dom::object o;
  if (!e.get_object().get(o)) return o.size();
  return 0;
}

void Node::eachItemImpl(void (*fn)(void*, Node), void* ctx) const {
  dom::array a;
  if (el(*this).get_array().get(a)) return;
  for (dom::element x : a) fn(ctx, node(x));
}

void Node::eachMemberImpl(void (*fn)(void*, std::string_view, Node), void* ctx) const {
  dom::object o;
  if (el(*this).get_object().get(o)) return;
  for (dom::key_value_pair kv : o) fn(ctx, kv.key, node(kv.value));
}

// ---------------------------------------------------------------- reading

static const char* kindName(Node::Kind k) {
  switch (k) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "giá trị đúng/sai";
    case Node::Kind::Int:
    case Node::Kind::UInt:
    case Node::Kind::Double: return "số";
    case Node::Kind::String: return "chuỗi";
    case Node::Kind::Array: return "mảng";
    case Node::Kind::Object: return "đối tượng";
  }
  return "?";
}

std::string fieldMessage(std::string_view path, std::string_view what) {
  std::string m = "trường \"";
  m.append(path).append("\": ").append(what);
  return m;
}

std::string tooLarge(std::string_view path) { return fieldMessage(path, "số quá lớn"); }

void ReadCtx::fail(const std::string& what) {
  if (!err_.empty()) return;
  if (path_.empty()) {
    err_ = what;
    return;
  }
  std::string p;
  for (auto k : path_) {
    if (!p.empty()) p.push_back('.');
    p.append(k);
  }
  err_ = fieldMessage(p, what);
}

bool ReadCtx::textFits(std::string_view s, uint32_t limit) {
  // Characters, not bytes: a Vietnamese letter takes two or three. The text
  // is valid UTF-8 by now, so each character has one byte that does not
  // continue another.
  size_t chars = 0;
  for (unsigned char b : s) chars += (b & 0xC0) != 0x80;
  if (chars <= limit) return true;
  fail("quá dài (tối đa " + std::to_string(limit) + " ký tự)");
  return false;
}

bool ReadCtx::itemsTaken(size_t n) {
  if (!body_) return true;
  const UpTo* own = next_;
  const UpTo b = take(kItemsBound);
  if (!b.perBody) {
    if (n <= b.n) return true;
    fail("quá nhiều phần tử (tối đa " + std::to_string(b.n) + ")");
    return false;
  }
  auto it = std::find_if(totals_.begin(), totals_.end(), [&](const auto& e) { return e.first == own; });
  if (it == totals_.end()) it = totals_.insert(totals_.end(), {own, 0});
  it->second += n;
  if (it->second <= b.n) return true;
  fail("quá nhiều phần tử (tối đa " + std::to_string(b.n) + " trong cả yêu cầu)");
  return false;
}

void ReadCtx::mismatch(const Node& got, const char* want) {
  if (!err_.empty()) return;
  fail(std::string("cần ") + want + ", gặp " + kindName(got.kind()));
}

void readValue(const Node& n, bool& v, ReadCtx& c) {
  auto k = n.kind();
  if (k == Node::Kind::Null) return;
  if (k != Node::Kind::Bool) return c.mismatch(n, "giá trị đúng/sai");
  v = n.getBool();
}

void readValue(const Node& n, double& v, ReadCtx& c) {
  auto k = n.kind();
  if (k == Node::Kind::Null) return;
  if (k != Node::Kind::Int && k != Node::Kind::UInt && k != Node::Kind::Double) return c.mismatch(n, "số");
  const double x = n.getDouble();
  if (c.numberTaken(x)) v = x;
}

void readValue(const Node& n, std::string& v, ReadCtx& c) {
  auto k = n.kind();
  if (k == Node::Kind::Null) return;
  if (k != Node::Kind::String) return c.mismatch(n, "chuỗi");
  const std::string_view text = n.getString();
  if (c.textTaken(text)) v.assign(text);
}

void readValue(const Node& n, Time& v, ReadCtx& c) {
  auto k = n.kind();
  if (k == Node::Kind::Null) return;
  if (k != Node::Kind::String) return c.mismatch(n, "thời điểm dạng chuỗi");
  const std::string_view text = n.getString();
  auto t = Time::parse(text);
  // The message quotes what was sent, but never more than an instant's
  // length of it.
  if (!t) {
    size_t quoted = std::min<size_t>(text.size(), 40);
    while (quoted < text.size() && (static_cast<unsigned char>(text[quoted]) & 0xC0) == 0x80) --quoted;
    return c.fail("thời điểm không hợp lệ: \"" + std::string(text.substr(0, quoted)) +
                  (quoted < text.size() ? "…\"" : "\""));
  }
  v = *t;
}

void readValue(const Node& n, Raw& v, ReadCtx& c) {
  std::string text = n.toJson();
  if (c.textTaken(text)) v.text = std::move(text);
}

bool readInteger(const Node& n, int64_t lo, uint64_t hi, int64_t& out, ReadCtx& c) {
  const Node::Kind k = n.kind();
  if ((k == Node::Kind::Int || k == Node::Kind::UInt || k == Node::Kind::Double) && !c.numberTaken(n.getDouble()))
    return false;
  switch (k) {
    case Node::Kind::Null: return false;
    case Node::Kind::Int: {
      int64_t x = n.getInt();
      if (x < lo || (x > 0 && uint64_t(x) > hi)) {
        c.fail("số " + std::to_string(x) + " vượt giới hạn");
        return false;
      }
      out = x;
      return true;
    }
    case Node::Kind::UInt: {
      uint64_t x = n.getUInt();
      if (x > hi) {
        c.fail("số " + std::to_string(x) + " vượt giới hạn");
        return false;
      }
      out = int64_t(x);
      return true;
    }
    case Node::Kind::Double: {
      // A whole number beyond 64 bits reads as a double: name it as the
      // writer writes it.
      const double x = n.getDouble();
      if (x == std::trunc(x) && std::fabs(x) >= 9223372036854775808.0)
        c.fail("số " + encode(x) + " vượt giới hạn");
      else
        c.fail("cần số nguyên, gặp " + simdjson::minify(el(n)));
      return false;
    }
    default: c.mismatch(n, "số nguyên"); return false;
  }
}

void checkValueCount(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  if (p == end || (*p != '[' && *p != '{')) return;  // one value, no more
  // Every element and member but a container's first follows a comma; each
  // container counts once more. Strings are skipped whole.
  size_t values = 0, depth = 0;
  for (; p < end; ++p) {
    switch (*p) {
      case '"':
        for (++p; p < end && *p != '"'; ++p)
          if (*p == '\\') ++p;
        break;
      case '[':
      case '{':
        ++depth;
        ++values;
        break;
      case ',': ++values; break;
      case ']':
      case '}':
        if (--depth == 0) return;
        break;
      default: break;
    }
    if (values > kValuesBound)
      throw DecodeError("dữ liệu có quá nhiều giá trị (tối đa " + std::to_string(kValuesBound) + ")");
  }
}

int FieldTable::find(std::string_view key, size_t hint) const {
  const size_t n = keys.size();
  if (hint < n && keys[hint] == key) return int(hint);
  for (size_t i = 0; i < n; ++i)
    if (keys[i] == key) return int(i);
  for (size_t i = 0; i < n; ++i) {
    const std::string& f = folded[i];
    if (f.size() != key.size()) continue;
    bool eq = true;
    for (size_t j = 0; j < f.size() && eq; ++j) {
      char ch = key[j];
      if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
      eq = ch == f[j];
    }
    if (eq) return int(i);
  }
  return -1;
}

// ---------------------------------------------------------------- documents

namespace {
// Parsers keep their buffers between documents; each thread reuses one for
// ordinary sizes. A very large document gets a parser of its own so that its
// memory goes back when the document is done.
constexpr size_t kReuseLimit = 8u << 20;

struct ParserSlot {
  dom::parser parser;
  bool busy = false;
};
thread_local ParserSlot tlParser;

std::string describe(simdjson::error_code e) {
  switch (e) {
    case simdjson::EMPTY: return "không có dữ liệu JSON";
    case simdjson::UNCLOSED_STRING: return "chuỗi không được đóng";
    case simdjson::STRING_ERROR: return "chuỗi không hợp lệ";
    case simdjson::UNESCAPED_CHARS: return "chuỗi chứa ký tự điều khiển chưa thoát";
    case simdjson::NUMBER_ERROR: return "số không hợp lệ";
    case simdjson::NUMBER_OUT_OF_RANGE: return "số vượt giới hạn";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "giá trị không hợp lệ (true/false/null)";
    case simdjson::DEPTH_ERROR: return "JSON lồng nhau quá sâu";
    case simdjson::CAPACITY: return "JSON quá lớn";
    case simdjson::MEMALLOC: return "không đủ bộ nhớ";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "JSON bị cắt ngang";
    default: return "JSON sai cú pháp";
  }
}

// Replaces every byte that is not part of valid UTF-8 with U+FFFD.
std::string sanitizeUtf8(std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  std::string out;
  out.reserve(sv.size() + 16);
  for (size_t i = 0; i < sv.size();) {
    size_t len = utf8Len(s, i, sv.size());
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(sv.data() + i, len);
      i += len;
    }
  }
  return out;
}

// Whether the integer literal s (optional minus, digits without leading
// zeros) lies outside the 64-bit range that the parser reads as integers.
bool beyond64Bits(std::string_view s) {
  const bool negative = s[0] == '-';
  std::string_view digits = s.substr(negative ? 1 : 0);
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() != limit.size() ? digits.size() > limit.size() : digits > limit;
}

unsigned hexValue(std::string_view s) {
  unsigned v = 0;
  for (char ch : s) {
    v <<= 4;
    if (ch >= '0' && ch <= '9')
      v |= unsigned(ch - '0');
    else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f')
      v |= unsigned((ch | 0x20) - 'a' + 10);
    else
      return ~0u;
  }
  return v;
}

// The code unit of the escape \uXXXX at s[i], or ~0u when there is none.
unsigned escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return ~0u;
  return hexValue(s.substr(i + 2, 4));
}

// The text with the two kinds of literal that JSON allows but the parser
// refuses, spelled so that it takes them: an integer beyond 64 bits gets a
// fraction (".0") and reads as the nearest double, and an escaped surrogate
// that is not half of a pair becomes \ufffd (same length). Nothing when
// there is no such literal; other faults are kept for the parser to report.
std::optional<std::string> respelled(std::string_view s) {
  std::string out;
  bool changed = false;
  size_t copied = 0;  // s[copied..] is not in out yet
  auto take = [&](size_t upTo) {
    if (!changed) {
      changed = true;
      out.reserve(s.size() + 64);
    }
    out.append(s.substr(copied, upTo - copied));
    copied = upTo;
  };
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '"') {
      for (++i; i < n && s[i] != '"'; ++i) {
        if (s[i] != '\\') continue;
        const unsigned u = escapedUnit(s, i);
        if (u == ~0u) {
          ++i;  // another escape: skip the escaped character
          continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
          const unsigned low = escapedUnit(s, i + 6);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 11;  // a pair, left as it is
            continue;
          }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
          take(i);
          out.append("\\ufffd");
          copied = i + 6;
        }
        i += 5;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i + (c == '-' ? 1 : 0);
      const size_t digits = j;
      while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
      const bool integer = j > digits && (s[digits] != '0' || j == digits + 1) &&
                           (j == n || (s[j] != '.' && s[j] != 'e' && s[j] != 'E'));
      if (integer && beyond64Bits(s.substr(i, j - i))) {
        take(j);
        out.append(".0");
      }
      while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' || s[j] == '+' || s[j] == '-')) ++j;
      i = j;
    } else {
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  take(n);
  return out;
}

// End of the first JSON value of s (its first byte after the value), or
// npos when the value does not end.
size_t firstValueEnd(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  if (i == n) return std::string_view::npos;
  auto skipString = [&](size_t j) {  // j at the opening quote
    for (++j; j < n; ++j) {
      if (s[j] == '\\')
        ++j;
      else if (s[j] == '"')
        return j + 1;
    }
    return std::string_view::npos;
  };
  char c = s[i];
  if (c == '"') return skipString(i);
  if (c == '{' || c == '[') {
    int depth = 0;
    for (size_t j = i; j < n; ++j) {
      char d = s[j];
      if (d == '"') {
        j = skipString(j);
        if (j == std::string_view::npos) return j;
        --j;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return j + 1;
      }
    }
    return std::string_view::npos;
  }
  size_t j = i;
  while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '-' || s[j] == '+' || s[j] == '.')) ++j;
  return j;
}
}  // namespace

struct Document::Impl {
  std::unique_ptr<dom::parser> own;
  ParserSlot* shared = nullptr;
  dom::element root;
  ~Impl() {
    if (shared) shared->busy = false;
  }
};

Document::Document(std::unique_ptr<Impl> p) : p_(std::move(p)) {}
Document::Document(Document&&) noexcept = default;
Document::~Document() = default;
Node Document::root() const { return node(p_->root); }

// Gives a parser of its own for a large text the room it needs, on huge
// pages: it touches several times the text's size. Gives the parts of that
// room the parse will likely write, in the order it writes them, for other
// threads to fault in meanwhile (none when the room could not be had).
static std::vector<platform::Prefault::Range> prepareLarge(dom::parser& parser, size_t len) {
  if (parser.allocate(len) != simdjson::SUCCESS || parser.doc.allocate(len) != simdjson::SUCCESS) return {};
  // The sizes simdjson allocates for a capacity of len.
  auto round64 = [](size_t n) { return (n + 63) & ~size_t(63); };
  char* indexes = reinterpret_cast<char*>(parser.implementation->structural_indexes.get());
  char* tape = reinterpret_cast<char*>(parser.doc.tape.get());
  char* strings = reinterpret_cast<char*>(parser.doc.string_buf.get());
  const size_t indexesCap = sizeof(uint32_t) * (round64(len) + 9);
  const size_t tapeCap = sizeof(uint64_t) * round64(len + 3);
  const size_t stringsCap = round64(5 * len / 3 + simdjson::SIMDJSON_PADDING);
  platform::adviseHugePages(indexes, indexesCap);
  platform::adviseHugePages(tape, tapeCap);
  platform::adviseHugePages(strings, stringsCap);
  // Records of short values, as the store holds, give about one structural
  // character in five bytes (4 bytes of index each), a tape of about the
  // text's size and as many bytes of strings (each key and value with its
  // length and a terminator). The first pass writes the indexes; the second
  // the tape and the strings side by side.
  std::vector<platform::Prefault::Range> order{{indexes, std::min(indexesCap, len)}};
  const size_t tapeWant = std::min(tapeCap, len + len / 8), stringsWant = std::min(stringsCap, len + len / 8);
  constexpr size_t kPiece = 16u << 20;
  for (size_t at = 0; at < std::max(tapeWant, stringsWant); at += kPiece) {
    if (at < tapeWant) order.push_back({tape + at, std::min(kPiece, tapeWant - at)});
    if (at < stringsWant) order.push_back({strings + at, std::min(kPiece, stringsWant - at)});
  }
  return order;
}

static_assert(kPadding >= simdjson::SIMDJSON_PADDING);

static Document::Impl* parseInto(Document::Impl* impl, std::string_view text, bool padded = false) {
  dom::parser* parser;
  if (text.size() <= kReuseLimit && !tlParser.busy) {
    tlParser.busy = true;
    impl->shared = &tlParser;
    parser = &tlParser.parser;
  } else {
    impl->own = std::make_unique<dom::parser>();
    parser = impl->own.get();
  }
  // A large text is read in place when it is padded, else from a padded
  // copy on huge pages; the document keeps no reference to either.
  std::string copy;
  std::optional<platform::Prefault> prefault;
  if (text.size() > kReuseLimit) {
    // A few threads keep ahead of the parser; more only compete with it
    // for the memory's bandwidth (measured: 4 did best, 8 worse than 2).
    static const unsigned helpers = std::clamp(platform::usableCores(), 2u, 5u) - 1;
    prefault.emplace(prepareLarge(*parser, text.size()), helpers);
    if (!padded) {
      reserveLarge(copy, text.size() + kPadding);
      copy.append(text);
      copy.append(kPadding, ' ');
      text = std::string_view(copy.data(), text.size());
      padded = true;
    }
  }
  auto r = parser->parse(text.data(), text.size(), !padded);
  // The rare texts that need mending are mended and parsed again, only
  // after the fast parse failed for their reason. The document keeps no
  // reference to the mended copy.
  std::string mended;
  if (r.error() == simdjson::UTF8_ERROR) {
    mended = sanitizeUtf8(text);
    text = mended;
    r = parser->parse(mended.data(), mended.size(), true);
  }
  if (r.error() == simdjson::NUMBER_ERROR || r.error() == simdjson::STRING_ERROR) {
    if (auto fixed = respelled(text)) {
      mended = std::move(*fixed);
      r = parser->parse(mended.data(), mended.size(), true);
    }
  }
  if (r.error()) throw DecodeError(describe(r.error()));
  impl->root = r.value_unsafe();
  return impl;
}

Document Document::parse(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  parseInto(impl.get(), text);
  return Document(std::move(impl));
}

Document Document::parsePadded(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  parseInto(impl.get(), text, true);
  return Document(std::move(impl));
}

Document Document::parseFirst(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  try {
    parseInto(impl.get(), text);
  } catch (const DecodeError&) {
    size_t end = firstValueEnd(text);
    if (end == std::string_view::npos || end >= text.size()) throw;
    impl = std::make_unique<Impl>();
    parseInto(impl.get(), text.substr(0, end));
  }
  return Document(std::move(impl));
}

}  // namespace vorda::json
