// The journal through the real binary: what a kill leaves in db.journal is
// there after the restart, up to the last intact entry, also in a copy of
// the folder; a journal that does not follow db.json is left out; a backup
// and a restore taken while entries wait for a save hold every
// acknowledged change.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proc_util.h"
#include "store/db.h"
#include "support/smalldisk.h"

namespace vorda::proc {
namespace {

// The users the server at port has, by user name.
std::set<std::string> usersAt(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  auto res = c.Get("/api/users", {{"X-Token", adminToken(port)}});
  std::vector<User> list;
  if (res && res->status == 200) json::decode(res->body, list);
  std::set<std::string> out;
  for (const auto& u : list) out.insert(u.username);
  return out;
}

int addUser(httplib::Client& c, const std::string& token, const std::string& name) {
  json::Object o;
  o.set("username", name).set("name", "Nhân viên " + name).set("password", "123456").set("active", true);
  auto res = c.Post("/api/users", {{"X-Token", token}}, json::encode(o), "application/json");
  return res ? res->status : 0;
}

// Adds users from several clients at once, as fast as they are answered:
// the names acknowledged.
std::set<std::string> addUsers(int port, const std::string& prefix, int count) {
  const std::string token = adminToken(port);
  std::mutex mu;
  std::set<std::string> acked;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", port);
      for (int i = t; i < count; i += 4) {
        std::string name = prefix + std::to_string(i);
        if (addUser(c, token, name) == 200) {
          std::lock_guard<std::mutex> g(mu);
          acked.insert(name);
        }
      }
    });
  for (auto& t : ts) t.join();
  return acked;
}

struct Frame {
  char kind = 0;              // 'J' an entry, 'S' a snapshot's name
  size_t start = 0, end = 0;  // the frame's bytes in the journal
  std::string payload;
};

// The frames of a journal text, as the file lays them out after its first
// line: a line "<kind> <seq> <length> <crc>", the payload and a line
// break.
std::vector<Frame> framesOf(const std::string& text) {
  std::vector<Frame> out;
  size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    char kind = 0;
    unsigned long long seq = 0, len = 0;
    if (nl == std::string::npos || std::sscanf(text.c_str() + at, "%c %llu %llu", &kind, &seq, &len) != 3) break;
    out.push_back({kind, at, nl + 1 + len + 1, text.substr(nl + 1, len)});
    at = out.back().end;
  }
  return out;
}

std::vector<Frame> entriesOf(const std::vector<Frame>& frames) {
  std::vector<Frame> out;
  for (const Frame& f : frames)
    if (f.kind == 'J') out.push_back(f);
  return out;
}

// How the journal names a db.json: its size and CRC-32.
std::string identityOf(const std::string& bytes) {
  const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", crc);
  return std::to_string(bytes.size()) + "-" + hex;
}

class JournalTest : public ProcessTest {
 protected:
  std::string journal() const { return data_ + "/db.journal"; }

  // db.json as the kill left it, put back after each start (which saves
  // a db.json of its own); a copy of the same bytes is the same snapshot.
  void keepStore() { writeFile(db() + ".keep", readFile(db()), 0600); }
  void putStoreBack() { writeFile(db(), readFile(db() + ".keep"), 0600); }

  // A kill right after a burst of changes: db.json and db.journal as the
  // kill left them, with entries that db.json does not hold.
  std::set<std::string> killAfterBurst() {
    auto s = startServing({"-server"});
    std::set<std::string> acked = addUsers(s.port, "nv", 24);
    s.proc->kill();
    return acked;
  }

  // The users a server started on the data folder as it is has.
  std::set<std::string> restartedUsers() {
    auto s = startServing({"-server"});
    auto u = usersAt(s.port);
    s.proc->kill();
    return u;
  }
};

TEST_F(JournalTest, TornOrCorruptTailLoadsUpToTheLastGoodEntry) {
  const std::set<std::string> acked = killAfterBurst();
  keepStore();
  const std::string dbText = readFile(db()), text = readFile(journal());
  const std::vector<Frame> frames = framesOf(text), entries = entriesOf(frames);
  ASSERT_FALSE(entries.empty());
  // A torn tail begins after the frame naming db.json: that frame was on
  // disk before db.json was put in place.
  size_t named = 0;
  for (const Frame& f : frames)
    if (f.kind == 'S' && f.payload == identityOf(dbText)) named = f.end;
  ASSERT_GT(named, 0u) << "the journal does not name db.json";
  // The users each prefix of the journal adds to db.json's.
  auto expectedUpTo = [&](size_t cut) {
    std::set<std::string> u = storedUsers(dbText);
    for (const Frame& e : entries)
      if (e.end <= cut)
        for (const std::string& name : acked)
          if (e.payload.find("\"username\":\"" + name + "\"") != std::string::npos) u.insert(name);
    return u;
  };
  const std::set<std::string> all = expectedUpTo(text.size());
  for (const auto& name : acked) EXPECT_TRUE(all.count(name)) << name << " acknowledged, in neither file";
  ASSERT_NE(all, storedUsers(dbText)) << "the kill came after a save that held every change: nothing to test";

  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const size_t first = std::max(named, entries.front().start);
  ASSERT_LT(first, entries.back().end) << "no entry after the frame naming db.json";
  std::uniform_int_distribution<size_t> offset(first, text.size() - 1);
  std::vector<size_t> cuts{std::max(first, entries.back().start + 1), entries.back().end - 1};
  for (int i = 0; i < 4; ++i) cuts.push_back(offset(rng));
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(text.size()));
    putStoreBack();
    writeFile(journal(), text.substr(0, cut), 0600);
    auto s = startServing({"-server"});
    EXPECT_EQ(usersAt(s.port), expectedUpTo(cut));
    EXPECT_EQ(logsStartingWith(s.proc->err(), "journal: cắt phần cuối"), 1u) << s.proc->describe();
    s.proc->kill();
  }

  // A byte flipped in the last entry's payload: that entry alone is left out.
  putStoreBack();
  std::string flipped = text;
  flipped[entries.back().end - 3] ^= 0x20;
  writeFile(journal(), flipped, 0600);
  EXPECT_EQ(restartedUsers(), expectedUpTo(entries.back().start));
}

// A db.json that is not the one the journal follows (edited by hand, or
// another shop's) is loaded alone: the journal is refused with its message
// and none of its entries is applied.
TEST_F(JournalTest, JournalOfAnotherSnapshotIsRefused) {
  const std::set<std::string> acked = killAfterBurst();
  const std::string dbText = readFile(db()), kept = readFile(journal());
  size_t onlyInJournal = 0;
  for (const auto& name : acked)
    if (!storedUsers(dbText).count(name) && kept.find("\"username\":\"" + name + "\"") != std::string::npos)
      ++onlyInJournal;
  ASSERT_GT(onlyInJournal, 0u) << "nothing in the journal to leave out";
  DB other;
  json::decode(dbText, other);
  other.settings.shopName = "Cửa hàng khác";
  writeFile(db(), json::encode(other), 0600);
  auto s = startServing({"-server"});
  EXPECT_EQ(usersAt(s.port), storedUsers(dbText));
  EXPECT_TRUE(hasLogStartingWith(s.proc->err(), "journal: db.journal không đi theo db.json")) << s.proc->describe();
}

// A data folder copied after a kill, every file of it a new one (other
// inodes and times, on another file system where the test can mount one),
// starts with every sale acknowledged before the kill, and the sales after
// it take codes of their own.
TEST_F(JournalTest, CopiedFolderStartsWithEveryAcknowledgedSale) {
  writeShop(data_, 20000);
  auto s = startServing();
  const std::string token = adminToken(s.port);
  std::mutex mu;
  std::vector<Sale> acked;
  std::atomic<bool> stop{false};
  std::vector<std::thread> tills;
  for (int t = 0; t < 4; ++t)
    tills.emplace_back([&] {
      while (!stop)
        if (std::optional<Sale> sale = sellOne(s.port, token)) {
          std::lock_guard<std::mutex> g(mu);
          acked.push_back(*sale);
        }
    });
  const bool enough = waitUntil(
      [&] {
        std::lock_guard<std::mutex> g(mu);
        return acked.size() >= 60;
      },
      kStartLimit);
  s.proc->kill();
  stop = true;
  for (auto& t : tills) t.join();
  ASSERT_TRUE(enough) << s.proc->describe();

  files::SmallDisk disk(size_t(256) << 20);
  const std::string copy = disk.unavailable().empty() ? disk.path() + "/data" : root_ + "/copy";
  if (!disk.unavailable().empty()) std::fprintf(stderr, "copied on the same file system: %s\n", disk.unavailable().c_str());
  std::filesystem::copy(data_, copy, std::filesystem::copy_options::recursive);
  {
    DB stored;
    json::decode(readFile(copy + "/db.json"), stored);
    size_t unsaved = 0;
    for (const Sale& x : acked) unsaved += stored.invoices.count(x.id) ? 0 : 1;
    ASSERT_GT(unsaved, 0u) << "the kill came after a save that held every sale";
  }

  auto again = startServing([&](int port) {
    return std::vector<std::string>{"-nobrowser", "-data", copy, "-port", std::to_string(port)};
  });
  httplib::Client c("127.0.0.1", again.port);
  c.set_read_timeout(10, 0);
  const std::string token2 = adminToken(again.port);
  std::set<std::string> codes;
  for (const Sale& x : acked) {
    auto res = c.Get("/api/invoices/" + x.id, {{"X-Token", token2}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "sale " << x.code << " acknowledged before the kill is gone";
    codes.insert(x.code);
  }
  for (int i = 0; i < 5; ++i) {
    std::optional<Sale> later = sellOne(again.port, token2);
    ASSERT_TRUE(later);
    EXPECT_TRUE(codes.insert(later->code).second) << later->code << " issued twice";
  }
}

// A small field (the settings) set three times in a row, the last time back
// to the second value: each entry holds the field when its value differs
// from the entry before's, so after a kill before any save the store comes
// back with the last value set, and a user added between them with it.
TEST_F(JournalTest, SmallFieldSetBackAndForthComesBackAsLastSet) {
  auto s = startServing({"-server"});
  httplib::Client c("127.0.0.1", s.port);
  c.set_read_timeout(10, 0);
  const std::string token = adminToken(s.port);
  auto setShopName = [&](const std::string& name) {
    json::Object o;
    o.set("shopName", name).set("receiptSize", "K80").set("paperPx", 576);
    auto res = c.Put("/api/settings", {{"X-Token", token}}, json::encode(o), "application/json");
    return res ? res->status : 0;
  };
  ASSERT_EQ(setShopName("Cửa hàng B"), 200);
  ASSERT_EQ(setShopName("Cửa hàng C"), 200);
  ASSERT_EQ(addUser(c, token, "giua"), 200);
  ASSERT_EQ(setShopName("Cửa hàng B"), 200);
  s.proc->kill();
  {
    DB stored;
    json::decode(readFile(db()), stored);
    ASSERT_NE(stored.settings.shopName, "Cửa hàng B") << "the kill came after a save that held every change";
  }

  auto again = startServing({"-server"});
  EXPECT_TRUE(usersAt(again.port).count("giua"));
  again.proc->signal(SIGTERM);
  ASSERT_EQ(again.proc->waitExit(), 0) << again.proc->describe();
  DB saved;
  json::decode(readFile(db()), saved);
  EXPECT_EQ(saved.settings.shopName, "Cửa hàng B");
}

TEST_F(JournalTest, BackupAndRestoreMidJournalHoldEveryAcknowledgedChange) {
  auto s = startServing({"-server"});
  httplib::Client c("127.0.0.1", s.port);
  c.set_read_timeout(30, 0);
  const std::string token = adminToken(s.port);
  std::set<std::string> acked = addUsers(s.port, "truoc", 8);
  // Taken at once, before a save could fold the entries in.
  auto backup = c.Get("/api/backup", {{"X-Token", token}});
  ASSERT_TRUE(backup);
  ASSERT_EQ(backup->status, 200);
  const std::set<std::string> inBackup = storedUsers(backup->body);
  for (const auto& name : acked) EXPECT_TRUE(inBackup.count(name)) << name;

  // Changes after the backup, then the backup restored: the store is the
  // backup's, and a change right after the restore survives a kill.
  ASSERT_EQ(addUser(c, token, "sau-sao-luu"), 200);
  auto restored = c.Post("/api/restore", {{"X-Token", token}}, backup->body, "application/json");
  ASSERT_TRUE(restored);
  ASSERT_EQ(restored->status, 200) << restored->body;
  const std::string again = adminToken(s.port);
  ASSERT_EQ(addUser(c, again, "sau-khoi-phuc"), 200);
  s.proc->kill();

  std::set<std::string> want = inBackup;
  want.insert("sau-khoi-phuc");
  EXPECT_EQ(restartedUsers(), want);
}

}  // namespace
}  // namespace vorda::proc
