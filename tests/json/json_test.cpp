#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorda {
namespace {

struct Inner {
  std::string name;
  double qty = 0;
};
JSON_FIELDS(Inner, JF(name), JF(qty))

struct Sample {
  std::string id;
  int64_t count = 0;
  double amount = 0;
  bool active = false;
  Time created;
  std::vector<std::string> tags;
  NullableList<std::string> perms;
  NullableMap<double> prices;
  std::map<std::string, Inner> items;
  std::string note;
  std::optional<Time> paidAt;
  std::string klass;
};
JSON_FIELDS(Sample, JF(id), JF(count), JF(amount), JF(active), JF(created), JF(tags), JF(perms), JF(prices), JF(items),
            JF(note, json::omitEmpty), JF(paidAt, json::omitEmpty), JK(klass, "class"))

std::string encNum(double d) { return json::encode(d); }

TEST(JsonWrite, NumbersInShortestForm) {
  struct Case {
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
  EXPECT_EQ(json::encode(std::numeric_limits<int64_t>::max()), "9223372036854775807");
}

TEST(JsonWrite, NumbersReadBackTheSame) {
  for (double d : {0.1, 1.0 / 3, 2.0 / 3 * 1e10, 1e-300, 5e-324, 1.7976931348623157e308, -123.456e-10}) {
    double back = 0;
    json::decode(encNum(d), back);
    EXPECT_EQ(back, d) << encNum(d);
  }
}

TEST(JsonWrite, NaNAndInfinityAreRefused) {
  EXPECT_THROW(encNum(std::nan("")), json::EncodeError);
  EXPECT_THROW(encNum(INFINITY), json::EncodeError);
  Sample s;
  s.amount = -INFINITY;
  EXPECT_THROW(json::encode(s), json::EncodeError);
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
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
  for (const auto& c : cases)
    for (size_t before = 0; before < 36; ++before)
      for (size_t after : {0, 1, 7, 15, 16, 17}) {
        std::string in = std::string(before, 'a') + c.in + std::string(after, 'b');
        std::string want = "\"" + std::string(before, 'a') + c.out + std::string(after, 'b') + "\"";
        ASSERT_EQ(json::encode(in), want) << "before " << before << ", after " << after;
      }
}

TEST(JsonWrite, RecordFieldOrderOmitEmptyAndNull) {
  Sample s;
  s.id = "x1";
  EXPECT_EQ(json::encode(s),
            R"({"id":"x1","count":0,"amount":0,"active":false,"created":"0001-01-01T00:00:00Z","tags":[],)"
            R"("perms":null,"prices":null,"items":{},"class":""})");
  s.perms.make();
  s.prices = std::map<std::string, double>{{"b", 2}, {"a", 1.5}};
  s.note = "n";
  s.items["k2"].name = "two";
  s.items["k1"].qty = 0.5;
  s.paidAt = Time::fromUnix(0, 0, 0);
  EXPECT_EQ(json::encode(s),
            R"({"id":"x1","count":0,"amount":0,"active":false,"created":"0001-01-01T00:00:00Z","tags":[],)"
            R"("perms":[],"prices":{"a":1.5,"b":2},"items":{"k1":{"name":"","qty":0.5},"k2":{"name":"two","qty":0}},)"
            R"("note":"n","paidAt":"1970-01-01T00:00:00Z","class":""})");
}

TEST(JsonWrite, ObjectKeysSorted) {
  json::Object o;
  o.set("zeta", 1).set("alpha", std::string("a<")).set("Mid", true).set("\xC3\xA1", 0.5);
  EXPECT_EQ(json::encode(o), R"({"Mid":true,"alpha":"a\u003c","zeta":1,"á":0.5})");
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
    ASSERT_TRUE(back) << c.out;
    EXPECT_TRUE(back->identical(c.t)) << c.out;
  }
  EXPECT_TRUE(Time().isZero());
  EXPECT_EQ(Time::fromUnix(1743391230, 0, 7 * 3600).dateText(), "2025-03-31");
  EXPECT_EQ(Time::fromUnix(1743391230, 0, -12 * 3600).dateText(), "2025-03-30");
}

TEST(JsonTime, RefusesMalformedTimes) {
  for (const char* bad : {"2025-03-31", "2025-03-31 10:20:30Z", "2025-02-29T10:00:00Z", "2025-03-31T24:00:00Z",
                          "2025-03-31T10:20:30", "2025-03-31T10:20:30+0700", "2025-03-31T10:20:30.Z",
                          "2025-03-31T10:20:30Zjunk"})
    EXPECT_FALSE(Time::parse(bad)) << bad;
  EXPECT_TRUE(Time::parse("2024-02-29T23:59:59.999999999+14:00"));
}

TEST(JsonRead, KeysMatchWithoutCaseExactWins) {
  Sample s;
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
      {R"({"count":-9223372036854775809})", "số không hợp lệ"},  // beyond 64 bits: refused as a number
      {R"({"amount":"1"})", "trường \"amount\": cần số, gặp chuỗi"},
      {R"({"active":1})", "trường \"active\": cần giá trị đúng/sai, gặp số"},
      {R"({"id":5})", "trường \"id\": cần chuỗi, gặp số"},
      {R"({"tags":"a"})", "trường \"tags\": cần mảng, gặp chuỗi"},
      {R"({"items":{"k":{"qty":"x"}}})", "trường \"items.k.qty\": cần số, gặp chuỗi"},
      {R"({"created":"yesterday"})", "trường \"created\": thời điểm không hợp lệ: \"yesterday\""},
      {R"([1,2])", "cần đối tượng, gặp mảng"},
  };
  for (const auto& c : cases) {
    Sample s;
    try {
      json::decode(c.in, s);
      ADD_FAILURE() << "no error for " << c.in;
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.msg).size()), c.msg) << c.in << " -> " << e.what();
    }
  }
  Sample s;
  EXPECT_THROW(json::decode(R"({"id":"before","count":"bad","note":"after"})", s), json::DecodeError);
  EXPECT_EQ(s.id, "before");
  EXPECT_EQ(s.note, "after");
  int32_t small = 0;
  EXPECT_THROW(json::decode("3000000000", small), json::DecodeError);
}

TEST(JsonRead, SyntaxErrorsDecodeNothing) {
  for (const char* bad : {"", "   ", "{", R"({"id":"x",})", R"({"id":"x")", "{\"id\":\"a\x01\"}", "nul", "[1,]", "01"}) {
    Sample s;
    EXPECT_THROW(json::decode(bad, s), json::DecodeError) << bad;
    EXPECT_EQ(s.id, "");
  }
}

TEST(JsonRead, TrailingDataAfterTheFirstValue) {
  Sample s;
  EXPECT_THROW(json::decode(R"({"id":"a"} {"id":"b"})", s), json::DecodeError);
  EXPECT_THROW(json::decode(R"({"id":"a"}x)", s), json::DecodeError);
  json::decode(" {\"id\":\"a\"}\n", s);
  EXPECT_EQ(s.id, "a");

  Sample f;
  json::decodeFirst(R"({"id":"a","note":"}"} {"id":"b"} garbage)", f);
  EXPECT_EQ(f.id, "a");
  EXPECT_EQ(f.note, "}");
  std::vector<int> v;
  json::decodeFirst("[1,2,3]]] trailing", v);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  int n = 0;
  json::decodeFirst("12 34", n);
  EXPECT_EQ(n, 12);
  EXPECT_THROW(json::decodeFirst(R"({"id":"a",} {"id":"b"})", f), json::DecodeError);
}

TEST(JsonRead, InvalidUtf8InInputBecomesReplacement) {
  Sample s;
  json::decode("{\"id\":\"a\x80z\",\"note\":\"\xE1\x80\"}", s);
  EXPECT_EQ(s.id, "a\xEF\xBF\xBDz");
  EXPECT_EQ(s.note, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonRead, RoundTripOfARecord) {
  Sample s;
  s.id = "id<1>";
  s.count = -3;
  s.amount = 1234.5;
  s.active = true;
  s.created = Time::fromUnix(1743391230, 5000, 7 * 3600);
  s.tags = {"a", "b\"c"};
  s.perms = std::vector<std::string>{};
  s.prices = std::map<std::string, double>{{"c|p|u", 12000}};
  s.items["x"] = {"Hàng", 2.5};
  s.note = "ghi chú";
  s.paidAt = Time::fromUnix(1, 0, 0);
  s.klass = "k";
  std::string text = json::encode(s);
  Sample back;
  json::decode(text, back);
  EXPECT_EQ(json::encode(back), text);
  EXPECT_TRUE(back.created.identical(s.created));
}

}  // namespace
}  // namespace vorda
