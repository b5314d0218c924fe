// The journal in one process, where the order of requests can be set by
// hand: an entry that cannot be encoded is never followed on disk by the
// entries after it, so none of those is acknowledged, and the journal works
// again once saves have written a file without the gap.
#include "store/journal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/change.h"
#include "store/db.h"
#include "store/persist.h"
#include "support/files.h"

namespace vorda {
namespace {

// The number of the last snapshot named in a journal, and of its entries,
// in file order.
struct Layout {
  unsigned long long next = 0;
  std::vector<unsigned long long> entries;
};
Layout layoutOf(const std::string& text) {
  Layout out;
  EXPECT_EQ(text.substr(0, text.find('\n')), "vorda-journal 2") << text;
  size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    char kind = 0;
    unsigned long long seq = 0, len = 0;
    if (std::sscanf(text.c_str() + at, "%c %llu %llu", &kind, &seq, &len) != 3 || (kind != 'J' && kind != 'S')) {
      ADD_FAILURE() << "not a frame at byte " << at;
      break;
    }
    if (kind == 'J') {
      out.entries.push_back(seq);
    } else {
      out.next = seq;
      out.entries.clear();
    }
    at = text.find('\n', at) + 1 + len + 1;
  }
  return out;
}

class JournalInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDir(tmp_.path());
    gStore.reset();
    loadDB();
    startJournal();
  }
  std::string journalText() const { return files::readFile(tmp_.path() + "/db.journal"); }

  // A product changed by a request: its hold's end takes the entry, which
  // the request's Change waits for.
  static std::unique_ptr<Change> setPrice(const std::string& id, double price) {
    auto change = std::make_unique<Change>(Change::Mode::Write, true);
    Product p;
    p.id = id;
    p.code = id;
    p.name = "Sản phẩm " + id;
    p.price = price;
    db().products.insert_or_assign(id, p);
    change->keep();
    change->unlock();
    return change;
  }

  files::TempDir tmp_;
};

TEST_F(JournalInProcess, EntryThatCannotBeEncodedIsFollowedByNoAcknowledgedEntry) {
  std::unique_ptr<Change> bad = setPrice("nan", std::nan(""));
  // Another request's entry, after it; that request waits for it only once
  // a save has run.
  std::promise<void> taken, saved;
  std::promise<bool> answered;
  std::thread other([&] {
    std::unique_ptr<Change> later = setPrice("sau", 1000);
    taken.set_value();
    saved.get_future().wait();
    answered.set_value(later->durable().ok());
  });
  taken.get_future().wait();
  EXPECT_FALSE(bad->durable().ok()) << "the entry that cannot be encoded was acknowledged";
  // The save fails on the same value; once it is mended a save lands.
  EXPECT_FALSE(flushStore().ok());
  EXPECT_FALSE(setPrice("nan", 2000)->durable().ok()) << "a change accepted while the journal is broken";
  ASSERT_TRUE(flushStore().ok());
  saved.set_value();
  EXPECT_FALSE(answered.get_future().get()) << "an entry after the gap acknowledged";
  other.join();
  // The file that save put in place holds nothing after the gap.
  const Layout gap = layoutOf(journalText());
  EXPECT_TRUE(gap.entries.empty()) << gap.entries.front();

  // The next save writes a file without it: entries are acknowledged again,
  // numbered on from what db.json holds.
  ASSERT_TRUE(flushStore().ok());
  EXPECT_TRUE(setPrice("moi", 3000)->durable().ok());
  const Layout after = layoutOf(journalText());
  ASSERT_EQ(after.entries.size(), 1u) << journalText();
  EXPECT_EQ(after.entries[0], after.next + 1);
}

}  // namespace
}  // namespace vorda
