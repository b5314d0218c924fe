// Encoding on several threads must give the bytes of encode(), whatever the
// slicing: tiny slices put slice edges everywhere, and an error must be the
// one a single thread meets first. Decoding on several threads gives the
// record and the error one thread gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "json/parallel.h"

namespace vorda {
namespace {

struct Item {
  std::string name;
  double qty = 0;
  Time at;
};
JSON_FIELDS(Item, JF(name), JF(qty), JF(at))

struct Shop {
  std::string note;
  int64_t version = 0;
  std::map<std::string, Item> items;
  NullableList<Item> moves;
  NullableMap<double> prices;
  std::vector<std::string> tags;
  std::map<std::string, int64_t> counters;
};
JSON_FIELDS(Shop, JF(note, json::omitEmpty), JF(version), JF(items), JF(moves), JF(prices), JF(tags),
            JF(counters, json::omitEmpty))

// Texts that need escaping or UTF-8 checks, so that slice edges fall next
// to them.
const char* const kNames[] = {"Cà phê <đen>", "a\"b\\c", "tab\there", "\xE2\x80\xA8", "bad \xC0 byte", "plain"};

Shop bigShop(int n) {
  Shop s;
  s.note = "ghi chú";
  s.version = 3;
  for (int i = 0; i < n; ++i) {
    Item it{std::string(kNames[i % 6]) + std::to_string(i), i * 0.25, Time::fromUnix(1700000000 + i, i * 1000, 25200)};
    s.items["k" + std::to_string(i * 7919 % 100003)] = it;
    s.moves.make().push_back(it);
    s.prices.make()["p" + std::to_string(i)] = i / 3.0;
  }
  s.tags = {"x", "y"};
  return s;
}

json::ParallelOptions opts(unsigned threads, size_t sliceBytes) {
  json::ParallelOptions o;
  o.threads = threads;
  o.sliceBytes = sliceBytes;
  return o;
}

TEST(JsonParallel, SameBytesAsOneThread) {
  Shop full = bigShop(300);
  full.counters = {{"HD", 12}};
  Shop absent = bigShop(300);  // first field left out, nullable containers null
  absent.note.clear();
  absent.moves.setNull();
  absent.prices.setNull();
  Shop small = bigShop(2);
  struct Record {
    const char* name;
    const Shop* shop;
  } records[] = {{"full", &full}, {"absent", &absent}, {"small", &small}};
  // A list or map given alone, as a long reply is.
  for (unsigned threads : {2u, 8u})
    for (size_t slice : {size_t(1), size_t(300)}) {
      SCOPED_TRACE(testing::Message() << "alone, " << threads << " threads, slices of " << slice);
      EXPECT_EQ(json::encodeParallel(full.moves.get(), {}, opts(threads, slice)), json::encode(full.moves.get()));
      EXPECT_EQ(json::encodeParallel(full.items, {}, opts(threads, slice)), json::encode(full.items));
      EXPECT_EQ(json::encodeParallel(std::vector<Item>{}, {}, opts(threads, slice)), "[]");
    }
  for (const auto& r : records) {
    const std::string want = json::encode(*r.shop);
    for (unsigned threads : {2u, 3u, 8u})
      for (size_t slice : {size_t(1), size_t(200), size_t(5000), size_t(1) << 20}) {
        SCOPED_TRACE(testing::Message() << r.name << ", " << threads << " threads, slices of " << slice);
        // A buffer holding older bytes is cleared first.
        EXPECT_EQ(json::encodeParallel(*r.shop, std::string(50, 'x'), opts(threads, slice)), want);
      }
  }
}

struct OnlyOmitted {
  std::string a;
  std::map<std::string, int> b;
};
JSON_FIELDS(OnlyOmitted, JF(a, json::omitEmpty), JF(b, json::omitEmpty))

TEST(JsonParallel, RecordWithEveryFieldLeftOut) {
  OnlyOmitted o;
  EXPECT_EQ(json::encodeParallel(o, {}, opts(4, 1)), "{}");
  for (int i = 0; i < 50; ++i) o.b["k" + std::to_string(i)] = i;
  EXPECT_EQ(json::encodeParallel(o, {}, opts(4, 1)), json::encode(o));
}

// Decoding on several threads gives the record one thread gives, for
// plain, tracked and nullable lists and maps large enough to be split, keys
// in any case and order, a key met twice, and the same message for a fault.
struct Stored {
  std::string note;
  TrackedMap<Item> items;
  Nullable<TrackedList<Item>> moves;
  std::map<std::string, Item> plain;
  std::vector<Item> list;
  NullableMap<double> prices;
};
JSON_FIELDS(Stored, JF(note), JF(items), JF(moves), JF(plain), JF(list), JF(prices))

TEST(JsonParallel, DecodingGivesTheRecordOfOneThread) {
  Stored big;
  big.note = "kho";
  for (int i = 0; i < 3 * int(json::kSplitRead); ++i) {
    Item it{std::string(kNames[i % 6]) + std::to_string(i), i * 0.5, Time::fromUnix(1700000000 + i, 0, 25200)};
    const std::string key = "k" + std::to_string(i * 7919 % 100003);
    big.items[key] = it;
    big.moves.make().push_back(it);
    big.plain[key] = it;
    big.list.push_back(it);
    big.prices.make()[key] = i / 7.0;
  }
  const std::string text = json::encode(big);
  auto both = [](const std::string& doc) {
    Stored one, many;
    std::string err1, err2;
    try {
      json::decode(doc, one);
    } catch (const json::DecodeError& e) {
      err1 = e.what();
    }
    try {
      json::decodeDocumentParallel(json::Document::parse(doc), many, json::Bounds::None);
    } catch (const json::DecodeError& e) {
      err2 = e.what();
    }
    EXPECT_EQ(err2, err1);
    if (err1.empty()) {
      const std::string a = json::encode(many), b = json::encode(one);
      const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
      EXPECT_TRUE(a == b) << "differ at " << (diff.first - a.begin()) << ": "
                          << a.substr(size_t(diff.first - a.begin()), 80) << " | "
                          << b.substr(size_t(diff.second - b.begin()), 80);
    }
    return err1;
  };
  EXPECT_EQ(both(text), "");

  // Keys in another case, the lists null, a key met twice (the later wins).
  std::string other = text;
  other.replace(other.find("\"items\""), 7, "\"ITEMS\"");
  EXPECT_EQ(both(other), "");
  EXPECT_EQ(both(R"({"moves":null,"prices":null,"note":"a","note":"b"})"), "");
  std::string twice = text.substr(0, text.size() - 1) + R"(,"list":[{"name":"again"}]})";
  EXPECT_EQ(both(twice), "");
  // Faults deep in a split list and in a split map: the first in document
  // order is told, as one thread tells it.
  std::string bad = text;
  bad.replace(bad.rfind("\"qty\":"), 7, "\"qty\":\"x\",\"y\":");
  EXPECT_NE(both(bad), "");
  std::string bad2 = text;
  bad2.replace(bad2.find("\"qty\":", text.find("\"items\"") + 5000), 7, "\"qty\":[],\"z\":");
  bad2.replace(bad2.rfind("\"name\":"), 8, "\"name\":1,\"w\":");
  EXPECT_NE(both(bad2), "");
  EXPECT_NE(both("[1,2]"), "");
}

TEST(JsonParallel, FirstErrorInDocumentOrderIsThrown) {
  Shop s = bigShop(500);
  // An infinity early in the items, a NaN in a later slice and a later field;
  // the later slices may well be done first.
  std::next(s.items.begin(), 10)->second.qty = INFINITY;
  std::next(s.items.begin(), 450)->second.qty = NAN;
  s.moves.make()[3].qty = NAN;
  std::string want;
  try {
    json::encode(s);
  } catch (const json::EncodeError& e) {
    want = e.what();
  }
  ASSERT_FALSE(want.empty());
  for (int round = 0; round < 5; ++round) {
    try {
      json::encodeParallel(s, {}, opts(8, 100));
      ADD_FAILURE() << "no error";
    } catch (const json::EncodeError& e) {
      EXPECT_EQ(e.what(), want);
    }
  }
  // Nothing is left over from the failed encodings.
  std::next(s.items.begin(), 10)->second.qty = 1;
  std::next(s.items.begin(), 450)->second.qty = 2;
  s.moves.make()[3].qty = 3;
  EXPECT_EQ(json::encodeParallel(s, {}, opts(8, 100)), json::encode(s));
}

// A text of tens of MB is parsed by a parser of its own whose fresh memory
// other threads fault in meanwhile: what it reads, and the faults it
// reports, are those of a small text's parser, with room after the text and
// without.
TEST(JsonParallel, LargeTextsReadAsSmallOnesDo) {
  // Valid UTF-8 throughout, so that the text is what the record encodes to.
  auto valid = [](Shop s) {
    for (auto& [k, it] : s.items)
      if (it.name.find('\xC0') != std::string::npos) it.name = "ok" + k;
    for (auto& it : s.moves.make())
      if (it.name.find('\xC0') != std::string::npos) it.name = "ok";
    return s;
  };
  const std::string text = json::encode(valid(bigShop(90000)));
  ASSERT_GT(text.size(), size_t(12) << 20);
  const std::string small = json::encode(valid(bigShop(10)));
  // A fault as a small text's parser words it.
  auto fault = [](const std::string& doc) {
    try {
      Shop x;
      json::decode(doc, x);
    } catch (const json::DecodeError& e) {
      return std::string(e.what());
    }
    return std::string("no fault");
  };
  auto badNumber = [](const std::string& t) { return t.substr(0, t.rfind("\"qty\":") + 6) + "1.}}"; };
  struct Case {
    const char* what;
    std::string doc;
    std::string want;  // the record's encoding, or the fault's message
  };
  std::string badByte = text;
  badByte[badByte.rfind("ok")] = '\xC0';  // read as U+FFFD
  std::string mended = text;
  mended.replace(mended.rfind("ok"), 1, "\xEF\xBF\xBD");
  std::vector<Case> cases = {
      {"whole", text, text},
      {"an invalid byte near the end", badByte, mended},
      {"cut short", text.substr(0, text.size() - 3), fault(small.substr(0, small.size() - 3))},
      {"a bad number near the end", badNumber(text), fault(badNumber(small))},
  };
  ASSERT_NE(cases[2].want, "no fault");
  ASSERT_NE(cases[3].want, "no fault");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string padded;
    padded.reserve(c.doc.size() + json::kPadding);
    padded = c.doc;
    for (bool inPlace : {true, false}) {
      Shop back;
      std::string got;
      try {
        if (inPlace)
          json::decodePadded(padded, back);
        else
          json::decode(c.doc, back);
        got = json::encode(back);
      } catch (const json::DecodeError& e) {
        got = e.what();
      }
      EXPECT_TRUE(got == c.want) << "in place " << inPlace << ": " << got.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace vorda
