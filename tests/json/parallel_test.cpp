// Encoding on several threads must give the bytes of encode(), whatever the
// slicing: tiny slices put slice edges everywhere, hints may be stale or
// wrong, and an error must be the one a single thread meets first.
#include <gtest/gtest.h>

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

json::ParallelOptions opts(unsigned threads, size_t sliceBytes, json::SliceHints* hints = nullptr) {
  json::ParallelOptions o;
  o.threads = threads;
  o.sliceBytes = sliceBytes;
  o.hints = hints;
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

TEST(JsonParallel, HintsFollowChangesOfTheMaps) {
  Shop s = bigShop(400);
  json::SliceHints hints;
  auto o = opts(4, 300, &hints);
  ASSERT_EQ(json::encodeParallel(s, {}, o), json::encode(s));
  const std::vector<std::string>* starts = hints.starts(&s.items);
  ASSERT_NE(starts, nullptr);
  EXPECT_GT(starts->size(), 2u);

  // The keys where slices began are gone; others come before, between and
  // after them; the map shrinks to less than one slice and grows again.
  for (const auto& k : std::vector<std::string>(*starts)) s.items.erase(k);
  s.items["a"].name = "first";
  s.items["k5000"].name = "between";
  s.items["zz"].name = "last";
  EXPECT_EQ(json::encodeParallel(s, {}, o), json::encode(s));
  auto keep = std::next(s.items.begin(), 3);
  s.items.erase(keep, s.items.end());
  EXPECT_EQ(json::encodeParallel(s, {}, o), json::encode(s));
  s = bigShop(900);
  EXPECT_EQ(json::encodeParallel(s, {}, o), json::encode(s));

  // Hints that are wrong outright: out of order, repeated, past the end.
  hints.set(&s.items, {"k9", "k1", "k1", "k5", "zzz", "0", "k3"});
  EXPECT_EQ(json::encodeParallel(s, {}, o), json::encode(s));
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

}  // namespace
}  // namespace vorda
