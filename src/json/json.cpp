#include "json/json.h"

#include <simdjson.h>

#include <cstring>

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
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, size_t(r.ptr - buf));
    size_t e = sci.find('e');
    int exp = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    size_t start = d < 0 ? 1 : 0;
    if (start) out.push_back('-');
    std::string digits;
    for (size_t i = start; i < e; ++i)
      if (sci[i] != '.') digits.push_back(sci[i]);
    // digits[0] is units of 10^exp; exp >= 15 here, so the value is whole.
    out.append(digits);
    out.append(size_t(exp + 1) - digits.size(), '0');
    return;
  } else {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  }
  out.append(buf, size_t(r.ptr - buf));
}

namespace {
// 0: copy as is; 1: needs escaping or a closer look (controls, quote,
// backslash, <, >, &, and every byte from 0x80).
struct EscapeTable {
  unsigned char t[256];
  constexpr EscapeTable() : t{} {
    for (int i = 0; i < 0x20; ++i) t[i] = 1;
    t[int('"')] = t[int('\\')] = t[int('<')] = t[int('>')] = t[int('&')] = 1;
    for (int i = 0x80; i < 256; ++i) t[i] = 1;
  }
};
constexpr EscapeTable kEscape;
constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], 0 when invalid.
inline size_t utf8Len(const unsigned char* s, size_t i, size_t n) {
  unsigned char c = s[i];
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (i + 1 < n && (s[i + 1] & 0xC0) == 0x80) ? 2 : 0;
  if (c < 0xF0) {
    if (i + 2 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && s[i + 1] < 0xA0) return 0;   // overlong
    if (c == 0xED && s[i + 1] >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c < 0xF5) {
    if (i + 3 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80 || (s[i + 3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && s[i + 1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && s[i + 1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}
}  // namespace

void Writer::string(std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  const size_t n = sv.size();
  out.push_back('"');
  size_t start = 0, i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (!kEscape.t[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = utf8Len(s, i, n);
      if (len == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)) {
        out.append(sv.data() + start, i - start);
        out.append(s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
        start = i;
        continue;
      }
      if (len == 0) {
        out.append(sv.data() + start, i - start);
        out.append("\\ufffd");
        i += 1;
        start = i;
        continue;
      }
      i += len;
      continue;
    }
    out.append(sv.data() + start, i - start);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    ++i;
    start = i;
  }
  out.append(sv.data() + start, n - start);
  out.push_back('"');
}

void writeValue(Writer& w, const Time& t) {
  Civil c = t.civil();
  if (c.year < 0 || c.year > 9999) throw EncodeError("thời điểm có năm ngoài khoảng 0..9999");
  w.out.push_back('"');
  t.appendRfc3339(w.out);
  w.out.push_back('"');
}

void writeValue(Writer& w, const Object& o) {
  w.out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : o.items()) {
    if (!first) w.out.push_back(',');
    first = false;
    w.string(k);
    w.out.push_back(':');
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
    default: return e.get_double().value_unsafe();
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
  err_ = "trường \"" + p + "\": " + what;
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
  v = n.getDouble();
}

void readValue(const Node& n, std::string& v, ReadCtx& c) {
  auto k = n.kind();
  if (k == Node::Kind::Null) return;
  if (k != Node::Kind::String) return c.mismatch(n, "chuỗi");
  v.assign(n.getString());
}

void readValue(const Node& n, Time& v, ReadCtx& c) {
  auto k = n.kind();
  if (k == Node::Kind::Null) return;
  if (k != Node::Kind::String) return c.mismatch(n, "thời điểm dạng chuỗi");
  auto t = Time::parse(n.getString());
  if (!t) return c.fail("thời điểm không hợp lệ: \"" + std::string(n.getString()) + "\"");
  v = *t;
}

void readValue(const Node& n, Raw& v, ReadCtx&) { v.text = n.toJson(); }

bool readInteger(const Node& n, int64_t lo, uint64_t hi, int64_t& out, ReadCtx& c) {
  switch (n.kind()) {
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
    case Node::Kind::Double: c.fail("cần số nguyên, gặp " + simdjson::minify(el(n))); return false;
    default: c.mismatch(n, "số nguyên"); return false;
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

static Document::Impl* parseInto(Document::Impl* impl, std::string_view text) {
  dom::parser* parser;
  if (text.size() <= kReuseLimit && !tlParser.busy) {
    tlParser.busy = true;
    impl->shared = &tlParser;
    parser = &tlParser.parser;
  } else {
    impl->own = std::make_unique<dom::parser>();
    parser = impl->own.get();
  }
  auto r = parser->parse(text.data(), text.size(), true);
  if (r.error() == simdjson::UTF8_ERROR) {
    std::string clean = sanitizeUtf8(text);
    r = parser->parse(clean.data(), clean.size(), true);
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
