// Maps and lists that keep their encoding: after any mix of changes the
// kept slices give the bytes of a whole encoding, every kind of non-const
// access marks what it reaches, const access marks nothing, and a refresh
// cut short by its deadline leaves the rest to the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/kept.h"
#include "json/tracked.h"

namespace vorda {
namespace {

// tags is left out of the encoding while empty, and rec() leaves it empty, so a change that fills
// it adds a whole field to the record's bytes and not just a new value.
struct Rec {
  std::string name;
  double qty = 0;
  std::vector<std::string> tags;
};
JSON_FIELDS(Rec, JF(name), JF(qty), JF(tags, json::omitEmpty))

struct Shop {
  std::string title;
  TrackedMap<Rec> recs;
  Nullable<TrackedList<Rec>> log;
  TrackedMap<double> prices;
};
JSON_FIELDS(Shop, JF(title), JF(recs), JF(log), JF(prices))

constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();

// Small slices, so that a few records make many.
class Tracked : public ::testing::Test {
 protected:
  // The slice target is shared state outside the fixture, so the old value is saved before 60 is
  // set.
  Tracked() : saved_(json::sliceTarget()) { json::setSliceTarget(60); }
  // Runs also when an ASSERT ends a test early, and undoes any target a test body sets itself, so
  // later tests start from the value found here.
  ~Tracked() override { json::setSliceTarget(saved_); }

  // The record's encoding from its kept slices, brought up to date.
  static std::string kept(Shop& s) {
    // The refresh must come first: encodeParts is to join slices that are already up to date. With
    // no deadline the refresh has to report that it finished.
    EXPECT_TRUE(json::refreshSlices(json::slicedFields(s), kNoDeadline));
    return json::encodeParts(s).joined();
  }
  // Summed over all the tracked containers of the shop, so a test can change two of them and see
  // both marks in one number.
  static size_t dirty(Shop& s) {
    size_t n = 0;
    for (auto* c : json::slicedFields(s)) n += c->dirtySlices();
    return n;
  }
  // qty equals i, which the cases lean on: erase_if with qty > 10 drops records 11 and up, and
  // sorting by falling qty reverses the list.
  static Rec rec(int i) { return Rec{"mục " + std::to_string(i), double(i), {}}; }
  static Shop filled(int n) {
    Shop s;
    s.title = "Cửa hàng";
    for (int i = 0; i < n; ++i) {
      s.recs[key(i)] = rec(i);
      s.log.make().push_back(rec(i));
      s.prices[key(i)] = i * 1.5;
    }
    return s;
  }
  // Zero padding makes string order the same as number order, and the step of 7 leaves gaps for
  // new keys. key(5) is "k00035" and key(6) is "k00042", so "k00036x" lands between them.
  static std::string key(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "k%05d", i * 7);
    return b;
  }

 private:
  size_t saved_;
};

// Each way of changing a container through its std::map / std::vector
// interface, after the slices were kept: the next encoding has the change.
TEST_F(Tracked, EveryKindOfChangeReachesTheNextEncoding) {
  struct Case {
    const char* name;
    // Applied twice to the same shop, so it must stay valid on its own result. Erasing nine rows
    // from the front takes the list from 20 to 11 and then to 2.
    std::function<void(Shop&)> change;
  };
  const std::vector<Case> cases = {
      {"operator[] of a present key", [](Shop& s) { s.recs[key(5)].qty = 99; }},
      {"operator[] of a new key", [](Shop& s) { s.recs["k00036x"].name = "mới"; }},
      {"at", [](Shop& s) { s.recs.at(key(9)).name = "đổi"; }},
      {"find", [](Shop& s) { s.recs.find(key(3))->second.qty -= 1; }},
      {"find, then the next element", [](Shop& s) { std::next(s.recs.find(key(3)))->second.qty -= 2; }},
      {"lower_bound", [](Shop& s) { s.recs.lower_bound("k0001")->second.tags = {"x"}; }},
      {"a whole non-const loop", [](Shop& s) {
         for (auto& [k, r] : s.recs) r.qty += 1;
       }},
      {"a reverse loop", [](Shop& s) { s.recs.rbegin()->second.name = "cuối"; }},
      {"insert", [](Shop& s) { s.recs.insert({"a-first", rec(1)}); }},
      {"emplace", [](Shop& s) { s.recs.emplace("zz-last", rec(2)); }},
      {"try_emplace", [](Shop& s) { s.recs.try_emplace("k00050", rec(3)); }},
      {"insert_or_assign", [](Shop& s) { s.recs.insert_or_assign(key(4), rec(40)); }},
      {"erase by key", [](Shop& s) { s.recs.erase(key(6)); }},
      {"erase by iterator", [](Shop& s) { s.recs.erase(s.recs.lower_bound(key(7))); }},
      {"erase a range", [](Shop& s) { s.recs.erase(s.recs.lower_bound(key(2)), s.recs.lower_bound(key(12))); }},
      {"erase_if", [](Shop& s) { erase_if(s.recs, [](const auto& e) { return e.second.qty > 10; }); }},
      {"edit after a const find", [](Shop& s) {
         // A const find marks nothing, so edit() is the step that has to mark the record before
         // handing out a reference that can be written through.
         auto it = std::as_const(s.recs).find(key(11));
         s.recs.edit(it).qty = 1234;
       }},
      {"clear", [](Shop& s) { s.recs.clear(); }},
      {"assignment", [](Shop& s) { s.recs = {{"only", rec(1)}}; }},
      {"the underlying map", [](Shop& s) {
         // Writes through this plain reference use std::map's own methods, so the map must allow
         // for changes at the moment it hands the reference out.
         std::map<std::string, Rec>& m = s.recs;
         m.begin()->second.name = "qua map";
       }},
      {"a double map", [](Shop& s) { s.prices[key(8)] = 0.125; }},
      {"push_back", [](Shop& s) { s.log.make().push_back(rec(100)); }},
      {"emplace_back", [](Shop& s) { s.log.make().emplace_back().name = "trống"; }},
      {"list operator[]", [](Shop& s) { s.log.make()[4].qty = 44; }},
      {"list at", [](Shop& s) { s.log.make().at(13).qty = 13.5; }},
      {"front and back", [](Shop& s) {
         s.log.make().front().name = "đầu";
         s.log.make().back().name = "cuối";
       }},
      {"list iterator", [](Shop& s) { (s.log.make().begin() + 7)->name = "bảy"; }},
      {"list loop", [](Shop& s) {
         // Loops over the nullable list itself, without make(), so this way in has to mark rows
         // too.
         for (Rec& r : s.log) r.qty *= 2;
       }},
      {"sort", [](Shop& s) {
         auto& l = s.log.make();
         // filled() puts qty in rising order, so the first sort moves nearly every row; the second
         // finds the list already sorted.
         std::sort(l.begin(), l.end(), [](const Rec& a, const Rec& b) { return a.qty > b.qty; });
       }},
      {"insert in the middle", [](Shop& s) {
         auto& l = s.log.make();
         l.insert(l.begin() + 5, rec(500));
       }},
      {"erase the front", [](Shop& s) {
         auto& l = s.log.make();
         l.erase(l.begin(), l.begin() + 9);
       }},
      {"erase in the middle", [](Shop& s) {
         auto& l = s.log.make();
         l.erase(l.begin() + 3);
       }},
      {"pop_back", [](Shop& s) { s.log.make().pop_back(); }},
      {"resize down and up", [](Shop& s) {
         // Cuts into rows whose slices were kept, then grows again with copies of rec(6), so old
         // bytes for positions 4 and 5 must not come back.
         s.log.make().resize(4);
         s.log.make().resize(6, rec(6));
       }},
      {"null list", [](Shop& s) { s.log.setNull(); }},
      {"list erase_if", [](Shop& s) { erase_if(s.log.make(), [](const Rec& r) { return r.qty < 3; }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shop s = filled(20);
    // This first encoding is what fills the slices. Without it the change would meet nothing kept,
    // and stale bytes could not show up.
    ASSERT_EQ(kept(s), json::encode(s));
    c.change(s);
    EXPECT_EQ(kept(s), json::encode(s));
    // And again, from what this encoding kept.
    c.change(s);
    EXPECT_EQ(kept(s), json::encode(s));
  }
}

TEST_F(Tracked, ConstAccessMarksNothing) {
  Shop s = filled(30);
  // Clears the marks left by filling the shop, so that a count of zero below speaks for the reads
  // alone.
  kept(s);
  // Reading through a const reference picks the const overloads; the same calls on s would mark
  // what they reach.
  const Shop& r = s;
  double sum = 0;
  for (const auto& [k, rec] : r.recs) sum += rec.qty;
  for (const Rec& rec : r.log) sum += rec.qty;
  sum += r.recs.find(key(3))->second.qty + r.recs.at(key(4)).qty + r.log.get()[2].qty + r.prices.at(key(1));
  sum += r.recs.lower_bound("k")->second.qty + r.recs.count(key(5)) + r.recs.rbegin()->second.qty;
  const std::map<std::string, Rec>& base = r.recs;
  sum += base.size();
  EXPECT_GT(sum, 0);
  EXPECT_EQ(dirty(s), 0u);
  // One change marks one slice.
  s.recs[key(3)].qty = 7;
  // The record's slice is still marked when the list is changed next, so the following count is 2:
  // one slice in each container.
  EXPECT_EQ(dirty(s), 1u);
  s.log.make().push_back(rec(1));
  EXPECT_EQ(dirty(s), 2u);
}

// The keys changed since a moment, one by one: each mark is found once it
// is later than the moment; erased keys too; and once more keys were
// marked than are kept, the map says it can no longer tell them.
TEST_F(Tracked, ChangedKeysSinceAMoment) {
  Shop s = filled(30);
  // Keys are sorted and made unique because one key may be marked several times, as key(3) is
  // below, and the test relies on no order of reporting. A false result becomes a text that no
  // real key equals.
  auto since = [&](uint64_t c) {
    std::vector<std::string> keys;
    const bool told = s.recs.changedKeysSince(c, [&](const std::string& k) { keys.push_back(k); });
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return told ? keys : std::vector<std::string>{"(cannot tell)"};
  };
  kept(s);
  const uint64_t start = s.recs.clock();
  EXPECT_EQ(since(start), std::vector<std::string>{});
  s.recs[key(3)].qty = 1;
  s.recs.find(key(5))->second.qty = 2;
  const uint64_t middle = s.recs.clock();
  s.recs[key(3)].qty = 3;
  s.recs.erase(key(7));
  s.recs["neu"] = rec(99);
  EXPECT_EQ(since(start), (std::vector<std::string>{key(3), key(5), key(7), "neu"}));
  // key(5) was marked before middle was read, so it drops out, while key(3) stays because it was
  // marked again afterwards.
  EXPECT_EQ(since(middle), (std::vector<std::string>{key(3), key(7), "neu"}));
  EXPECT_EQ(since(s.recs.clock()), std::vector<std::string>{});
  // A walk that marks every record, many times over.
  const uint64_t beforeWalks = s.recs.clock();
  // The map holds 30 records here, one erased and one added, so the walks make 6000 marks.
  for (int round = 0; round < 200; ++round)
    for (auto& [k, r] : s.recs) r.qty += 1;
  EXPECT_EQ(since(start), std::vector<std::string>{"(cannot tell)"});
  EXPECT_EQ(since(beforeWalks), std::vector<std::string>{"(cannot tell)"});
  // Losing the older marks must not spoil later questions: from a moment after the walks, the
  // single new mark can be told again.
  const uint64_t late = s.recs.clock();
  s.recs[key(1)].qty = 5;
  EXPECT_EQ(since(late), std::vector<std::string>{key(1)});
}

// A list joined in chunks gives the rows' bytes as they are, after rows in
// any chunk were made again, and after a new order.
TEST_F(Tracked, JoinedRowsFollowTheirSlots) {
  // The list is given the addresses of these slots, so the vector must not grow or move once
  // reset() has been called.
  std::vector<json::SliceBytes> slots;
  for (int i = 0; i < 150; ++i) slots.push_back(std::make_shared<const std::string>(std::to_string(i)));
  auto whole = [&](const std::vector<size_t>& order) {
    std::string out = "[";
    for (size_t i : order) out += (out.size() > 1 ? "," : "") + *slots[i];
    return out + "]";
  };
  std::vector<size_t> order(slots.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto pointers = [&] {
    std::vector<const json::SliceBytes*> p;
    for (size_t i : order) p.push_back(&slots[i]);
    return p;
  };
  json::JoinedRows list;
  EXPECT_EQ(list.list().joined(), "[]");
  list.reset(pointers());
  EXPECT_EQ(list.list().joined(), whole(order));
  // 150 rows in fewer than ten views shows that rows are joined together and not handed out one
  // view each.
  EXPECT_LT(list.list().views.size(), 10u);
  for (size_t i : {0u, 63u, 64u, 149u}) {
    // The slot keeps its address but now points to another string, so the list has to be told
    // through changed() before it is joined again.
    slots[i] = std::make_shared<const std::string>("x" + std::to_string(i));
    list.changed(&slots[i]);
  }
  EXPECT_EQ(list.list().joined(), whole(order));
  std::reverse(order.begin(), order.end());
  list.reset(pointers());
  EXPECT_EQ(list.list().joined(), whole(order));
  // A slot that was never passed to reset() must be ignored, leaving the joined bytes as they
  // were.
  json::SliceBytes stranger = std::make_shared<const std::string>("?");
  list.changed(&stranger);
  EXPECT_EQ(list.list().joined(), whole(order));
}

// Random changes of every kind, with the slices kept between encodings:
// slices split, emptied, joined and shifted, and the bytes stay a whole
// encoding's.
TEST_F(Tracked, RandomChangesKeepTheBytesOfAWholeEncoding) {
  std::mt19937_64 g(20240613);
  // Gives 0 to n - 1, and 0 when n is 0, which avoids a remainder by zero. Callers still check for
  // an empty container before using the result as a position.
  auto pick = [&](size_t n) { return size_t(g() % std::max<size_t>(n, 1)); };
  for (size_t target : {1u, 60u, 400u}) {
    json::setSliceTarget(target);
    Shop s = filled(50);
    for (int round = 0; round < 200; ++round) {
      // May be 0, in which case the round checks that a refresh with nothing new keeps the bytes
      // right.
      const int changes = int(pick(12));
      for (int k = 0; k < changes; ++k) {
        // Called before every change, so a list set to null below is encoded as null only if no
        // other change follows it.
        auto& l = s.log.make();
        switch (pick(12)) {
          case 0:
            s.recs["r" + std::to_string(g() % 5000)] = rec(int(pick(1000)));
            break;
          case 1:
            if (!s.recs.empty()) s.recs.erase(std::next(s.recs.begin(), ptrdiff_t(pick(s.recs.size()))));
            break;
          case 2:
            if (!s.recs.empty()) std::next(s.recs.begin(), ptrdiff_t(pick(s.recs.size())))->second.qty = double(g() % 97);
            break;
          case 3: {
            // Keys from filled() start with "k" and sort before "r", so this range erase touches
            // only records added by case 0. The range holds at most five and may be empty.
            auto a = s.recs.lower_bound("r" + std::to_string(g() % 5000));
            auto b = a;
            for (size_t n = pick(6); n > 0 && b != s.recs.end(); --n) ++b;
            s.recs.erase(a, b);
            break;
          }
          case 4:
            l.push_back(rec(int(pick(1000))));
            break;
          case 5:
            // Removes between 1 and 9 rows, and never more than the list has: with 4 rows, pick
            // gives 0 to 3 and the count is 1 to 4.
            if (!l.empty()) l.erase(l.begin(), l.begin() + ptrdiff_t(pick(std::min<size_t>(l.size(), 9)) + 1));
            break;
          case 6:
            l.insert(l.begin() + ptrdiff_t(pick(l.size() + 1)), size_t(pick(4) + 1), rec(7));
            break;
          case 7:
            if (!l.empty()) l[pick(l.size())].name = "đổi " + std::to_string(g() % 100);
            break;
          case 8:
            if (!l.empty()) l.erase(l.begin() + ptrdiff_t(pick(l.size())));
            break;
          case 9:
            s.prices["p" + std::to_string(g() % 300)] = double(g() % 1000) / 8;
            break;
          case 10:
            if (pick(20) == 0) s.recs.clear();
            if (pick(30) == 0) s.log.setNull();
            break;
          default:
            // The non-const loop reaches every price but alters about one in ten, so entries that
            // were reached yet not changed must still encode correctly.
            for (auto& [key, r] : s.prices)
              if (pick(10) == 0) r += 1;
            break;
        }
      }
      ASSERT_EQ(kept(s), json::encode(s)) << "slice size " << target << ", round " << round;
    }
  }
}

TEST_F(Tracked, ARefreshCutShortLeavesTheRestForTheNext) {
  Shop s = filled(200);
  // A deadline already passed: nothing is encoded, nothing is lost.
  EXPECT_FALSE(json::refreshSlices(json::slicedFields(s), std::chrono::steady_clock::now()));
  EXPECT_GT(dirty(s), 0u);
  EXPECT_EQ(kept(s), json::encode(s));
  // Changes 67 records spread over the whole map, so that many separate slices are marked and not
  // one run of neighbours.
  for (int i = 0; i < 200; i += 3) s.recs[key(i)].qty = -i;
  const size_t marked = dirty(s);
  EXPECT_GT(marked, 10u);
  EXPECT_FALSE(json::refreshSlices(json::slicedFields(s), std::chrono::steady_clock::now()));
  // An equal count shows that the late refresh neither encoded a slice nor dropped a mark.
  EXPECT_EQ(dirty(s), marked);
  EXPECT_EQ(kept(s), json::encode(s));
}

TEST_F(Tracked, AValueThatCannotBeWrittenFailsAndIsTriedAgain) {
  Shop s = filled(40);
  kept(s);
  // JSON has no form for infinity, so the refresh must throw, not return false as it does for a
  // passed deadline.
  s.recs[key(10)].qty = std::numeric_limits<double>::infinity();
  EXPECT_THROW(json::refreshSlices(json::slicedFields(s), kNoDeadline), json::EncodeError);
  s.recs[key(10)].qty = 3;
  // After the value is mended, an ordinary refresh must succeed, with nothing from the failed one
  // left in the bytes.
  EXPECT_EQ(kept(s), json::encode(s));
}

}  // namespace
}  // namespace vorda
