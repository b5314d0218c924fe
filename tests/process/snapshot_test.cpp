// When db.json is written, through the real binary: not after every sale
// (each is in db.journal before its reply), but once the journal passes its
// bound, once the shop has been quiet a while, and at a clean stop, which
// leaves a db.json that holds everything on its own.
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "proc_util.h"
#include "store/db.h"

namespace vorda::proc {
namespace {

class SnapshotTest : public ProcessTest {
 protected:
  // The sales of ids a db.json text holds.
  static size_t heldBy(const std::string& dbText, const std::vector<Sale>& sales) {
    DB stored;
    json::decode(dbText, stored);
    size_t n = 0;
    for (const Sale& s : sales) n += stored.invoices.count(s.id);
    return n;
  }
  // The sales in the db.json in place (a whole file: it is renamed in).
  size_t inDbJson(const std::vector<Sale>& sales) const { return heldBy(readFile(db()), sales); }
  uint64_t journalSize() const { return std::filesystem::file_size(data_ + "/db.journal"); }
};

// A till sells one sale after another with a journal bound of 64 KB and no
// quiet moment: db.json takes the sales in batches of the bound's worth,
// not one by one, and the journal starts again small after each.
TEST_F(SnapshotTest, DbJsonIsWrittenWhenTheJournalPassesItsBound) {
  constexpr uint64_t kBound = 64 << 10;
  env_ = {"VORDA_JOURNAL_BOUND=" + std::to_string(kBound)};
  writeShop(data_, 200);
  auto s = startServing();
  const std::string token = adminToken(s.port);
  std::vector<Sale> sold;
  uint64_t largestJournal = 0;
  // Sold until db.json holds some of them: the first snapshot.
  const bool snapshot = waitUntil(
      [&] {
        std::optional<Sale> sale = sellOne(s.port, token);
        if (!sale) return false;
        sold.push_back(*sale);
        largestJournal = std::max(largestJournal, journalSize());
        return inDbJson(sold) > 0;
      },
      kStartLimit * 4);
  ASSERT_TRUE(snapshot) << sold.size() << " sales, none in db.json\n" << s.proc->describe();
  // The journal had reached its bound before db.json was written: every
  // sale of that snapshot was in it.
  EXPECT_GE(largestJournal, kBound);
  const size_t first = inDbJson(sold);
  EXPECT_GE(first, 5u) << "db.json was written after " << first << " sales: the journal's bound did not space it";
  // Written anew after the snapshot, the journal holds only what followed.
  EXPECT_TRUE(waitUntil([&] { return journalSize() < kBound; }, kStartLimit)) << journalSize();
}

// Sales, then nothing: once the shop has been quiet a while, db.json holds
// every sale and the journal none.
TEST_F(SnapshotTest, AQuietShopGetsASnapshotOfEverything) {
  env_ = {"VORDA_SNAPSHOT_QUIET_MS=300"};
  writeShop(data_, 200);
  auto s = startServing();
  const std::string token = adminToken(s.port);
  std::vector<Sale> sold;
  for (int i = 0; i < 8; ++i) {
    std::optional<Sale> sale = sellOne(s.port, token);
    ASSERT_TRUE(sale);
    sold.push_back(*sale);
  }
  EXPECT_TRUE(waitUntil([&] { return inDbJson(sold) == sold.size(); }, kStartLimit)) << inDbJson(sold);
  // The journal is written anew once its snapshot has landed.
  EXPECT_TRUE(waitUntil([&] { return readFile(data_ + "/db.journal").find("\nJ ") == std::string::npos; },
                        kStartLimit))
      << readFile(data_ + "/db.journal").size() << " bytes left in the journal";
}

// A clean stop (the console's stop request) writes db.json: it alone holds
// every acknowledged sale, and the journal beside it nothing more to
// replay, so the folder copied without db.journal still has them all.
TEST_F(SnapshotTest, ACleanStopLeavesADbJsonThatHoldsEverything) {
  writeShop(data_, 200);
  auto s = startServing();
  const std::string token = adminToken(s.port);
  std::vector<Sale> sold;
  for (int i = 0; i < 12; ++i) {
    std::optional<Sale> sale = sellOne(s.port, token);
    ASSERT_TRUE(sale);
    sold.push_back(*sale);
  }
  // Spaced by the journal, db.json does not hold them yet.
  ASSERT_LT(inDbJson(sold), sold.size());
  s.proc->signal(SIGTERM);
  std::optional<int> status = s.proc->waitExit();
  ASSERT_TRUE(status) << s.proc->describe();
  EXPECT_EQ(*status, 0) << s.proc->describe();
  EXPECT_EQ(inDbJson(sold), sold.size());
  EXPECT_EQ(readFile(data_ + "/db.journal").find("\nJ "), std::string::npos);

  std::filesystem::remove(data_ + "/db.journal");
  auto again = startServing();
  httplib::Client c("127.0.0.1", again.port);
  const std::string token2 = adminToken(again.port);
  for (const Sale& x : sold) {
    auto res = c.Get("/api/invoices/" + x.id, {{"X-Token", token2}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << x.code;
  }
}

}  // namespace
}  // namespace vorda::proc

