#include "store/persist.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "store/access.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "support/files.h"
#include "support/smalldisk.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

using files::readFile;
using files::writeFile;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return unsigned(st.st_mode & 0777);
}

// A fresh data folder per test and no store until the test loads one.
class StoreFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDir(dir_);
    gStore.reset();
  }
  void TearDown() override { gStore.reset(); }
  std::string dbFile() const { return dir_ + "/db.json"; }
  std::string backups() const { return dir_ + "/backups"; }

  files::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

using Persist = StoreFolder;

// An encoding for a save, made as the saver makes it: under the lock.
Result<SaveJob> lockedEncode() {
  std::lock_guard<StoreLock> g(gLock);
  return encodeForSave();
}
using Backup = StoreFolder;

DB decodeStore(const std::string& text) {
  DB d;
  json::decode(text, d);
  return d;
}

// Gives every declared field of a record a value that differs from its
// default, so that a field lost on the way through the file shows up.
struct Filler {
  int k = 0;
  // Recent enough that no session is pruned, in an offset that is not the
  // machine's.
  int64_t base = Time::now().unix() - 86400;

  void fill(std::string& s) { s = fmt::format("v{} <Đồ & ü>", ++k); }
  void fill(bool& b) { b = true; }
  void fill(double& d) { d = ++k + 0.25; }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  void fill(I& v) {
    v = I(++k);
  }
  void fill(Time& t) {
    ++k;
    t = Time::fromUnix(base - k, 120000000 + k, 5 * 3600 + 1800);
  }
  template <class T>
  void fill(std::vector<T>& v) {
    v.resize(2);
    for (auto& x : v) fill(x);
  }
  template <class T>
  void fill(std::map<std::string, T>& m) {
    fill(m[fmt::format("k{}", ++k)]);
  }
  template <class T>
  void fill(TrackedMap<T>& m) {
    fill(m.whole());
  }
  template <class T>
  void fill(TrackedList<T>& l) {
    fill(l.whole());
  }
  template <class C>
  void fill(Nullable<C>& n) {
    fill(n.make());
  }
  template <class T>
  void fill(std::optional<T>& o) {
    fill(o.emplace());
  }
  template <json::Record T>
  void fill(T& v) {
    json::eachField<T>([&](const auto& f) { fill(v.*(f.member)); });
  }
};

TEST_F(Persist, MissingFileCreatesAFreshDbJson) {
  uint64_t writes = TEST_savesWritten();
  ::testing::internal::CaptureStderr();
  loadDB();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Tạo dữ liệu mới"), std::string::npos) << log;

  ASSERT_TRUE(storeLoaded());
  std::string text = readFile(dbFile());
  EXPECT_EQ(text, json::encode(db()));
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(modeOf(dbFile()), 0600u);
  EXPECT_FALSE(fs::exists(dbFile() + ".tmp"));
  EXPECT_EQ(TEST_savesWritten(), writes + 1);

  DB back = decodeStore(text);
  EXPECT_EQ(back.version, 1);
  EXPECT_EQ(back.settings.shopName, "CỬA HÀNG VORDA");
  EXPECT_EQ(back.branches.count("CN1"), 1u);
  EXPECT_EQ(back.users.size(), 1u);
  EXPECT_TRUE(back.sessions.isNull());
}

TEST_F(Persist, LoadKeepsEveryFieldOfARichStore) {
  DB rich;
  Filler f;
  f.fill(rich);
  // Larger than one read of the file.
  rich.settings.receiptFooter = std::string(300000, 'x');
  std::string text = json::encode(rich);
  // The filler reached every field: nothing is absent, empty, false or 0.
  for (const char* empty : {"null", "{}", "[]", "\"\"", ":false", ":0,", ":0}"})
    EXPECT_EQ(text.find(empty), std::string::npos) << empty;
  writeFile(dbFile(), text);

  uint64_t writes = TEST_savesWritten();
  loadDB();
  EXPECT_EQ(json::encode(db()), text);
  EXPECT_EQ(db().sessions.size(), 1u);
  // A load writes nothing back.
  EXPECT_EQ(readFile(dbFile()), text);
  EXPECT_EQ(TEST_savesWritten(), writes);
}

// Makes the lists and maps of a store at one depth of nesting null (or
// empty); those less deep keep their elements, so that the deeper ones are
// reached. A list or map in a record that could not hold null is reported
// with its key. The store's own maps of records are made by every load and
// are not touched.
struct Hollow {
  bool toNull = true;
  int depth = 0;          // the nesting depth made null or empty
  bool reached = false;   // whether any list or map lay at that depth
  int at = 0;             // the depth being walked
  std::vector<std::string_view> path;

  void store(DB& d) {
    json::eachField<DB>([&](const auto& f) {
      auto& m = d.*(f.member);
      using M = std::remove_cvref_t<decltype(m)>;
      path.assign({f.key});
      if constexpr (requires { requires json::Record<typename M::mapped_type>; }) {
        for (auto& [k, v] : m) walk(v);
      } else if constexpr (!requires { typename M::mapped_type; }) {
        walk(m);
      }
    });
  }

  template <class T>
  void walk(T&) {}
  template <class T>
  void walk(std::vector<T>&) {
    plain();
  }
  template <class T>
  void walk(std::map<std::string, T>&) {
    plain();
  }
  void plain() {
    std::string where;
    for (auto k : path) where += std::string(where.empty() ? "" : ".") + std::string(k);
    ADD_FAILURE() << where << ": a plain list or map, which cannot keep null";
  }
  template <class T>
  void walk(std::optional<T>& o) {
    if (o) walk(*o);
  }
  template <class C>
  void walk(Nullable<C>& n) {
    if (at == depth) {
      reached = true;
      if (toNull)
        n.setNull();
      else
        n.make().clear();
      return;
    }
    ++at;
    for (auto& x : n.make()) {
      if constexpr (requires { x.second; })
        walk(x.second);
      else
        walk(x);
    }
    --at;
  }
  template <json::Record T>
  void walk(T& v) {
    json::eachField<T>([&](const auto& f) {
      path.push_back(f.key);
      walk(v.*(f.member));
      path.pop_back();
    });
  }
};

// A store file holding null in every list and map that can be null, and one
// holding them empty, at each depth of nesting: a load and a save give back
// the same bytes. Lists left out when empty are left out either way.
TEST_F(Persist, NullAndEmptyListsAndMapsComeBackAsTheyWere) {
  DB rich;
  Filler f;
  f.fill(rich);
  std::string nulls;
  for (bool toNull : {true, false}) {
    for (int depth = 0;; ++depth) {
      SCOPED_TRACE(fmt::format("{} at depth {}", toNull ? "null" : "empty", depth));
      DB d = rich;
      Hollow h;
      h.toNull = toNull;
      h.depth = depth;
      h.store(d);
      if (!h.reached) break;
      // A load gives every product a stock map.
      for (auto& [id, p] : d.products) p.stock.make();
      const std::string text = json::encode(d);
      if (toNull) nulls += text;
      writeFile(dbFile(), text);
      loadDB();
      EXPECT_EQ(json::encode(db()), text);
      EXPECT_TRUE(flushStore().ok());
      EXPECT_EQ(readFile(dbFile()), text);
    }
  }
  for (const char* key : {"tiers", "lines", "productIds", "categoryIds", "customerGroupIds", "notes", "parts",
                          "purchases", "chi", "pay", "thu", "serials", "units", "perms", "moves", "sessions"})
    EXPECT_NE(nulls.find(fmt::format("\"{}\":null", key)), std::string::npos) << key;
}

TEST_F(Persist, OlderDocumentsLoadAndAreCompleted) {
  const std::string text =
      R"({"Version":1,"SETTINGS":{"ShopName":"Tạp hoá Cũ","paperPx":384,"printMode":"lan"},)"
      R"("products":{"p1":{"id":"p1","name":"Muối"}},"oldThing":{"a":[1,{"b":null}]}})";
  writeFile(dbFile(), text);
  loadDB();
  const DB& d = db();
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.settings.shopName, "Tạp hoá Cũ");
  EXPECT_EQ(d.settings.printMode, "lan");
  EXPECT_EQ(d.settings.receiptSize, "");
  EXPECT_EQ(d.settings.publicApiKey.size(), 32u);
  EXPECT_EQ(d.branches.count("CN1"), 1u);
  ASSERT_EQ(d.users.size(), 1u);
  EXPECT_EQ(d.users.begin()->second.username, "admin");
  EXPECT_FALSE(d.products.at("p1").stock.isNull());
  EXPECT_EQ(readFile(dbFile()), text);
}

// Whole numbers below 1e21 are written in full, and a file made by another
// writer may hold integers beyond 64 bits and escaped lone surrogates: each
// loads.
TEST_F(Persist, EveryNumberAndEscapeOfTheFileLoads) {
  DB big;
  big.products["p1"].id = "p1";
  big.products["p1"].price = 1e20;
  const std::string written = json::encode(big);
  ASSERT_NE(written.find(R"("price":100000000000000000000,)"), std::string::npos);
  writeFile(dbFile(), written);
  loadDB();
  EXPECT_EQ(db().products.at("p1").price, 1e20);

  gStore.reset();
  writeFile(dbFile(), R"({"products":{"p1":{"id":"p1","name":"\ud800 Muối","price":100000000000000000000,)"
                      R"("cost":-100000000000000000000}},"lastPrices":{"c|p1|\udc00":123456789012345678901234567890}})");
  loadDB();
  const Product& p = db().products.at("p1");
  EXPECT_EQ(p.name, "\xEF\xBF\xBD Muối");
  EXPECT_EQ(p.price, 1e20);
  EXPECT_EQ(p.cost, -1e20);
  EXPECT_EQ(db().lastPrices.at("c|p1|\xEF\xBF\xBD"), 1.2345678901234568e29);
  EXPECT_NO_THROW(json::encode(db()));
}

TEST_F(Persist, PaperWidthZeroInTheFileResetsPrintSettingsAtLoad) {
  DB d;
  d.version = 1;
  ensure(d);
  d.settings.paperPx = 0;
  d.settings.printMode = "windows";
  d.settings.printCopies = 2;
  d.settings.vatService = 7;
  d.settings.debtMsg = "Nợ";
  d.settings.tiers = {{"Một", 0, 1, 1}};
  d.branches.clear();
  writeFile(dbFile(), json::encode(d));

  loadDB();
  const Settings& s = db().settings;
  EXPECT_EQ(s.paperPx, 576);
  EXPECT_EQ(s.printMode, "browser");
  EXPECT_EQ(s.printCopies, 1);
  EXPECT_EQ(s.vatService, 5);
  EXPECT_EQ(s.debtMsg, kDebtMsgTemplate);
  ASSERT_EQ(s.tiers.size(), 1u);
  EXPECT_EQ(s.tiers.get()[0].name, "Một");
  EXPECT_EQ(db().branches.count("CN1"), 1u);
}

TEST_F(Persist, LoadPrunesSessionsUnusedForMoreThanSixtyDays) {
  DB d;
  d.version = 1;
  ensure(d);
  Time now = Time::now();
  auto& sessions = d.sessions.make();
  sessions["old"] = {"u1", now.addSeconds(-61 * 86400.0)};
  sessions["just over"] = {"u1", now.addSeconds(-60 * 86400.0 - 600)};
  sessions["young"] = {"u1", now.addSeconds(-59 * 86400.0)};
  sessions["edge"] = {"u1", now.addSeconds(-60 * 86400.0 + 600)};
  sessions["fresh"] = {"u1", now};
  // Written in another offset: the instant counts, not the wall clock.
  sessions["far"] = {"u1", Time::fromUnix(now.unix() - 61 * 86400, 0, -10 * 3600)};
  writeFile(dbFile(), json::encode(d));

  loadDB();
  std::set<std::string> kept;
  for (const auto& [key, s] : db().sessions) kept.insert(key);
  EXPECT_EQ(kept, (std::set<std::string>{"edge", "fresh", "young"}));
}

TEST_F(Persist, BadFileStopsTheProcessAndIsKept) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", R"({"version":1,"settings":{"shopName":"A")"},
      {"wrong type", R"({"version":"một"})"},
      {"not an object", "[1,2]"},
      {"two values", R"({"version":1} {"version":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dbFile(), c.bytes);
    EXPECT_EXIT(loadDB(), ::testing::ExitedWithCode(1), "Lỗi đọc dữ liệu db.json: .");
    EXPECT_EQ(readFile(dbFile()), c.bytes);
    EXPECT_FALSE(fs::exists(dbFile() + ".tmp"));
  }

  // A read failure other than a missing file.
  fs::remove(dbFile());
  fs::create_directory(dbFile());
  EXPECT_EXIT(loadDB(), ::testing::ExitedWithCode(1), "Lỗi đọc dữ liệu db.json: .");
  EXPECT_TRUE(fs::is_directory(dbFile()));
}

TEST_F(Persist, StaleTempFileIsIgnoredAndReplaced) {
  DB d;
  d.version = 1;
  ensure(d);
  d.settings.shopName = "Bản trước";
  std::string previous = json::encode(d);
  writeFile(dbFile(), previous);
  // Left by a crash between write and rename: longer than the next save.
  std::string stale = "{\"version\":1,\"settings\":{\"shopName\":\"Bản dở" + std::string(1 << 20, 'x');
  writeFile(dbFile() + ".tmp", stale);
  ::chmod((dbFile() + ".tmp").c_str(), 0644);

  loadDB();
  EXPECT_EQ(db().settings.shopName, "Bản trước");
  EXPECT_EQ(readFile(dbFile() + ".tmp"), stale);

  db().settings.shopName = "Bản mới";
  (void)flushStore();
  EXPECT_FALSE(fs::exists(dbFile() + ".tmp"));
  std::string now = readFile(dbFile());
  EXPECT_EQ(now, json::encode(db()));
  EXPECT_EQ(decodeStore(now).settings.shopName, "Bản mới");
  EXPECT_EQ(modeOf(dbFile()), 0600u);
}

TEST_F(Persist, TempFileAloneIsNotRead) {
  writeFile(dbFile() + ".tmp", R"({"version":7,"settings":{"shopName":"Bản dở"}})");
  loadDB();
  EXPECT_EQ(db().settings.shopName, "CỬA HÀNG VORDA");
  EXPECT_EQ(decodeStore(readFile(dbFile())).version, 1);
}

TEST_F(Persist, FailedSaveLogsAndKeepsThePreviousFile) {
  loadDB();
  std::string previous = readFile(dbFile());
  uint64_t writes = TEST_savesWritten();

  // A number the encoder refuses.
  db().settings.defaultVAT = std::numeric_limits<double>::quiet_NaN();
  ::testing::internal::CaptureStderr();
  (void)flushStore();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(log, std::regex(" save: \\S.*NaN"))) << log;
  EXPECT_EQ(readFile(dbFile()), previous);
  EXPECT_FALSE(fs::exists(dbFile() + ".tmp"));
  EXPECT_EQ(TEST_savesWritten(), writes);
  EXPECT_FALSE(lockedEncode().ok());

  // A temporary file that cannot be opened for writing.
  db().settings.defaultVAT = 10;
  fs::create_directory(dbFile() + ".tmp");
  ::testing::internal::CaptureStderr();
  (void)flushStore();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(log, std::regex(" save: \\S.*db\\.json\\.tmp"))) << log;
  EXPECT_EQ(readFile(dbFile()), previous);
  EXPECT_EQ(TEST_savesWritten(), writes);

  // The store stayed in memory: the next save writes it.
  fs::remove(dbFile() + ".tmp");
  (void)flushStore();
  EXPECT_EQ(decodeStore(readFile(dbFile())).settings.defaultVAT, 10);
  EXPECT_EQ(TEST_savesWritten(), writes + 1);
}

TEST_F(Persist, OlderEncodingArrivingLateIsDropped) {
  loadDB();
  uint64_t writes = TEST_savesWritten();
  db().settings.shopName = "Một";
  auto first = lockedEncode();
  db().settings.shopName = "Hai";
  auto second = lockedEncode();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_LT(first->seq, second->seq);

  (void)writeSave(*second);
  (void)writeSave(*first);
  EXPECT_EQ(readFile(dbFile()), second->parts.joined());
  EXPECT_EQ(TEST_savesWritten(), writes + 1);

  // In order, both land.
  db().settings.shopName = "Ba";
  auto third = lockedEncode();
  db().settings.shopName = "Bốn";
  auto fourth = lockedEncode();
  (void)writeSave(*third);
  EXPECT_EQ(readFile(dbFile()), third->parts.joined());
  (void)writeSave(*fourth);
  EXPECT_EQ(readFile(dbFile()), fourth->parts.joined());
  EXPECT_EQ(TEST_savesWritten(), writes + 3);
}

// A store large enough that a save encodes it on several threads gives the
// bytes of one encoding, also after changes that move the slices' edges and
// when the buffer kept from a larger save is reused for a smaller store.
TEST_F(Persist, LargeStoreSavesTheBytesOfOneEncoding) {
  loadDB();
  DB rich;
  Filler f;
  f.fill(rich);
  DB& d = db();
  d = rich;
  Invoice inv = rich.invoices.begin()->second;
  inv.lines.make().resize(6, inv.lines.get()[0]);
  // A few slices of invoices and of moves.
  for (int i = 0; i < 1500; ++i) {
    inv.id = fmt::format("{:016x}", uint64_t(i) * 0x9E3779B97F4A7C15ull);
    inv.code = fmt::format("HD{:06d}", i);
    d.invoices[inv.id] = inv;
  }
  StockMove m = rich.moves.get()[0];
  for (int i = 0; i < 12000; ++i) {
    m.qty = -i * 0.5;
    d.moves.make().push_back(m);
  }
  auto saveAndCheck = [&](const char* what) {
    SCOPED_TRACE(what);
    (void)flushStore();
    std::string text = readFile(dbFile());
    EXPECT_EQ(text, json::encode(db()));
    EXPECT_EQ(json::encode(decodeStore(text)), text);
  };
  saveAndCheck("first save");
  ASSERT_GT(json::encode(d.invoices).size(), 3u << 20);
  ASSERT_GT(json::encode(d.moves).size(), 3u << 20);

  // Invoices where slices began go, others come between them; a cash entry
  // past the last key and a move at the end.
  int n = 0;
  for (auto it = d.invoices.begin(); it != d.invoices.end(); ++n)
    it = n % 97 == 0 ? d.invoices.erase(it) : std::next(it);
  for (int i = 0; i < 50; ++i) {
    inv.id = fmt::format("{:016x}x", uint64_t(i) * 0x51ED2701ull);
    d.invoices[inv.id] = inv;
  }
  d.cash["zzzz"] = rich.cash.begin()->second;
  d.moves.make().push_back(rich.moves.get()[1]);
  saveAndCheck("after changes");

  // The first save after a load writes into the buffer the file was read
  // into.
  loadDB();
  db().settings.shopName = "Sau khi nạp";
  saveAndCheck("after a load");

  // A NaN deep in the invoices fails the save as it fails one encoding.
  std::string before = readFile(dbFile());
  std::next(db().invoices.begin(), 1000)->second.total = std::numeric_limits<double>::quiet_NaN();
  ::testing::internal::CaptureStderr();
  (void)flushStore();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("save: không ghi được giá trị NaN"), std::string::npos) << log;
  EXPECT_EQ(readFile(dbFile()), before);

  db().invoices.erase(std::next(db().invoices.begin(), 10), db().invoices.end());
  db().moves.make().resize(3);
  saveAndCheck("smaller store");
}

// Waits until db.json holds the HD counter n, or a few seconds have passed.
bool waitForCounter(const std::string& path, int64_t n) {
  for (int i = 0; i < 100; ++i) {
    // Until the first save there is no file.
    std::string text = fs::exists(path) ? readFile(path) : "";
    if (!text.empty()) {
      DB d = decodeStore(text);
      if (d.seq.count("HD") && d.seq.at("HD") == n) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// One saver per process, as in the server, however many tests run here.
void startSaver() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread(saverLoop).detach(); });
}

TEST_F(Persist, BurstOfChangesGivesOneOrTwoSaves) {
  loadDB();
  startSaver();
  uint64_t before = TEST_savesWritten();
  for (int i = 0; i < 10; ++i) {
    {
      // The hold's end tells the saver.
      std::lock_guard<StoreLock> g(gLock);
      nextCode("HD", 6);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(9));
  }
  EXPECT_TRUE(waitForCounter(dbFile(), 10));
  // Whatever was still pending has been saved by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  uint64_t saves = TEST_savesWritten() - before;
  EXPECT_GE(saves, 1u);
  EXPECT_LE(saves, 2u);
  EXPECT_FALSE(TEST_dirtyPending());
}

TEST_F(Persist, OneChangeGivesOneSaveAndThenTheSaverRests) {
  loadDB();
  startSaver();
  uint64_t before = TEST_savesWritten();
  auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard<StoreLock> g(gLock);
    nextCode("HD", 6);
  }
  // The hold's end tells the saver, and never waits for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(waitForCounter(dbFile(), 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(TEST_savesWritten() - before, 1u);
}

// How often text occurs in a captured log.
size_t linesWith(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
  return n;
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// The saver keeps trying a failed save, with the store as it is by then,
// until one lands, and says so in the log once per failure and once when
// it works again.
TEST_F(Persist, FailedSaveIsRetriedUntilItLands) {
  loadDB();
  startSaver();
  TEST_clearDirty();
  const std::string tmp = dbFile() + ".tmp";
  const auto retry = kSaveRetry + std::chrono::milliseconds(200);
  ::testing::internal::CaptureStderr();

  // A folder where the temporary file goes: the file cannot be opened.
  fs::create_directory(tmp);
  {
    std::lock_guard<StoreLock> g(gLock);
    nextCode("HD", 6);
  }
  ASSERT_TRUE(waitFor([] { return saveFailing(); }, std::chrono::seconds(3)));
  EXPECT_NE(saveFailureText().find("lỗi ghi tệp (open " + tmp), std::string::npos) << saveFailureText();
  // Another change: a retry writes the store as it is then.
  {
    std::lock_guard<StoreLock> g(gLock);
    nextCode("HD", 6);
  }
  std::this_thread::sleep_for(2 * retry + std::chrono::milliseconds(300));
  EXPECT_TRUE(saveFailing());

  // Another cause, with no change signalled: db.json is a folder, so the
  // rename fails and the written temporary file is removed again.
  std::string kept = readFile(dbFile());
  fs::rename(dbFile(), dir_ + "/kept.json");
  fs::create_directory(dbFile());
  fs::remove(tmp);
  ASSERT_TRUE(
      waitFor([&] { return saveFailureText().find("(rename " + tmp) != std::string::npos; }, 2 * retry));
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_TRUE(saveFailing());
  EXPECT_EQ(decodeStore(kept).seq.count("HD"), 0u);

  // The cause goes: the next retry lands the newest store.
  fs::remove(dbFile());
  ASSERT_TRUE(waitFor([] { return !saveFailing(); }, 2 * retry));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(saveFailureText(), "");
  EXPECT_EQ(decodeStore(readFile(dbFile())).seq.at("HD"), 2);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(linesWith(log, "save: open " + tmp), 1u) << log;
  EXPECT_EQ(linesWith(log, "save: rename " + tmp), 1u) << log;
  EXPECT_EQ(linesWith(log, "save: đã lưu được dữ liệu trở lại"), 1u) << log;
  EXPECT_EQ(linesWith(log, " save: "), 3u) << log;
}

// A disk too small for the store: the save fails part way through the
// temporary file, which is removed so that it takes no room, and db.json
// stays the previous complete store.
TEST_F(Persist, FullDiskKeepsThePreviousFileAndNoPartOfTheNext) {
  files::SmallDisk disk(256 * 1024);
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no small tmpfs can be mounted here: " << disk.unavailable();
  setDataDir(disk.path());
  const std::string file = disk.path() + "/db.json";
  loadDB();
  const std::string previous = readFile(file);
  auto freeBytes = [&] {
    struct statvfs st {};
    ::statvfs(disk.path().c_str(), &st);
    return uint64_t(st.f_bavail) * st.f_frsize;
  };
  const uint64_t room = freeBytes();

  db().settings.receiptFooter = std::string(512 * 1024, 'x');
  ::testing::internal::CaptureStderr();
  std::string err = flushStore().text();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_NE(log.find(" save: " + err), std::string::npos) << log;
  EXPECT_TRUE(saveFailing());
  EXPECT_NE(saveFailureText().find("ổ đĩa đầy"), std::string::npos) << saveFailureText();
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_EQ(freeBytes(), room);
  EXPECT_EQ(readFile(file), previous);

  db().settings.receiptFooter = "Cảm ơn quý khách";
  EXPECT_TRUE(flushStore().ok());
  EXPECT_FALSE(saveFailing());
  EXPECT_EQ(decodeStore(readFile(file)).settings.receiptFooter, "Cảm ơn quý khách");
}

// Names of the matching backup files, sorted.
std::vector<std::string> backupNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::regex kStamped(R"(db-\d{4}-\d{2}-\d{2}-\d{6}\.json)");

std::string stampOf(const Time& t) {
  Civil c = t.civil();
  return fmt::format("db-{:04d}-{:02d}-{:02d}-{:02d}{:02d}{:02d}.json", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

TEST_F(Backup, DailyFileIsWrittenOncePerDay) {
  ::umask(022);
  loadDB();
  std::string path = doBackup(false);
  EXPECT_EQ(path, backups() + "/db-" + today() + ".json");
  std::string first = readFile(path);
  EXPECT_EQ(first, json::encode(db()));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(backups()), 0755u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  db().settings.shopName = "Đã đổi";
  EXPECT_EQ(doBackup(false), path);
  EXPECT_EQ(readFile(path), first);
}

TEST_F(Backup, PresentDailyFileIsNeitherRewrittenNorPruned) {
  loadDB();
  fs::create_directory(backups());
  for (int i = 1; i <= 61; ++i) writeFile(fmt::format("{}/db-2020-02-01-{:06d}.json", backups(), i), "x");
  std::string daily = backups() + "/db-" + today() + ".json";
  writeFile(daily, "kept as it is");
  auto before = backupNames(backups());

  EXPECT_EQ(doBackup(false), daily);
  EXPECT_EQ(readFile(daily), "kept as it is");
  EXPECT_EQ(backupNames(backups()), before);
}

TEST_F(Backup, StampedNamesCarryTheLocalTime) {
  loadDB();
  Time before = Time::now();
  std::string path = doBackup(true);
  Time after = Time::now();
  std::string name = fs::path(path).filename().string();
  EXPECT_EQ(fs::path(path).parent_path().string(), backups());
  EXPECT_TRUE(std::regex_match(name, kStamped)) << name;
  EXPECT_TRUE(name == stampOf(before) || name == stampOf(after)) << name;
  EXPECT_EQ(readFile(path), json::encode(db()));
  EXPECT_EQ(modeOf(path), 0600u);

  std::string nowName;
  before = Time::now();
  {
    std::lock_guard<StoreLock> g(gLock);
    nowName = backupNowName();
  }
  after = Time::now();
  EXPECT_TRUE(nowName == stampOf(before) || nowName == stampOf(after)) << nowName;
  EXPECT_EQ(readFile(backups() + "/" + nowName), json::encode(db()));
  EXPECT_EQ(modeOf(backups() + "/" + nowName), 0600u);
}

TEST_F(Backup, StampedBackupsInOneSecondShareTheName) {
  loadDB();
  for (int attempt = 0; attempt < 5; ++attempt) {
    db().settings.shopName = "Trước";
    std::string a = doBackup(true);
    db().settings.shopName = "Sau";
    std::string b = doBackup(true);
    if (a != b) continue;  // the second turned over in between
    EXPECT_EQ(decodeStore(readFile(b)).settings.shopName, "Sau");
    return;
  }
  FAIL() << "no two backups within one second";
}

TEST_F(Backup, PruningKeepsTheSixtyGreatestNames) {
  loadDB();
  fs::create_directory(backups());
  // 60 older backups; the two smallest are a stamped backup and the daily
  // file of the same day: "-" sorts before ".", so the stamped one goes.
  std::vector<std::string> old = {"db-2021-05-01-235959.json", "db-2021-05-01.json"};
  for (int i = 0; i < 29; ++i) {
    old.push_back(fmt::format("db-2022-{:02d}-{:02d}.json", i / 28 + 1, i % 28 + 1));
    old.push_back(fmt::format("db-2022-{:02d}-{:02d}-120000.json", i / 28 + 1, i % 28 + 1));
  }
  ASSERT_EQ(old.size(), 60u);
  for (const auto& n : old) writeFile(backups() + "/" + n, "x");
  // Not backups: neither counted nor removed.
  const char* others[] = {"notes.txt", "db-2000-01-01.json.tmp", "other.json", "db-2000-01-01.txt"};
  for (const char* n : others) writeFile(backups() + "/" + n, "x");

  std::string path = doBackup(false);
  std::set<std::string> want(old.begin() + 1, old.end());
  want.insert(fs::path(path).filename().string());
  want.insert(std::begin(others), std::end(others));
  auto names = backupNames(backups());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
  EXPECT_TRUE(fs::exists(backups() + "/db-2021-05-01.json"));

  // A stamped backup prunes too; the daily file of 2021-05-01 is now the
  // smallest name.
  std::string stamped = doBackup(true);
  want.erase("db-2021-05-01.json");
  want.insert(fs::path(stamped).filename().string());
  names = backupNames(backups());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
}

TEST_F(Backup, StartRemovesTheTemporaryFilesOfBackupsKilledMidway) {
  fs::create_directory(backups());
  writeFile(backups() + "/db-2024-03-01-101500.json.tmp", std::string(4096, 'x'));
  writeFile(backups() + "/db-2024-03-01.json", "x");
  writeFile(backups() + "/notes.txt", "x");
  loadDB();
  EXPECT_EQ(backupNames(backups()), (std::vector<std::string>{"db-2024-03-01.json", "notes.txt"}));
}

TEST_F(Backup, BackupNowDoesNotPrune) {
  loadDB();
  fs::create_directory(backups());
  for (int i = 1; i <= 60; ++i) writeFile(fmt::format("{}/db-2022-01-01-{:06d}.json", backups(), i), "x");
  std::string name;
  {
    std::lock_guard<StoreLock> g(gLock);
    name = backupNowName();
  }
  EXPECT_EQ(backupNames(backups()).size(), 61u);
  EXPECT_TRUE(fs::exists(backups() + "/" + name));
}

TEST_F(Backup, EncodingFailureWritesNoFile) {
  loadDB();
  db().settings.pointValue = std::numeric_limits<double>::infinity();
  std::string daily = doBackup(false);
  EXPECT_EQ(daily, backups() + "/db-" + today() + ".json");
  EXPECT_FALSE(fs::exists(daily));
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_THROW(backupNowName(), Status);
  }
  EXPECT_TRUE(fs::is_empty(backups()));
}

TEST_F(Backup, WriteFailureIsLogged) {
  loadDB();
  const std::string name = "db-" + today() + ".json";
  const std::string daily = backups() + "/" + name;
  fs::create_directories(daily + ".tmp");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(doBackup(false), daily);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Lỗi ghi bản sao lưu " + name + ": open " + daily + ".tmp: "), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(daily));
  // A backup is not the store's save: changes go on.
  EXPECT_FALSE(saveFailing());
}

TEST_F(Backup, MissingFoldersAreMade) {
  ::umask(022);
  std::string nested = dir_ + "/a/b";
  setDataDir(nested);
  gStore = std::make_unique<DB>();
  gStore->version = 1;
  ensure(*gStore);
  std::string path = doBackup(false);
  EXPECT_EQ(path, nested + "/backups/db-" + today() + ".json");
  EXPECT_EQ(readFile(path), json::encode(db()));
  EXPECT_EQ(modeOf(dir_ + "/a"), 0755u);
  EXPECT_EQ(modeOf(nested), 0755u);
  EXPECT_EQ(modeOf(nested + "/backups"), 0755u);
}

}  // namespace
}  // namespace vorda
