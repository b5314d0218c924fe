// The journal in one process, where the order of requests can be set by
// hand: an entry that cannot be encoded is never followed on disk by the
// entries after it, so none of those is acknowledged, and the journal works
// again once saves have written a file without the gap.
#include "store/journal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "store/persist.h"
#include "support/files.h"

namespace vorda {
namespace {

// The numbers of the snapshot named second in a journal's header and of
// its entries, in file order.
struct Layout {
  unsigned long long next = 0;
  std::vector<unsigned long long> entries;
};
Layout layoutOf(const std::string& text) {
  Layout out;
  char ida[128] = {}, idb[128] = {};
  unsigned long long now = 0;
  EXPECT_EQ(std::sscanf(text.c_str(), "vorda-journal 2 %llu %127s %llu %127s", &now, ida, &out.next, idb), 4) << text;
  size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    unsigned long long seq = 0, len = 0;
    if (std::sscanf(text.c_str() + at, "J %llu %llu", &seq, &len) != 2) {
      ADD_FAILURE() << "not an entry at byte " << at;
      break;
    }
    out.entries.push_back(seq);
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

  // A product changed under the lock, as a request changes the store: the
  // entry is taken, and this thread waits for it with journalAwait.
  static void setPrice(const std::string& id, double price) {
    std::lock_guard<StoreLock> g(gLock);
    Product p;
    p.id = id;
    p.code = id;
    p.name = "Sản phẩm " + id;
    p.price = price;
    db().products.insert_or_assign(id, p);
    markDirty();
  }

  files::TempDir tmp_;
};

TEST_F(JournalInProcess, EntryThatCannotBeEncodedIsFollowedByNoAcknowledgedEntry) {
  setPrice("nan", std::nan(""));
  // Another request's entry, after it; that request waits for it only once
  // a save has run.
  std::promise<void> taken, saved;
  std::promise<bool> answered;
  std::thread other([&] {
    setPrice("sau", 1000);
    taken.set_value();
    saved.get_future().wait();
    answered.set_value(journalAwait().ok());
  });
  taken.get_future().wait();
  EXPECT_FALSE(journalAwait().ok()) << "the entry that cannot be encoded was acknowledged";
  // The save fails on the same value; once it is mended a save lands.
  EXPECT_FALSE(flushStore().ok());
  setPrice("nan", 2000);
  EXPECT_FALSE(journalAwait().ok()) << "a change accepted while the journal is broken";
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
  setPrice("moi", 3000);
  EXPECT_TRUE(journalAwait().ok());
  const Layout after = layoutOf(journalText());
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_EQ(after.entries[0], after.next + 1);
}

}  // namespace
}  // namespace vorda
