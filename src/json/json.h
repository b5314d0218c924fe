#pragma once
// JSON for the store file and the API.
//
// A record declares its fields once, in file order, with JSON_FIELDS; the
// writer, the reader and field-by-field replacement all work from that one
// declaration:
//
//   struct Tier { std::string name; double minSpend = 0; };
//   JSON_FIELDS(Tier, JF(name), JF(minSpend))
//   JSON_FIELDS(User, JF(id), JF(passHash, json::omitEmpty), JK(klass, "class"))
//
// A record that extends another lists the base's fields with JBASE, where
// they stand in the written order, and only its own fields after JF:
//
//   struct CustomerRow : Customer { double debt = 0; };
//   JSON_FIELDS(CustomerRow, JBASE(Customer), JF(debt))
//
// A reply whose keys must come out sorted is declared with
// JSON_SORTED_FIELDS: the build fails unless its keys are in byte order.
//
// Writing: compact, fields in declared order, map keys in byte order, absent
// (null) containers as null, <, >, &, U+2028 and U+2029 escaped, invalid
// UTF-8 as U+FFFD, numbers in the shortest form that reads back the same.
// NaN and infinities cannot be written (EncodeError).
//
// Reading: keys are matched without regard to (ASCII) case, an exact match
// winning; unknown keys are skipped; null leaves a value as it was and makes
// a Nullable container or std::optional absent. A type mismatch does not stop
// the decoding: the rest is still read and the first mismatch is reported.
// Every document the writer can write reads back: an integer literal beyond
// 64 bits is read as a double, and an escaped lone surrogate as U+FFFD.
// Request bodies are read with Bounds::Body, which refuses what no record of
// the shop comes near: numbers beyond kBodyBound, texts and lists longer than
// their field allows (a field's own bound, JF(note, json::upTo(2000)), else
// kTextBound or kItemsBound), and a body of more than kValuesBound values.
// The store file and backups are read with Bounds::None: whatever the writer
// wrote reads back.
//
// Encoding on several threads is in json/parallel.h.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/time.h"
#include "platform/memory.h"

namespace vorda {

// A list or map that the file can hold as null: absent is not the same as
// empty. Reading an absent one gives an empty container.
template <class C>
class Nullable {
 public:
  Nullable() = default;
  Nullable(C c) : v_(std::move(c)) {}
  Nullable& operator=(C c) {
    v_ = std::move(c);
    return *this;
  }

  bool isNull() const { return !v_; }
  void setNull() { v_.reset(); }
  // The contents, made present (and empty) when absent.
  C& make() {
    if (!v_) v_.emplace();
    return *v_;
  }
  // The contents, or an empty container when absent.
  const C& get() const { return v_ ? *v_ : emptyC(); }
  C* ptr() { return v_ ? &*v_ : nullptr; }
  const C* ptr() const { return v_ ? &*v_ : nullptr; }

  size_t size() const { return v_ ? v_->size() : 0; }
  bool empty() const { return !v_ || v_->empty(); }
  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  auto begin() { return v_ ? v_->begin() : emptyMut().begin(); }
  auto end() { return v_ ? v_->end() : emptyMut().end(); }

  bool operator==(const Nullable&) const = default;

 private:
  static const C& emptyC() {
    static const C e;
    return e;
  }
  static C& emptyMut() {
    static C e;  // never filled: only its begin() == end() is used
    return e;
  }
  std::optional<C> v_;
};

template <class T>
using NullableList = Nullable<std::vector<T>>;
template <class T>
using NullableMap = Nullable<std::map<std::string, T>>;

namespace json {

inline constexpr unsigned omitEmpty = 1;

// A field's bound in a request body: at most n characters of a text, or n
// elements of a list or members of a map; for a list with perBody, n
// elements in all the lists of that field in the body together (the serial
// numbers of every line of a document).
struct UpTo {
  uint32_t n = 0;
  bool perBody = false;
};
inline constexpr bool perBody = true;
constexpr UpTo upTo(uint32_t n, bool inAll = false) { return {n, inAll}; }

template <class M>
inline constexpr bool boundable = std::is_same_v<M, std::string>;
template <class T>
inline constexpr bool boundable<std::vector<T>> = true;
template <class T>
inline constexpr bool boundable<std::map<std::string, T>> = true;
template <class C>
inline constexpr bool boundable<Nullable<C>> = boundable<C>;

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  unsigned flags;
  // ,"key": as written ahead of the value, made at compile time by JF and
  // JK.
  std::string_view text;
  // The field's bound in a request body; 0: the default of its kind.
  UpTo limit;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, std::string_view text, M T::*member, unsigned flags = 0) {
  return {key, member, flags, text, {}};
}
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, std::string_view text, M T::*member, unsigned flags, UpTo limit) {
  static_assert(boundable<M>, "only texts, lists and maps are bounded");
  return {key, member, flags, text, limit};
}
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, std::string_view text, M T::*member, UpTo limit) {
  return field(key, text, member, 0, limit);
}

// Stands in a record's field list for every field of its base record B.
template <class B>
struct BaseFields {};

template <class V, class T, class M>
constexpr void visitOne(V& visit, const Field<T, M>& f) {
  visit(f);
}
template <class V, class B>
constexpr void visitOne(V& visit, BaseFields<B>) {
  jsonFields(static_cast<const B*>(nullptr), visit);
}

// Calls visit(field) for each field of a record, in declared order, the
// fields of a base where it is listed.
template <class V, class... F>
constexpr void visitAll(V&& visit, const F&... fields) {
  (visitOne(visit, fields), ...);
}

inline constexpr auto noVisit = [](const auto&) {};

template <class T>
concept Record = requires(const T* p) { jsonFields(p, noVisit); };

// Calls visit(field) for each declared field of T, in order.
template <Record T, class V>
constexpr void eachField(V&& visit) {
  jsonFields(static_cast<const T*>(nullptr), visit);
}

// Whether the keys of T are declared in byte order (char_traits<char>
// compares as unsigned bytes), none twice.
template <Record T>
constexpr bool keysInByteOrder() {
  bool ok = true, first = true;
  std::string_view prev;
  eachField<T>([&](const auto& f) {
    if (!first && !(prev < f.key)) ok = false;
    prev = f.key;
    first = false;
  });
  return ok;
}

struct EncodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Text that already is JSON; written as it stands. Reading a value into it
// keeps the value's compact JSON text.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

// ---------------------------------------------------------------- writing

// The shortest decimal digits that read back as a finite d, without sign or
// point, and the power of ten of the first: d = (-)d0.d1d2... x 10^exp.
struct ShortestDigits {
  char digits[24];
  size_t size = 0;
  int exp = 0;
  bool negative = false;
};
ShortestDigits shortestDigits(double d);

class Writer {
 public:
  std::string out;

  void null() { out.append("null"); }
  void boolean(bool b) { out.append(b ? "true" : "false"); }
  template <class I>
  void integer(I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
  }
  void number(double d);
  void string(std::string_view s);
  void raw(std::string_view s) { out.append(s); }
  // A map key and its colon: "key":
  void memberKey(std::string_view k);

 private:
  template <char Tail>
  void quoted(std::string_view s);
};

// Builds an object whose keys are written sorted; each value is encoded when
// it is set, so the builder holds no references.
class Object {
 public:
  template <class T>
  Object& set(std::string key, const T& v);
  bool has(const std::string& key) const { return items_.count(key) != 0; }
  const std::map<std::string, std::string>& items() const { return items_; }

 private:
  std::map<std::string, std::string> items_;
};

template <class T>
void write(Writer& w, const T& v);

inline void writeValue(Writer& w, bool v) { w.boolean(v); }
inline void writeValue(Writer& w, double v) { w.number(v); }
inline void writeValue(Writer& w, float v) { w.number(double(v)); }
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
inline void writeValue(Writer& w, I v) {
  w.integer(v);
}
inline void writeValue(Writer& w, const std::string& v) { w.string(v); }
inline void writeValue(Writer& w, std::string_view v) { w.string(v); }
inline void writeValue(Writer& w, const char* v) { w.string(v); }
void writeValue(Writer& w, const Time& t);
inline void writeValue(Writer& w, const Raw& r) { w.raw(r.text.empty() ? std::string_view("null") : r.text); }
void writeValue(Writer& w, const Object& o);
inline void writeValue(Writer& w, std::nullptr_t) { w.null(); }

// The elements of a list or the members of a map from b to e, comma
// separated; first tells whether b begins the container. Whole containers
// and the slices that encodeParallel writes on several threads both come
// from here, so their bytes agree.
template <class It>
void writeItems(Writer& w, It b, It e, bool first) {
  for (It it = b; it != e; ++it) {
    if (!first) w.out.push_back(',');
    first = false;
    if constexpr (requires { it->second; }) {
      w.memberKey(it->first);
      write(w, it->second);
    } else {
      write(w, *it);
    }
  }
}

template <class T>
void writeValue(Writer& w, const std::vector<T>& v) {
  w.out.push_back('[');
  writeItems(w, v.begin(), v.end(), true);
  w.out.push_back(']');
}

template <class T>
void writeValue(Writer& w, const std::map<std::string, T>& m) {
  w.out.push_back('{');
  writeItems(w, m.begin(), m.end(), true);
  w.out.push_back('}');
}

template <class C>
void writeValue(Writer& w, const Nullable<C>& n) {
  if (n.isNull())
    w.null();
  else
    write(w, n.get());
}

template <class T>
void writeValue(Writer& w, const std::optional<T>& o) {
  if (!o)
    w.null();
  else
    write(w, *o);
}

// A pointer writes what it points to, or null.
template <class T>
void writeValue(Writer& w, const T* p) {
  if (!p)
    w.null();
  else
    write(w, *p);
}

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// Empty in the sense of "left out when empty": false, 0, "", an empty or
// absent container, an absent optional. Times and records are never empty.
template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == 0;
  else if constexpr (isOptional<T>)
    return !v.has_value();
  else if constexpr (std::is_same_v<T, Raw>)
    return v.text.empty();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;
}

// The fields of a record as written between its braces, each key with its
// leading comma; put(field, member) writes each value. A record, and a view
// that writes a record's fields with a few of its own, both come from here.
template <Record T, class Put>
void writeFields(Writer& w, const T& v, Put&& put) {
  // The texts of a record lie elsewhere in memory: asking for all of them
  // first lets their loads overlap instead of waiting for each in turn.
  eachField<T>([&](const auto& f) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v.*(f.member))>, std::string>)
      __builtin_prefetch((v.*(f.member)).data());
  });
  eachField<T>([&](const auto& f) {
    const auto& m = v.*(f.member);
    if ((f.flags & omitEmpty) && isEmpty(m)) return;
    w.out.append(f.text.data(), f.text.size());
    put(f, m);
  });
}

// Ends an object whose fields were written from open on: the first field's
// comma becomes the opening brace.
inline void closeFields(Writer& w, size_t open) {
  if (w.out.size() == open) {
    w.out.append("{}", 2);
  } else {
    w.out[open] = '{';
    w.out.push_back('}');
  }
}

// Records are written and read by one out-of-line function per type: fast
// enough, and far cheaper to compile than inlining every record into its
// containers.
template <Record T>
[[gnu::noinline]] void writeValue(Writer& w, const T& v) {
  const size_t open = w.out.size();
  writeFields(w, v, [&](const auto&, const auto& m) { write(w, m); });
  closeFields(w, open);
}

template <class T>
void write(Writer& w, const T& v) {
  writeValue(w, v);
}

// Large buffers (encodings, documents read) ask for huge pages when they
// are reserved.
using platform::kLargeBuffer;
using platform::reserveLarge;

template <class T>
std::string encode(const T& v, size_t reserve = 256) {
  Writer w;
  reserveLarge(w.out, reserve);
  write(w, v);
  return std::move(w.out);
}

template <class T>
Object& Object::set(std::string key, const T& v) {
  items_[std::move(key)] = encode(v, 64);
  return *this;
}

// ---------------------------------------------------------------- reading

// A read-only view of one value of a parsed document. Valid while its
// Document lives.
class Node {
 public:
  enum class Kind { Null, Bool, Int, UInt, Double, String, Array, Object };

  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }
  bool getBool() const;
  int64_t getInt() const;
  uint64_t getUInt() const;
  double getDouble() const;  // any number
  std::string_view getString() const;
  // Compact JSON text of this value.
  std::string toJson() const;

  // Calls f(element) for each element of an array, f(key, value) for each
  // member of an object, in document order.
  template <class F>
  void eachItem(F&& f) const {
    eachItemImpl([](void* ctx, Node n) { (*static_cast<F*>(ctx))(n); }, &f);
  }
  template <class F>
  void eachMember(F&& f) const {
    eachMemberImpl([](void* ctx, std::string_view k, Node n) { (*static_cast<F*>(ctx))(k, n); }, &f);
  }
  size_t count() const;  // elements of an array or members of an object

  alignas(8) unsigned char raw[16];  // simdjson's element, kept opaque

 private:
  void eachItemImpl(void (*fn)(void*, Node), void* ctx) const;
  void eachMemberImpl(void (*fn)(void*, std::string_view, Node), void* ctx) const;
};

// The decoder's description of a fault in one field: trường "path": what.
// Checks made after decoding word theirs the same way.
std::string fieldMessage(std::string_view path, std::string_view what);
// fieldMessage(path, "số quá lớn"): a number beyond what the field may hold.
std::string tooLarge(std::string_view path);

// Which bounds a decoding keeps.
enum class Bounds {
  None,  // every document the writer can write (the store file, backups)
  Body,  // a request body: see the bounds below
};
// Numbers in a body are finite and within ±kBodyBound: money and quantities
// never come near it, and every whole number up to it is exact in a double;
// sums of a few such numbers stay finite.
inline constexpr double kBodyBound = 1e15;
// A text in a body (a map's key, an element of a list of texts, a field
// that names no bound of its own) has at most kTextBound characters; a list
// or map at most kItemsBound elements.
inline constexpr uint32_t kTextBound = 1000;
inline constexpr uint32_t kItemsBound = 1000;
// A body holds at most kValuesBound values (elements and members at every
// depth), counted before it is parsed: its parse then costs a bounded
// multiple of its size, whatever its shape. The largest document a shop
// sends (a stock take of tens of thousands of products) stays well below.
inline constexpr size_t kValuesBound = 2000000;

// The state of one decoding: the field path for messages, the bounds it
// keeps and the first fault met.
class ReadCtx {
 public:
  explicit ReadCtx(Bounds bounds = Bounds::None) : body_(bounds == Bounds::Body) {}
  void push(std::string_view key) { path_.push_back(key); }
  void pop() { path_.pop_back(); }
  void mismatch(const Node& got, const char* want);
  void fail(const std::string& what);
  // False, with the fault noted, for a number this decoding does not take.
  bool numberTaken(double v) {
    if (!body_ || std::fabs(v) <= kBodyBound) return true;
    fail("số quá lớn");
    return false;
  }
  // The bound of the next text, list or map read (a field's own, which
  // outlives the decoding; n 0: the default of its kind), taken by that
  // read.
  void bound(const UpTo& b) { next_ = &b; }
  // False, with the fault noted, for a text longer than its bound.
  bool textTaken(std::string_view s) {
    if (!body_) return true;
    const uint32_t limit = take(kTextBound).n;
    return s.size() <= limit || textFits(s, limit);
  }
  // False, with the fault noted, for a list or map of more elements than
  // its bound.
  bool itemsTaken(size_t n);
  // False, with the fault noted, for a map key longer than kTextBound.
  bool keyTaken(std::string_view key) {
    if (!body_ || key.size() <= kTextBound) return true;
    next_ = nullptr;
    return textTaken(key);
  }
  const std::string& error() const { return err_; }

 private:
  UpTo take(uint32_t fallback) {
    UpTo b = next_ && next_->n ? *next_ : UpTo{fallback};
    next_ = nullptr;
    return b;
  }
  bool textFits(std::string_view s, uint32_t limit);
  std::vector<std::string_view> path_;
  std::string err_;
  const UpTo* next_ = nullptr;
  // Elements so far of the lists bound perBody, by their bound.
  std::vector<std::pair<const UpTo*, size_t>> totals_;
  bool body_;
};

template <class T>
void read(const Node& n, T& v, ReadCtx& c);

void readValue(const Node& n, bool& v, ReadCtx& c);
void readValue(const Node& n, double& v, ReadCtx& c);
void readValue(const Node& n, std::string& v, ReadCtx& c);
void readValue(const Node& n, Time& v, ReadCtx& c);
void readValue(const Node& n, Raw& v, ReadCtx& c);
bool readInteger(const Node& n, int64_t lo, uint64_t hi, int64_t& out, ReadCtx& c);

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
void readValue(const Node& n, I& v, ReadCtx& c) {
  int64_t x;
  if (readInteger(n, int64_t(std::numeric_limits<I>::min()), uint64_t(std::numeric_limits<I>::max()), x, c))
    v = I(x);
}

template <class T>
void readValue(const Node& n, std::vector<T>& v, ReadCtx& c) {
  auto k = n.kind();
  if (k == Node::Kind::Null) return;
  if (k != Node::Kind::Array) return c.mismatch(n, "mảng");
  const size_t count = n.count();
  if (!c.itemsTaken(count)) return;
  v.clear();
  v.reserve(count);
  n.eachItem([&](Node item) {
    v.emplace_back();
    read(item, v.back(), c);
  });
}

template <class T>
void readValue(const Node& n, std::map<std::string, T>& m, ReadCtx& c) {
  auto k = n.kind();
  if (k == Node::Kind::Null) return;
  if (k != Node::Kind::Object) return c.mismatch(n, "đối tượng");
  if (!c.itemsTaken(n.count())) return;
  auto hint = m.end();
  n.eachMember([&](std::string_view key, Node val) {
    if (!c.keyTaken(key)) return;
    T x{};
    c.push(key);
    read(val, x, c);
    c.pop();
    // Keys of our own files come sorted: insert at the end cheaply.
    hint = m.insert_or_assign(hint, std::string(key), std::move(x));
    ++hint;
  });
}

template <class C>
void readValue(const Node& n, Nullable<C>& v, ReadCtx& c) {
  if (n.isNull()) {
    v.setNull();
    return;
  }
  C tmp;
  read(n, tmp, c);
  v = std::move(tmp);
}

template <class T>
void readValue(const Node& n, std::optional<T>& v, ReadCtx& c) {
  if (n.isNull()) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  read(n, *v, c);
}

// Field lookup of a record type: keys, their folded forms, and per field the
// member's offset in the record and the reader of its type.
struct FieldTable {
  std::vector<std::string_view> keys;
  std::vector<std::string> folded;
  std::vector<size_t> offsets;
  std::vector<void (*)(const Node&, void*, ReadCtx&)> readers;
  std::vector<UpTo> limits;  // each field's bound in a request body
  int find(std::string_view key, size_t hint) const;
};

template <class M>
void readAt(const Node& n, void* member, ReadCtx& c) {
  read(n, *static_cast<M*>(member), c);
}

template <Record T>
FieldTable makeFieldTable() {
  FieldTable t;
  T probe{};
  const char* base = reinterpret_cast<const char*>(&probe);
  eachField<T>([&](const auto& f) {
    auto& m = probe.*(f.member);
    t.keys.push_back(f.key);
    t.offsets.push_back(size_t(reinterpret_cast<const char*>(&m) - base));
    t.readers.push_back(&readAt<std::remove_cvref_t<decltype(m)>>);
    t.limits.push_back(f.limit);
  });
  for (auto k : t.keys) {
    std::string f(k);
    for (auto& ch : f)
      if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    t.folded.push_back(std::move(f));
  }
  return t;
}

template <Record T>
const FieldTable& fieldTable() {
  static const FieldTable t = makeFieldTable<T>();
  return t;
}

template <Record T>
[[gnu::noinline]] void readValue(const Node& n, T& v, ReadCtx& c) {
  auto k = n.kind();
  if (k == Node::Kind::Null) return;
  if (k != Node::Kind::Object) return c.mismatch(n, "đối tượng");
  const FieldTable& t = fieldTable<T>();
  size_t hint = 0;
  n.eachMember([&](std::string_view key, Node val) {
    int i = t.find(key, hint);
    if (i < 0) return;
    hint = size_t(i) + 1;
    c.push(key);
    c.bound(t.limits[size_t(i)]);
    t.readers[size_t(i)](val, reinterpret_cast<char*>(&v) + t.offsets[size_t(i)], c);
    c.pop();
  });
}

template <class T>
void read(const Node& n, T& v, ReadCtx& c) {
  readValue(n, v, c);
}

// Bytes that must be readable after a text given to the padded readers
// (their values do not matter).
inline constexpr size_t kPadding = 64;

// A parsed document. Parsing checks the syntax of the whole value; nothing
// is decoded from a document with a syntax error.
class Document {
 public:
  // The whole text must be one JSON value (white space around it allowed).
  static Document parse(std::string_view text);
  // The same, reading the text in place: kPadding readable bytes must
  // follow it. Spares the copy of a large text.
  static Document parsePadded(std::string_view text);
  // Only the first JSON value of the text is parsed; what follows it is not
  // examined.
  static Document parseFirst(std::string_view text);
  Document(Document&&) noexcept;
  ~Document();
  Node root() const;

  struct Impl;

 private:
  explicit Document(std::unique_ptr<Impl> p);
  std::unique_ptr<Impl> p_;
};

// Reads a parsed document into v; throws DecodeError with the first fault.
// top bounds the document's own value when it is a list or a map.
template <class T>
void decodeDocument(const Document& d, T& v, Bounds bounds, UpTo top = {}) {
  ReadCtx c(bounds);
  c.bound(top);
  read(d.root(), v, c);
  if (!c.error().empty()) throw DecodeError(c.error());
}

// Throws DecodeError when the first JSON value of text holds more than
// kValuesBound values; looks at nothing else (the parse judges the syntax).
void checkValueCount(std::string_view text);

// Decodes text into v; throws DecodeError with a readable description.
template <class T>
void decode(std::string_view text, T& v, Bounds bounds = Bounds::None) {
  if (bounds == Bounds::Body) checkValueCount(text);
  decodeDocument(Document::parse(text), v, bounds);
}

// decode() of a text followed by kPadding readable bytes, read in place.
template <class T>
void decodePadded(std::string_view text, T& v) {
  decodeDocument(Document::parsePadded(text), v, Bounds::None);
}

// Decodes the first JSON value of text into v.
template <class T>
void decodeFirst(std::string_view text, T& v, Bounds bounds = Bounds::None, UpTo top = {}) {
  if (bounds == Bounds::Body) checkValueCount(text);
  decodeDocument(Document::parseFirst(text), v, bounds, top);
}

}  // namespace json
}  // namespace vorda

#define JSON_FIELDS(Type, ...)                              \
  template <class V>                                        \
  constexpr void jsonFields(const Type*, V&& visit) {       \
    using Self = Type;                                      \
    ::vorda::json::visitAll(visit, __VA_ARGS__);            \
  }
// The same for a record whose keys must be written sorted: the build fails
// unless they are declared in byte order.
#define JSON_SORTED_FIELDS(Type, ...) \
  JSON_FIELDS(Type, __VA_ARGS__)      \
  static_assert(::vorda::json::keysInByteOrder<Type>(), #Type ": keys must be declared in byte order");
// Every field of the base record Base, in its declared order.
#define JBASE(Base) ::vorda::json::BaseFields<Base>{}
// A field whose JSON key is its member name.
#define JF(member, ...) ::vorda::json::field(#member, ",\"" #member "\":", &Self::member __VA_OPT__(, ) __VA_ARGS__)
// A field whose JSON key (a string literal) differs from its member name
// (e.g. a C++ keyword).
#define JK(member, key, ...) ::vorda::json::field(key, ",\"" key "\":", &Self::member __VA_OPT__(, ) __VA_ARGS__)
