// When db.json is written, through the real binary: not after every sale
// (each is in db.journal before its reply), but once the journal passes its
// bound, once the shop has been quiet a while, and at a clean stop, which
// leaves a db.json that holds everything on its own.
#include <httplib.h>
#include <signal.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdio>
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
  // n sales one after the other, as many as were acknowledged before the
  // first that was not.
  static std::vector<Sale> sellSome(int port, const std::string& token, int n) {
    std::vector<Sale> sold;
    for (int i = 0; i < n; ++i) {
      std::optional<Sale> sale = sellOne(port, token);
      if (!sale) break;
      sold.push_back(*sale);
    }
    return sold;
  }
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
  const std::vector<Sale> sold = sellSome(s.port, token, 8);
  ASSERT_EQ(sold.size(), 8u);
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
  const std::vector<Sale> sold = sellSome(s.port, token, 12);
  ASSERT_EQ(sold.size(), 12u);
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

namespace vorda::proc {
namespace {

// A shop of five products stocked in two branches, described as shops do,
// a customer, and an audit list at the length where the next row trims it.
void writeFiveProductShop(const std::string& data) {
  ::mkdir(data.c_str(), 0755);
  writeFile(data + "/cauhinh.json", "{\n \"mode\": \"server\",\n \"server\": \"\"\n}");
  DB d;
  d.version = 1;
  const Time now = Time::now();
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "p" + std::to_string(i);
    Product& p = d.products[id];
    p.id = id;
    p.code = "SP00" + std::to_string(i);
    p.barcode = "893460000000" + std::to_string(i);
    p.name = "Sữa tươi có đường 180ml số " + std::to_string(i);
    p.brand = "Nhà máy sữa miền Nam";
    p.type = "normal";
    p.unit = "hộp";
    p.price = 12000;
    p.cost = 9000;
    p.stock = std::map<std::string, double>{{"CN1", 1000}, {"CN2", 500}};
    p.description = std::string(600, 'm');
    p.location = "Kệ A, tầng 2";
    p.active = true;
    p.created = now;
    for (const char* b : {"CN1", "CN2"})
      d.moves.make().push_back(StockMove{now, id, b, 1000, 1000, 9000, "opening", "", ""});
  }
  Customer& k = d.customers["kh"];
  k.id = "kh";
  k.code = "KH001";
  k.name = "Nguyễn Văn An";
  k.phone = "0901234567";
  k.address = "12 Lê Lợi, Quận 1, Thành phố Hồ Chí Minh";
  auto& audit = d.audit.make();
  for (int i = 0; i < 30000; ++i) audit.push_back(AuditEntry{now, "Quản trị", "Đăng nhập", "", ""});
  writeFile(data + "/db.json", json::encode(d), 0600);
}

// Everything a sale touches, as a store text holds it.
std::string touchedBySale(const std::string& dbText) {
  DB d;
  json::decode(dbText, d);
  return json::encode(d.products) + json::encode(d.invoices) + json::encode(d.customers) + json::encode(d.moves) +
         json::encode(d.audit) + json::encode(d.cash) + json::encode(d.seq);
}

// A sale of five lines is journaled in at most 3 KB: its invoice, its
// moves and cash entry, each product's stock figures and not its whole
// record. One sold below its price, whose audit row trims the audit list,
// adds that row and how many old ones went, not the list. The store
// replayed from those entries is the store the server had.
TEST_F(SnapshotTest, AFiveLineSaleIsJournaledInAtMostThreeKilobytes) {
  writeFiveProductShop(data_);
  auto s = startServing();
  const std::string token = adminToken(s.port);
  httplib::Client c("127.0.0.1", s.port);
  c.set_read_timeout(10, 0);
  // The journal's entry of a sale of five lines, the first sold at price.
  auto entryOfSale = [&](double firstPrice) {
    std::string lines;
    for (int i = 1; i <= 5; ++i)
      lines += fmt::format(R"({}{{"productId":"p{}","qty":{},"price":{},"listPrice":12000}})", i > 1 ? "," : "", i, i,
                           i == 1 ? firstPrice : 12000);
    auto res = c.Post("/api/invoices", {{"X-Token", token}},
                      R"({"customerId":"kh","lines":[)" + lines + R"(],"payCash":180000})", "application/json");
    if (!res || res->status != 200) return std::string("no sale: ") + (res ? res->body : "no reply");
    Invoice inv;
    json::decode(res->body, inv);
    const std::string text = readFile(data_ + "/db.journal");
    for (size_t at = text.find("\nJ "); at != std::string::npos; at = text.find("\nJ ", at + 1)) {
      const size_t head = text.find('\n', at + 1);
      unsigned long long seq = 0, len = 0;
      if (std::sscanf(text.c_str() + at + 1, "J %llu %llu", &seq, &len) != 2) break;
      std::string payload = text.substr(head + 1, len);
      if (payload.find("\"" + inv.code + "\"") != std::string::npos) return payload;
    }
    return "no entry holds " + inv.code;
  };
  const std::string atPrice = entryOfSale(12000);
  ASSERT_EQ(atPrice.rfind("{", 0), 0u) << atPrice;
  EXPECT_LE(atPrice.size(), 3072u) << atPrice;
  // One line below its price: an audit row, which trims the audit list of
  // 30,000 rows to 25,000. The entry says how many went, with the new row.
  const std::string trimmed = entryOfSale(11000);
  ASSERT_EQ(trimmed.rfind("{", 0), 0u) << trimmed;
  EXPECT_NE(trimmed.find("\"drop\":5001"), std::string::npos) << trimmed;
  EXPECT_LE(trimmed.size(), atPrice.size() + 512) << trimmed;

  // The kill's folder, replayed, against the same server stopped cleanly.
  std::filesystem::copy(data_, root_ + "/killed", std::filesystem::copy_options::recursive);
  s.proc->signal(SIGTERM);
  ASSERT_TRUE(s.proc->waitExit()) << s.proc->describe();
  const std::string stopped = touchedBySale(readFile(db()));
  std::filesystem::remove_all(data_);
  std::filesystem::rename(root_ + "/killed", data_);
  auto again = startServing();
  again.proc->signal(SIGTERM);
  ASSERT_TRUE(again.proc->waitExit()) << again.proc->describe();
  EXPECT_EQ(touchedBySale(readFile(db())), stopped);
}

}  // namespace
}  // namespace vorda::proc
