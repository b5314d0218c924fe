/*
 * Checks the JSON layer by fixed examples: records declared here are encoded to exact text, and
 * literal text is decoded back into them or refused with an exact message. Writing is tested
 * first, for numbers, strings, field order and times. Reading follows, for key matching, null,
 * type and syntax errors, trailing data, and input that is mended instead of refused. The tests
 * share the record types and encNum but no values, so each one stands alone and they can run in
 * any order. Expected texts are compared byte for byte, so a change in spelling, spacing or key
 * order fails here.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorda {
namespace {

// Used in three ways: as a record of its own, as the value type of Sample's items, and as the base
// of the records that test JBASE.
struct Inner {
  std::string name;
  double qty = 0;
};
JSON_FIELDS(Inner, JF(name), JF(qty))

struct Sample {
  std::string id;
  // A count is an integer and an amount a double because the two are read by different rules: 1.5
  // is refused for this field and taken by the next.
  int64_t count = 0;
  double amount = 0;
  bool active = false;
  Time created;
  std::vector<std::string> tags;
  // Nullable fields keep null apart from empty. This one starts as null and is written so, while
  // tags, a plain vector, is written as [] from the start.
  NullableList<std::string> perms;
  NullableMap<double> prices;
  std::map<std::string, Inner> items;
  std::string note;
  std::optional<Time> paidAt;
  // The key is "class", a C++ keyword that no member can be named, so the field list gives the key
  // separately through JK.
  std::string klass;
};
// The order listed here is the order written, and the expected texts below depend on it. With
// omitEmpty, note and paidAt disappear from the text when they hold nothing.
JSON_FIELDS(Sample, JF(id), JF(count), JF(amount), JF(active), JF(created), JF(tags), JF(perms), JF(prices), JF(items),
            JF(note, json::omitEmpty), JF(paidAt, json::omitEmpty), JK(klass, "class"))

// A record that extends another: the base's fields stand where JBASE is.
struct Extended : Inner {
  std::string first;
  bool flag = false;
};
// The base stands between two fields of the record itself, so the text must read first, name, qty,
// flag. A base always put at the front or the back would fail.
JSON_FIELDS(Extended, JF(first), JBASE(Inner), JF(flag, json::omitEmpty))

// Byte order: upper case before lower case, a prefix before its longer key.
struct SortedKeys {
  // 'Z' is byte 0x5A and 'a' is 0x61, so Zeta comes first; "a" is a prefix of "ab" and comes
  // before it.
  int64_t Zeta = 0;
  int64_t a = 0;
  int64_t ab = 0;
};
JSON_SORTED_FIELDS(SortedKeys, JF(Zeta), JF(a), JF(ab))
struct SortedWithBase : Inner {
  double zz = 0;
};
// The base's keys count at the place of JBASE: name, qty, zz is ascending.
JSON_SORTED_FIELDS(SortedWithBase, JBASE(Inner), JF(zz))
struct Unsorted : Inner {
  double a = 0;
};
// The keys run name, qty, a. The fall from "qty" to "a" lies across the end of the base, so a
// check of the record's own fields alone would miss it.
JSON_FIELDS(Unsorted, JBASE(Inner), JF(a))
struct Twice {
  std::string x;
  std::string y;
};
// Both members are given the key "x". Equal neighbours must not pass as ordered, so the order
// check has to be strict.
JSON_FIELDS(Twice, JF(x), JK(y, "x"))
static_assert(!json::keysInByteOrder<Unsorted>(), "a base field after a smaller key");
static_assert(!json::keysInByteOrder<Twice>(), "a key declared twice");

// The double parameter makes whole numbers such as 1 or 150000 go through the writer for doubles;
// passed straight to json::encode, they would be integers.
std::string encNum(double d) { return json::encode(d); }

TEST(JsonWrite, NumbersInShortestForm) {
  struct Case {
    // The cases sit on both sides of each change of notation: 1e-6 is written in plain digits and
    // 1e-7 with an exponent, as is 1e21 but not 123456789012345680000. 9007199254740993 is 2^53 +
    // 1, which no double holds, so the literal is already 9007199254740992 before it is encoded.
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1500, "-1500"},
      {150000, "150000"},
      {0.1, "0.1"},
      {1.235, "1.235"},
      {2345678.5, "2345678.5"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-9, "1.5e-9"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {9007199254740993.0, "9007199254740992"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(encNum(c.in), c.out) << c.in;
  EXPECT_EQ(json::encode(int64_t(-42)), "-42");
  // Nineteen digits are more than a double keeps, so an integer written by way of a double would
  // show here.
  EXPECT_EQ(json::encode(std::numeric_limits<int64_t>::max()), "9223372036854775807");
}

TEST(JsonWrite, NumbersReadBackTheSame) {
  // Includes the smallest subnormal, 5e-324, and the largest finite double. The comparison below
  // is exact, with no tolerance, because the shortest form must still name the same double.
  for (double d : {0.1, 1.0 / 3, 2.0 / 3 * 1e10, 1e-300, 5e-324, 1.7976931348623157e308, -123.456e-10}) {
    double back = 0;
    json::decode(encNum(d), back);
    EXPECT_EQ(back, d) << encNum(d);
  }
  // Every zero reads as +0, whichever way it is spelled.
  for (const char* zero : {"0", "-0", "-0.0", "0e5", "-0e-3"}) {
    // Starts at 1 so that a decode which stored nothing would fail.
    double z = 1;
    json::decode(zero, z);
    EXPECT_EQ(z, 0) << zero;
    // The comparison with 0 holds for -0 as well; the sign bit alone tells them apart. The writer
    // does give "-0" for a negative zero, so that sign is lost on reading.
    EXPECT_FALSE(std::signbit(z)) << zero;
  }
}

TEST(JsonWrite, NaNAndInfinityAreRefused) {
  EXPECT_THROW(encNum(std::nan("")), json::EncodeError);
  EXPECT_THROW(encNum(INFINITY), json::EncodeError);
  Sample s;
  // The value sits inside a record here: one number that cannot be written refuses the whole
  // record.
  s.amount = -INFINITY;
  EXPECT_THROW(json::encode(s), json::EncodeError);
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    // A std::string, so that a case can hold a NUL byte. Such cases pass their length, since a
    // plain literal would end at the NUL.
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"line\nnext\ttab\rcr", R"("line\nnext\ttab\rcr")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"Cửa hàng Đồ uống", "\"Cửa hàng Đồ uống\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"emoji \xF0\x9F\x98\x80", "\"emoji \xF0\x9F\x98\x80\""},
      // Invalid UTF-8: stray continuation, truncated sequence, overlong,
      // surrogate, byte above F4.
      {"a\x80z", R"("a\ufffdz")"},
      {"a\xE1\x80", R"("a\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF5x", R"("\ufffdx")"},
  };
  // Invalid UTF-8 gives one replacement for each bad byte, not one for each broken sequence: E1 80
  // becomes two and ED A0 80 three.
  for (const auto& c : cases) EXPECT_EQ(json::encode(c.in), c.out) << c.in;
}

// Strings are scanned in blocks: every kind of byte that needs a look, at
// every place before, across and after a block edge, in short and long
// strings.
TEST(JsonWrite, StringEscapesAtEveryPosition) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\n", "\\n"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"\xC3\xA1", "\xC3\xA1"},
      {"\xE1\xBB\x87", "\xE1\xBB\x87"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // same lead byte as U+2028
      {"\xE2\x80\xA9", "\\u2029"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0", "\\ufffd"},
      {"\xE2\x80", "\\ufffd\\ufffd"},
  };
  // Each case is tried at 36 offsets with 6 tails, 216 strings in all. With a tail of 0 the
  // truncated E2 80 runs into the end of the string; with the others it is cut off by a 'b'.
  for (const auto& c : cases)
    for (size_t before = 0; before < 36; ++before)
      for (size_t after : {0, 1, 7, 15, 16, 17}) {
        std::string in = std::string(before, 'a') + c.in + std::string(after, 'b');
        std::string want = "\"" + std::string(before, 'a') + c.out + std::string(after, 'b') + "\"";
        // ASSERT stops at the first wrong position, so one fault does not print a failure for
        // every offset.
        ASSERT_EQ(json::encode(in), want) << "before " << before << ", after " << after;
      }
}

TEST(JsonWrite, RecordFieldOrderOmitEmptyAndNull) {
  Sample s;
  s.id = "x1";
  EXPECT_EQ(json::encode(s),
            R"({"id":"x1","count":0,"amount":0,"active":false,"created":"0001-01-01T00:00:00Z","tags":[],)"
            R"("perms":null,"prices":null,"items":{},"class":""})");
  // make() turns the null list into an empty one, so the text changes from "perms":null to
  // "perms":[].
  s.perms.make();
  s.prices = std::map<std::string, double>{{"b", 2}, {"a", 1.5}};
  s.note = "n";
  // k2 is put in before k1, yet the text has k1 first: map entries are written in key order, not
  // in order of insertion.
  s.items["k2"].name = "two";
  s.items["k1"].qty = 0.5;
  // The Unix epoch is a real instant and is written; the zero Time is the year 1, as "created"
  // shows.
  s.paidAt = Time::fromUnix(0, 0, 0);
  EXPECT_EQ(json::encode(s),
            R"({"id":"x1","count":0,"amount":0,"active":false,"created":"0001-01-01T00:00:00Z","tags":[],)"
            R"("perms":[],"prices":{"a":1.5,"b":2},"items":{"k1":{"name":"","qty":0.5},"k2":{"name":"two","qty":0}},)"
            R"("note":"n","paidAt":"1970-01-01T00:00:00Z","class":""})");
}

TEST(JsonWrite, ObjectKeysSorted) {
  json::Object o;
  // Set out of order on purpose. The text follows byte order: M (4D), a (61), z (7A), then á,
  // whose first byte is C3.
  o.set("zeta", 1).set("alpha", std::string("a<")).set("Mid", true).set("\xC3\xA1", 0.5);
  EXPECT_EQ(json::encode(o), R"({"Mid":true,"alpha":"a\u003c","zeta":1,"á":0.5})");
}

TEST(JsonRecord, BaseFieldsWhereTheBaseIsListed) {
  Extended e;
  e.first = "f";
  e.name = "n";
  e.qty = 1.5;
  EXPECT_EQ(json::encode(e), R"({"first":"f","name":"n","qty":1.5})");
  e.flag = true;
  EXPECT_EQ(json::encode(e), R"({"first":"f","name":"n","qty":1.5,"flag":true})");
  Extended back;
  // Keys of the base match without regard to case, as the record's own do, and may come in any
  // order; encoding again restores the declared order.
  json::decode(R"({"QTY":2,"flag":true,"Name":"m","first":"g"})", back);
  EXPECT_EQ(json::encode(back), R"({"first":"g","name":"m","qty":2,"flag":true})");
  SortedWithBase w;
  w.name = "x";
  EXPECT_EQ(json::encode(w), R"({"name":"x","qty":0,"zz":0})");
}

TEST(JsonTime, FormatsWithOffsetAndFraction) {
  struct Case {
    Time t;
    const char* out;
  } cases[] = {
      {Time(), "0001-01-01T00:00:00Z"},
      {Time::fromUnix(1743391230, 0, 7 * 3600), "2025-03-31T10:20:30+07:00"},
      {Time::fromUnix(1743391230, 500000000, 7 * 3600), "2025-03-31T10:20:30.5+07:00"},
      {Time::fromUnix(1743391230, 123456789, 0), "2025-03-31T03:20:30.123456789Z"},
      {Time::fromUnix(1743391230, 120000, -(5 * 3600 + 30 * 60)), "2025-03-30T21:50:30.00012-05:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::encode(c.t), std::string("\"") + c.out + "\"");
    auto back = Time::parse(c.out);
    // An ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(back) << c.out;
    EXPECT_TRUE(back->identical(c.t)) << c.out;
  }
  EXPECT_TRUE(Time().isZero());
  EXPECT_EQ(Time::fromUnix(1743391230, 0, 7 * 3600).dateText(), "2025-03-31");
  // The date is taken at the instant's own offset. The instant is 03:20:30Z on the 31st; twelve
  // hours earlier it is 15:20:30 on the 30th.
  EXPECT_EQ(Time::fromUnix(1743391230, 0, -12 * 3600).dateText(), "2025-03-30");
}

TEST(JsonTime, RefusesMalformedTimes) {
  // Each text breaks one rule: no time part, a space for the T, 29 February in a common year, hour
  // 24, no offset, an offset without its colon, a point without digits, and text after the end.
  for (const char* bad : {"2025-03-31", "2025-03-31 10:20:30Z", "2025-02-29T10:00:00Z", "2025-03-31T24:00:00Z",
                          "2025-03-31T10:20:30", "2025-03-31T10:20:30+0700", "2025-03-31T10:20:30.Z",
                          "2025-03-31T10:20:30Zjunk"})
    EXPECT_FALSE(Time::parse(bad)) << bad;
  EXPECT_TRUE(Time::parse("2024-02-29T23:59:59.999999999+14:00"));
}

TEST(JsonRead, KeysMatchWithoutCaseExactWins) {
  Sample s;
  // The unknown key holds nested values, which must be skipped whole for CLASS after it to be
  // read.
  json::decode(R"({"ID":"a","Count":3,"AMOUNT":1.5,"Active":true,"unknown":{"deep":[1,2]},"CLASS":"c"})", s);
  EXPECT_EQ(s.id, "a");
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.amount, 1.5);
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.klass, "c");
  Sample t;
  json::decode(R"({"Id":"folded","id":"exact","iD":"folded2"})", t);
  EXPECT_EQ(t.id, "folded2");  // later keys overwrite: exact and folded name the same field
  Inner in;
  json::decode(R"({"NAME":"x","qty":2})", in);
  EXPECT_EQ(in.name, "x");
}

TEST(JsonRead, NullLeavesValuesAndEmptiesNullables) {
  Sample s;
  s.id = "keep";
  s.count = 7;
  s.tags = {"t"};
  s.perms = std::vector<std::string>{"pos"};
  s.paidAt = Time::now();
  // Null means different things by field type: plain fields keep what they had, a nullable becomes
  // null and an optional is cleared. The fields are filled beforehand so that each outcome can be
  // seen.
  json::decode(R"({"id":null,"count":null,"tags":null,"perms":null,"paidAt":null,"created":null})", s);
  EXPECT_EQ(s.id, "keep");
  EXPECT_EQ(s.count, 7);
  EXPECT_EQ(s.tags.size(), 1u);
  EXPECT_TRUE(s.perms.isNull());
  EXPECT_FALSE(s.paidAt);
  Sample e;
  json::decode(R"({"perms":[],"prices":{}})", e);
  EXPECT_FALSE(e.perms.isNull());
  EXPECT_FALSE(e.prices.isNull());
  EXPECT_TRUE(e.perms.empty());
  EXPECT_EQ(json::encode(e.perms), "[]");
}

TEST(JsonRead, TypeMismatchesReportFirstAndReadTheRest) {
  struct Case {
    const char* in;
    const char* msg;
  } cases[] = {
      {R"({"count":"3"})", "trường \"count\": cần số nguyên, gặp chuỗi"},
      {R"({"count":1.5})", "trường \"count\": cần số nguyên, gặp 1.5"},
      {R"({"count":1e3})", "trường \"count\": cần số nguyên, gặp 1000.0"},
      // Beyond 64 bits: a double, which no integer field takes.
      {R"({"count":-9223372036854775809})", "trường \"count\": số -9223372036854776000 vượt giới hạn"},
      {R"({"count":18446744073709551616})", "trường \"count\": số 18446744073709552000 vượt giới hạn"},
      {R"({"count":1e400})", "số không hợp lệ"},
      {R"({"amount":"1"})", "trường \"amount\": cần số, gặp chuỗi"},
      {R"({"active":1})", "trường \"active\": cần giá trị đúng/sai, gặp số"},
      {R"({"id":5})", "trường \"id\": cần chuỗi, gặp số"},
      {R"({"tags":"a"})", "trường \"tags\": cần mảng, gặp chuỗi"},
      {R"({"items":{"k":{"qty":"x"}}})", "trường \"items.k.qty\": cần số, gặp chuỗi"},
      {R"({"created":"yesterday"})", "trường \"created\": thời điểm không hợp lệ: \"yesterday\""},
      {R"([1,2])", "cần đối tượng, gặp mảng"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, since a refused decode can leave some fields filled.
    Sample s;
    try {
      json::decode(c.in, s);
      ADD_FAILURE() << "no error for " << c.in;
    } catch (const json::DecodeError& e) {
      // Only the start of the message is compared, as long as the expected text, so the details
      // that may follow are not fixed. For 1e400 no field is named.
      EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.msg).size()), c.msg) << c.in << " -> " << e.what();
    }
  }
  Sample s;
  // A wrong type does not stop the reading: "note" comes after the bad count and is still stored,
  // and the error is thrown at the end. A caller that catches it holds a partly filled record.
  EXPECT_THROW(json::decode(R"({"id":"before","count":"bad","note":"after"})", s), json::DecodeError);
  EXPECT_EQ(s.id, "before");
  EXPECT_EQ(s.note, "after");
  int32_t small = 0;
  // 3000000000 fits in 64 bits but is above the int32_t maximum of 2147483647, so the range
  // checked is that of the target type.
  EXPECT_THROW(json::decode("3000000000", small), json::DecodeError);
}

TEST(JsonRead, SyntaxErrorsDecodeNothing) {
  // In some of these a complete "id" comes before the fault, and still nothing is stored: syntax
  // is settled for the whole text before any field is set.
  for (const char* bad : {"", "   ", "{", R"({"id":"x",})", R"({"id":"x")", "{\"id\":\"a\x01\"}", "nul", "[1,]", "01"}) {
    Sample s;
    EXPECT_THROW(json::decode(bad, s), json::DecodeError) << bad;
    EXPECT_EQ(s.id, "");
  }
}

TEST(JsonRead, TrailingDataAfterTheFirstValue) {
  Sample s;
  // decode wants exactly one value, with nothing but white space around it; decodeFirst, below,
  // ignores whatever follows the first.
  EXPECT_THROW(json::decode(R"({"id":"a"} {"id":"b"})", s), json::DecodeError);
  EXPECT_THROW(json::decode(R"({"id":"a"}x)", s), json::DecodeError);
  json::decode(" {\"id\":\"a\"}\n", s);
  EXPECT_EQ(s.id, "a");

  Sample f;
  // The brace inside "note" must not be taken for the end of the object.
  json::decodeFirst(R"({"id":"a","note":"}"} {"id":"b"} garbage)", f);
  EXPECT_EQ(f.id, "a");
  EXPECT_EQ(f.note, "}");
  std::vector<int> v;
  json::decodeFirst("[1,2,3]]] trailing", v);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  int n = 0;
  json::decodeFirst("12 34", n);
  EXPECT_EQ(n, 12);
  // The first value must still be well formed: the comma before its closing brace is refused,
  // though a good object follows.
  EXPECT_THROW(json::decodeFirst(R"({"id":"a",} {"id":"b"})", f), json::DecodeError);
}

TEST(JsonRead, InvalidUtf8InInputBecomesReplacement) {
  Sample s;
  json::decode("{\"id\":\"a\x80z\",\"note\":\"\xE1\x80\"}", s);
  EXPECT_EQ(s.id, "a\xEF\xBF\xBDz");
  EXPECT_EQ(s.note, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonRead, IntegersBeyond64BitsReadAsDoubles) {
  struct Case {
    const char* in;
    double want;
  } cases[] = {
      {"100000000000000000000", 1e20},
      {"-100000000000000000000", -1e20},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"[100000000000000000000]", 1e20},
  };
  for (const auto& c : cases) {
    std::vector<double> v;
    // Bare numbers are wrapped into a list so that all cases decode into one type; the case that
    // is already a list goes in as it stands.
    json::decode(std::string(c.in).front() == '[' ? std::string(c.in) : "[" + std::string(c.in) + "]", v);
    ASSERT_EQ(v.size(), 1u) << c.in;
    EXPECT_EQ(v[0], c.want) << c.in;
  }
  // Only the literals beyond 64 bits change: the largest integers stay
  // integers, and digits inside strings stay text.
  std::map<std::string, json::Raw> m;
  json::decode(R"({"a":18446744073709551615,"b":100000000000000000000,"c":-9223372036854775808,)"
               R"("d":"100000000000000000000","e":1.5e3})",
               m);
  EXPECT_EQ(m["a"].text, "18446744073709551615");
  EXPECT_EQ(m["c"].text, "-9223372036854775808");
  EXPECT_EQ(m["d"].text, R"("100000000000000000000")");
  // Raw holds the value as written out again after parsing, not the source text: 1.5e3 comes back
  // as 1500.0.
  EXPECT_EQ(m["e"].text, "1500.0");
  double b = 0;
  json::decode(m["b"].text, b);
  EXPECT_EQ(b, 1e20);
}

TEST(JsonRead, LoneSurrogateEscapesReadAsReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {R"("\ud800")", fffd},
      {R"("\udc00")", fffd},
      {R"("a\uDBFFb")", "a" + fffd + "b"},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\udc00\ud800")", fffd + fffd},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // An escaped backslash ahead of the letters is no escape.
      {R"("\\ud800\ud800")", "\\ud800" + fffd},
  };
  for (const auto& c : cases) {
    std::string v;
    json::decode(c.in, v);
    EXPECT_EQ(v, c.want) << c.in;
  }
  // Keys too, and together with the other literals that need mending.
  std::map<std::string, double> m;
  json::decode("{\"a\\udfff\":100000000000000000000,\"b\xFF\":1}", m);
  EXPECT_EQ(m, (std::map<std::string, double>{{"a" + fffd, 1e20}, {"b" + fffd, 1}}));
  std::string bad;
  // Mending a lone surrogate must not hide a real syntax error later in the same string.
  EXPECT_THROW(json::decode(R"("\ud800\uZZZZ")", bad), json::DecodeError);
}

// With Bounds::Body a number may be at most 1e15 in size, either sign, the limit itself included.
// Tiny values such as 5e-324 pass, since only magnitude counts. The message quotes the key as the
// body spelled it, hence "Prices.p".
TEST(JsonRead, BoundedNumbersForRequestBodies) {
  struct Case {
    const char* in;
    const char* msg;  // empty: taken
  } cases[] = {
      {R"({"amount":1e15,"count":-1000000000000000})", ""},
      {R"({"amount":-0.000001,"prices":{"p":5e-324}})", ""},
      {R"({"amount":1000000000000000.2})", "trường \"amount\": số quá lớn"},
      {R"({"amount":1e20})", "trường \"amount\": số quá lớn"},
      {R"({"amount":-1.79e308})", "trường \"amount\": số quá lớn"},
      {R"({"amount":100000000000000000000})", "trường \"amount\": số quá lớn"},
      {R"({"count":1000000000000001})", "trường \"count\": số quá lớn"},
      {R"({"prices":{"p":18446744073709551615}})", "trường \"prices.p\": số quá lớn"},
      {R"({"items":{"k":{"qty":5e300}}})", "trường \"items.k.qty\": số quá lớn"},
      {R"({"Prices":{"p":-1e16}})", "trường \"Prices.p\": số quá lớn"},
  };
  for (const auto& c : cases) {
    Sample s;
    EXPECT_NO_THROW(json::decode(c.in, s)) << c.in;  // the store file takes every number
    try {
      json::decode(c.in, s, json::Bounds::Body);
      EXPECT_STREQ(c.msg, "") << c.in;
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.msg) << c.in;
    }
  }
}

TEST(JsonRead, RoundTripOfARecord) {
  Sample s;
  s.id = "id<1>";
  s.count = -3;
  s.amount = 1234.5;
  s.active = true;
  s.created = Time::fromUnix(1743391230, 5000, 7 * 3600);
  s.tags = {"a", "b\"c"};
  // Empty but not null, so that a reader or writer which confused the two would change the text.
  s.perms = std::vector<std::string>{};
  s.prices = std::map<std::string, double>{{"c|p|u", 12000}};
  s.items["x"] = {"Hàng", 2.5};
  s.note = "ghi chú";
  s.paidAt = Time::fromUnix(1, 0, 0);
  s.klass = "k";
  std::string text = json::encode(s);
  Sample back;
  json::decode(text, back);
  // The texts are compared, which covers every field written; the instant is then compared on its
  // own.
  EXPECT_EQ(json::encode(back), text);
  EXPECT_TRUE(back.created.identical(s.created));
}

}  // namespace
}  // namespace vorda
