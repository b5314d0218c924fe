/*
 * Exercises the backup download, the restore and the backup-now route over HTTP, against a test
 * server that shares this process's store. A test prepares or inspects db() directly under gLock,
 * lets the lock go before it sends a request, and then compares encoded stores, sessions and the
 * files in the backups folder. A restore is expected to check the file first, then write the old
 * store to a stamped safety backup, and replace the store with its sessions. A refused request
 * must leave both the store and the folder as they were.
 */
#include "exchange/backup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "store/ensure.h"
#include "store/helpers.h"
#include "support/http_fixture.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;

struct NameReply {
  std::string name;
};
JSON_FIELDS(NameReply, JF(name))

struct MsgReply {
  std::string msg;
};
JSON_FIELDS(MsgReply, JF(msg))

constexpr const char* kRestored = "Đã khôi phục dữ liệu. Vui lòng đăng nhập lại.";

// Takes gLock itself, so the tests call it only after their own lock scope has closed.
std::string encodedStore() {
  std::lock_guard<StoreLock> g(gLock);
  return json::encode(db());
}

DB decodeStore(const std::string& text) {
  DB d;
  json::decode(text, d);
  return d;
}

// Decodes, nulls the sessions and encodes again. Both sides of a comparison go through this, so
// they can differ only in something other than sessions.
std::string withoutSessions(const std::string& store) {
  DB d = decodeStore(store);
  d.sessions.setNull();
  return json::encode(d);
}

class BackupTest : public HttpTest {
 protected:
  std::string backups() const { return srv.dir() + "/backups"; }

  // A folder that does not exist yet counts as no backups; directory_iterator would throw on it.
  std::vector<std::string> backupFiles() const {
    std::vector<std::string> names;
    if (fs::exists(backups()))
      for (const auto& e : fs::directory_iterator(backups())) names.push_back(e.path().filename().string());
    // Directory order is unspecified, and the sort makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  void setShop(const std::string& name) {
    std::lock_guard<StoreLock> g(gLock);
    db().settings.shopName = name;
  }

  httplib::Result restore(const std::string& body, const std::string& who = "") { return post("/api/restore", body, who); }
};

TEST_F(BackupTest, DownloadRestoreRoundTripWithSafetyBackup) {
  {
    std::lock_guard<StoreLock> g(gLock);
    Product p;
    // The angle brackets and the ampersand are there for the escape check on the downloaded text
    // below.
    p.id = "p1", p.code = "SP001", p.name = "Nước suối <Xanh> & mát", p.type = "normal", p.price = 6000;
    db().products[p.id] = p;
    db().settings.shopName = "Cửa hàng Ánh";
  }
  std::string kept = token;  // a session the download holds
  auto res = get("/api/backup");
  ASSERT_TRUE(res) << "no reply";
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // regex_match has to consume the whole header, so nothing may follow the eight date digits, the
  // four time digits and .json.
  EXPECT_TRUE(std::regex_match(res->get_header_value("Content-Disposition"),
                               std::regex(R"(attachment; filename=vorda-banle-\d{8}-\d{4}\.json)")))
      << res->get_header_value("Content-Disposition");
  const std::string file = res->body;
  // Byte for byte the encoded store plus one newline. The store is encoded after the reply, so the
  // download must not leave a change behind that its own body lacks.
  EXPECT_EQ(file, encodedStore() + "\n");
  EXPECT_NE(file.find("\\u003cXanh\\u003e \\u0026"), std::string::npos);

  // Changed after the download, by a session the file does not hold.
  std::string later = srv.login("admin", initialAdminPassword());
  setShop("Đổi sau khi tải");
  {
    std::lock_guard<StoreLock> g(gLock);
    db().products.erase("p1");
  }
  // Taken after the login, the renaming and the erased product, so this is the state the safety
  // backup has to hold.
  const std::string before = encodedStore();

  // Sent by the session that the file lacks, which shows that a restore can end the very session
  // that asked for it.
  res = restore(file, later);
  ASSERT_TRUE(res) << "no reply";
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(as<MsgReply>(res).msg, kRestored);

  // The store is the file's, with the restore's audit entry on top.
  DB want = decodeStore(file);
  // The expected store goes through ensure too, so it holds whatever ensure fills in for a decoded
  // store.
  ensure(want);
  {
    std::lock_guard<StoreLock> g(gLock);
    ASSERT_FALSE(db().audit.isNull());
    // A copy, because the entry is popped from the store a few lines on and a reference would
    // dangle.
    AuditEntry last = db().audit.get().back();
    EXPECT_EQ(last.action, "Khôi phục dữ liệu");
    EXPECT_EQ(last.user, "Quản trị");
    EXPECT_EQ(last.ref, "");
    EXPECT_EQ(last.detail, "");
    db().audit.make().pop_back();
    // Popping the only entry leaves an empty list where the file may have had null. The two are
    // different states, so null is put back before the encoded texts are compared.
    if (db().audit.empty() && want.audit.isNull()) db().audit.setNull();
  }
  EXPECT_EQ(encodedStore(), json::encode(want));

  // Sessions are the file's: the later one ended, the kept one works.
  EXPECT_EQ(get("/api/me", later)->status, 401);
  EXPECT_EQ(get("/api/me", kept)->status, 200);

  // One stamped backup holding the store as it was before.
  auto files = backupFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(db-\d{4}-\d{2}-\d{2}-\d{6}\.json)"))) << files[0];
  const std::string safety = files::readFile(backups() + "/" + files[0]);
  // The restoring request itself may have touched its session's last use.
  EXPECT_EQ(withoutSessions(safety), withoutSessions(before));

  // Restoring the safety backup undoes the restore.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new stamp
  // The stamp in the name counts whole seconds, so after the 1.1 second wait a backup written by
  // this second restore cannot take the first one's name. The request uses kept because the later
  // session no longer works.
  res = restore(safety, kept);
  ASSERT_TRUE(res) << "no reply";
  ASSERT_EQ(res->status, 200) << res->body;
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().settings.shopName, "Đổi sau khi tải");
  EXPECT_EQ(db().products.count("p1"), 0u);
}

TEST_F(BackupTest, InvalidFilesChangeNothing) {
  setShop("Giữ nguyên");
  const std::string before = encodedStore();
  // Empty text, text that is no JSON, a top level that is no object, products missing, null or a
  // list, a wrong type beside valid products, and text after a valid object.
  const char* bodies[] = {"",           "not json",   "[]", "{}", R"({"products":null})", R"({"products":[]})",
                          R"({"users":{}})", R"({"products":{}, "settings": 5})", R"({"products":{}} trailing)"};
  for (const char* b : bodies) {
    auto res = restore(b);
    EXPECT_EQ(errorOf(res), "File sao lưu không hợp lệ") << b;
  }
  EXPECT_EQ(encodedStore(), before);
  // No safety backup either: a file has to be refused before one is written.
  EXPECT_TRUE(backupFiles().empty());
}

TEST_F(BackupTest, FileWithoutUsersOrBranchesGetsTheFirstOnes) {
  // The key is spelled with a capital P and p9 is still found below, so this spelling is read as
  // products.
  auto res = restore(R"({"Products":{"p9":{"id":"p9","name":"Bánh mì"}}})");
  ASSERT_TRUE(res) << "no reply";
  ASSERT_EQ(res->status, 200) << res->body;
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(db().products.count("p9"), 1u);
    // As in a fresh store.
    DB fresh;
    // A second store filled by ensure supplies the expected user and branch names, so they need
    // not be repeated here.
    fresh.version = 1;
    ensure(fresh);
    ASSERT_EQ(db().users.size(), 1u);
    ASSERT_EQ(db().branches.size(), 1u);
    EXPECT_EQ(db().users.begin()->second.username, fresh.users.begin()->second.username);
    EXPECT_EQ(db().users.begin()->second.role, "admin");
    EXPECT_EQ(db().branches.begin()->second.name, fresh.branches.begin()->second.name);
  }
  // The restoring session is gone; the administrator logs in afresh.
  EXPECT_EQ(get("/api/me")->status, 401);
  // The administrator created by the restore has the initial password again.
  std::string admin = srv.login("admin", initialAdminPassword());
  EXPECT_EQ(get("/api/me", admin)->status, 200);
}

TEST_F(BackupTest, RestoreTakesBodiesPastTheOrdinaryLimit) {
  // The JSON around the padding takes 24 bytes, so the body is 1048 bytes longer than kMaxBody.
  std::string body = R"({"products":{},"pad":")" + std::string(kMaxBody + 1024, 'x') + "\"}";
  auto res = restore(body);
  ASSERT_TRUE(res) << "no reply";
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(as<MsgReply>(res).msg, kRestored);
}

// Every write acknowledged while a restore runs is in the store it replaced
// (and so in its safety backup) or in the restored store: none is dropped.
TEST_F(BackupTest, WritesDuringARestoreAreNotLost) {
  {
    std::lock_guard<StoreLock> g(gLock);
    // Twenty thousand products give the restore enough work for writes to arrive while it runs.
    for (int i = 0; i < 20000; ++i) {
      Product p;
      p.id = fmt::format("p{:05d}", i), p.code = fmt::format("SP{:05d}", i);
      p.name = "Sản phẩm thử nghiệm số " + std::to_string(i), p.type = "normal", p.price = 1000 + i;
      db().products[p.id] = p;
    }
  }
  const std::string file = get("/api/backup")->body;
  std::string writer = srv.login("admin", initialAdminPassword());  // not in the file

  std::atomic<bool> stop{false};
  // Only the writer thread touches this until join, and the test reads it afterwards, so it needs
  // no lock.
  std::vector<std::string> acked;
  std::thread t([&] {
    httplib::Client w = srv.client();
    for (int i = 0; !stop; ++i) {
      std::string name = "Nhóm " + std::to_string(i);
      auto res = w.Post("/api/categories", tokenHeader(writer), R"({"name":")" + name + "\"}", "application/json");
      // Without a reply the outcome is unknown, so the name is not counted as acknowledged. The
      // next round uses a new number, which keeps the names distinct.
      if (!res) continue;
      if (res->status == 200) acked.push_back(name);
      if (res->status == 401) break;  // the restored store does not know this session
    }
  });
  // A head start, so that some writes are acknowledged before the restore begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto res = restore(file);
  stop = true;
  // Joined before the first ASSERT, which returns from the test when it fails; destroying a thread
  // that is still joinable would terminate the program.
  t.join();
  ASSERT_TRUE(res) << "no reply";
  ASSERT_EQ(res->status, 200) << res->body;
  // With no acknowledged write the final loop would check nothing and pass.
  ASSERT_FALSE(acked.empty());

  auto files = backupFiles();
  ASSERT_EQ(files.size(), 1u);
  DB old = decodeStore(files::readFile(backups() + "/" + files[0]));
  // The union of the category names in the safety backup and in the restored store; a write may
  // have landed on either side of the swap.
  std::set<std::string> kept;
  for (const auto& [id, c] : old.categories) kept.insert(c.name);
  {
    std::lock_guard<StoreLock> g(gLock);
    for (const auto& [id, c] : db().categories) kept.insert(c.name);
  }
  for (const std::string& name : acked) EXPECT_TRUE(kept.count(name)) << name << " was acknowledged and lost";
}

TEST_F(BackupTest, BackupNowWritesAStampedFile) {
  auto res = post("/api/backup/now", "");
  ASSERT_TRUE(res) << "no reply";
  ASSERT_EQ(res->status, 200) << res->body;
  std::string name = as<NameReply>(res).name;
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(db-\d{4}-\d{2}-\d{2}-\d{6}\.json)"))) << name;
  // Unlike the download, the file on disk has no newline after the encoded store.
  EXPECT_EQ(files::readFile(backups() + "/" + name), encodedStore());
}

TEST_F(BackupTest, BackupNowReportsAFailedWrite) {
  // A plain file where the folder should be makes the write fail even for root, whom permission
  // bits would not stop.
  files::writeFile(backups(), "not a folder");
  auto res = post("/api/backup/now", "");
  ASSERT_TRUE(res) << "no reply";
  ASSERT_EQ(res->status, 500);
  ErrorReply e;
  json::decode(res->body, e);
  // rfind with position 0 tests for a prefix; the stamp that follows differs from run to run.
  EXPECT_EQ(e.error.rfind("Không ghi được bản sao lưu db-", 0), 0u) << e.error;
}

TEST_F(BackupTest, OnlyAdministratorsMayUseThem) {
  srv.addUser("ban", "1234", "staff", {"pos"});
  srv.addUser("quanly", "1234", "staff", {"settings"});
  const std::string before = encodedStore();
  std::string who = srv.login("ban", "1234");
  EXPECT_EQ(post("/api/backup/now", "", who)->status, 403);
  EXPECT_EQ(get("/api/backup", who)->status, 403);
  EXPECT_EQ(restore(R"({"products":{}})", who)->status, 403);
  // The settings right is not enough: the file holds every password hash.
  who = srv.login("quanly", "1234");
  const char* adminsOnly = "Chỉ quản trị viên mới được sao lưu và khôi phục dữ liệu";
  EXPECT_EQ(errorOf(post("/api/backup/now", "", who)), adminsOnly);
  EXPECT_EQ(errorOf(get("/api/backup", who)), adminsOnly);
  EXPECT_EQ(errorOf(restore(R"({"products":{}})", who)), adminsOnly);
  EXPECT_TRUE(backupFiles().empty());
  // The logins above added sessions after the first snapshot, so sessions are left out on both
  // sides.
  EXPECT_EQ(withoutSessions(encodedStore()), withoutSessions(before));
}

}  // namespace
}  // namespace vorda::testing
