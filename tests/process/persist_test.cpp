// db.json at start-up: created when missing, refused when unusable, and
// written readable by the owner only; saves that fail on a running server
// and at its stop.
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proc_util.h"
#include "store/db.h"
#include "store/persist.h"
#include "support/smalldisk.h"

namespace vorda::proc {
namespace {

TEST_F(ProcessTest, MissingStoreIsCreatedBeforeServing) {
  auto s = startServing({"-server"});
  EXPECT_TRUE(hasLogStartingWith(s.proc->err(), "Tạo dữ liệu mới")) << s.proc->describe();
  ASSERT_TRUE(exists(db()));
  EXPECT_EQ(fileMode(db()), 0600u);
  DB d;
  ASSERT_NO_THROW(json::decode(readFile(db()), d));
  EXPECT_EQ(d.version, 1);
  bool admin = false;
  for (const auto& [id, u] : d.users) admin = admin || u.username == "admin";
  EXPECT_TRUE(admin) << "the fresh store lacks its first administrator";
  EXPECT_EQ(loginAdmin(s.port), 200);
}

// A db.json.tmp left by a crash (and made with wider permissions) is never
// read; the next save writes over it, owner-only, and renames it into place.
TEST_F(ProcessTest, StaleTemporaryFileIsIgnoredAndReplaced) {
  // A snapshot soon after a change: the shop counts as quiet at once.
  env_ = {"VORDA_SNAPSHOT_QUIET_MS=100"};
  {
    auto s = startServing({"-server"});
    s.proc->signal(SIGTERM);
    ASSERT_TRUE(s.proc->waitExit()) << s.proc->describe();
  }
  std::string tmp = db() + ".tmp";
  writeFile(tmp, "{\"version\":", 0644);

  auto s = startServing();
  size_t before = storedSessions(readFile(db()));
  ASSERT_EQ(loginAdmin(s.port), 200) << s.proc->describe();
  ASSERT_TRUE(waitUntil([&] { return storedSessions(readFile(db())) > before; }, kStartLimit)) << s.proc->describe();
  EXPECT_EQ(fileMode(db()), 0600u);
  EXPECT_FALSE(exists(tmp));
}

struct MeReply {
  std::string saveError;
};
JSON_FIELDS(MeReply, JF(saveError))

struct ErrorReply {
  std::string error;
};
JSON_FIELDS(ErrorReply, JF(error))

// One logged-in administrator's view of a running server.
struct Shop {
  httplib::Client c;
  httplib::Headers auth;

  explicit Shop(int port) : c("127.0.0.1", port) {
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(10, 0);
    auth = {{"X-Token", adminToken(port)}};
  }
  httplib::Result addUser(const std::string& username) {
    json::Object o;
    o.set("username", username).set("name", "Nhân viên " + username).set("password", "123456").set("active", true);
    return c.Post("/api/users", auth, json::encode(o), "application/json");
  }
  std::string saveError() {
    auto res = c.Get("/api/me", auth);
    MeReply m;
    if (res && res->status == 200) json::decode(res->body, m);
    return m.saveError;
  }
  std::set<std::string> users() {
    auto res = c.Get("/api/users", auth);
    std::vector<User> list;
    if (res && res->status == 200) json::decode(res->body, list);
    std::set<std::string> out;
    for (const auto& u : list) out.insert(u.username);
    return out;
  }
};

// A disk that fills up under a running server: changes acknowledged before
// the failed save is noticed are kept, later ones are refused with the
// reason that GET /api/me shows too, and once there is room again saving
// resumes by itself and every acknowledged change survives a restart.
TEST_F(ProcessTest, FullDiskRefusesChangesAndLosesNothingAcknowledged) {
  files::SmallDisk disk(1 << 20);
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no small tmpfs can be mounted here: " << disk.unavailable();
  // A snapshot soon after each change, so that the full disk shows in one.
  env_ = {"VORDA_SNAPSHOT_QUIET_MS=100"};
  const std::string data = disk.path() + "/data";
  const std::string dbFile = data + "/db.json";
  auto flags = [&](int port) {
    return std::vector<std::string>{"-nobrowser", "-data", data, "-port", std::to_string(port), "-server"};
  };
  auto s = startServing(flags);
  ASSERT_TRUE(waitUntil([&] { return startupWritesDone(data); }, kStartLimit)) << s.proc->describe();
  Shop shop(s.port);
  ASSERT_EQ(shop.addUser("truoc")->status, 200);
  ASSERT_TRUE(waitUntil([&] { return storedUsers(readFile(dbFile)).count("truoc") > 0; }, 10s));

  disk.fill();
  ASSERT_EQ(shop.addUser("luc-day")->status, 200);
  std::string text;
  ASSERT_TRUE(waitUntil([&] { return !(text = shop.saveError()).empty(); }, 10s)) << s.proc->describe();
  EXPECT_NE(text.find("ổ đĩa đầy"), std::string::npos) << text;
  // The part of db.json.tmp that fitted is gone again.
  EXPECT_FALSE(exists(dbFile + ".tmp"));
  EXPECT_EQ(storedUsers(readFile(dbFile)), (std::set<std::string>{"admin", "truoc"}));

  auto refused = shop.addUser("bi-tu-choi");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  ErrorReply e;
  json::decode(refused->body, e);
  EXPECT_EQ(e.error, text);
  EXPECT_EQ(loginAdmin(s.port), 200) << "logging in stays possible";

  // Retried, still failing, and logged once.
  std::this_thread::sleep_for(kSaveRetry + 500ms);
  EXPECT_EQ(shop.saveError(), text);
  EXPECT_EQ(logsStartingWith(s.proc->err(), "save: "), 1u) << s.proc->describe();

  disk.release();
  ASSERT_TRUE(waitUntil([&] { return shop.saveError().empty(); }, 10s)) << s.proc->describe();
  EXPECT_EQ(storedUsers(readFile(dbFile)), (std::set<std::string>{"admin", "truoc", "luc-day"}));
  ASSERT_EQ(shop.addUser("sau")->status, 200);
  std::string err = s.proc->err();
  EXPECT_EQ(logsStartingWith(err, "save: write " + dbFile + ".tmp: No space left on device"), 1u) << err;
  EXPECT_EQ(logsStartingWith(err, "save: đã lưu được dữ liệu trở lại"), 1u) << err;
  EXPECT_EQ(logsStartingWith(err, "save: "), 2u) << err;

  s.proc->signal(SIGTERM);
  auto status = s.proc->waitExit();
  ASSERT_TRUE(status) << s.proc->describe();
  EXPECT_EQ(*status, 0) << s.proc->describe();
  auto again = startServing(flags);
  EXPECT_EQ(Shop(again.port).users(), (std::set<std::string>{"admin", "truoc", "luc-day", "sau"}));
}

// A disk that fills up under the journal: every change answered 200 is on
// disk (a kill right then, with the disk still full, keeps it), the first
// one that finds no room is refused with 503 and the disk-full text, and
// is not half there after the restart.
TEST_F(ProcessTest, FullDiskDuringAJournalWriteRefusesAndLosesNothingAcknowledged) {
  files::SmallDisk disk(1 << 20);
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no small tmpfs can be mounted here: " << disk.unavailable();
  const std::string data = disk.path() + "/data";
  auto flags = [&](int port) {
    return std::vector<std::string>{"-nobrowser", "-data", data, "-port", std::to_string(port), "-server"};
  };
  auto s = startServing(flags);
  ASSERT_TRUE(waitUntil([&] { return startupWritesDone(data); }, kStartLimit)) << s.proc->describe();
  Shop shop(s.port);
  disk.fill();
  std::set<std::string> acked{"admin"};
  std::string refused;
  for (int i = 0; i < 2000 && refused.empty(); ++i) {
    const std::string name = "day-" + std::to_string(i);
    auto res = shop.addUser(name);
    ASSERT_TRUE(res);
    if (res->status == 200) {
      acked.insert(name);
    } else {
      ASSERT_EQ(res->status, 503) << res->body;
      ErrorReply e;
      json::decode(res->body, e);
      EXPECT_NE(e.error.find("ổ đĩa đầy"), std::string::npos) << e.error;
      refused = name;
    }
  }
  ASSERT_FALSE(refused.empty()) << "a full disk took every change";
  RecordProperty("journalWriteFailed", hasLogStartingWith(s.proc->err(), "journal: write ") ? 1 : 0);
  s.proc->kill();

  auto again = startServing(flags);
  EXPECT_EQ(Shop(again.port).users(), acked);
}

// The save at stop is the last chance: when it fails the process says so and
// ends with status 1, leaving the previous db.json whole.
TEST_F(ProcessTest, FinalSaveThatFailsIsLoggedAndEndsWithOne) {
  auto s = startServing({"-server"});
  ASSERT_TRUE(waitUntil([&] { return startupWritesDone(data_); }, kStartLimit)) << s.proc->describe();
  std::string before = readFile(db());
  // A folder where the temporary file goes: no save can open it.
  ASSERT_EQ(::mkdir((db() + ".tmp").c_str(), 0755), 0);
  ASSERT_EQ(loginAdmin(s.port), 200);
  s.proc->signal(SIGTERM);
  auto status = s.proc->waitExit();
  ASSERT_TRUE(status) << "still running after the signal\n" << s.proc->describe();
  EXPECT_EQ(*status, 1) << s.proc->describe();
  EXPECT_TRUE(hasLogStartingWith(s.proc->err(), "Dừng máy chủ mà không lưu được dữ liệu")) << s.proc->describe();
  EXPECT_EQ(readFile(db()), before);
}

struct UnusableCase {
  const char* name;
  void (*make)(const std::string& path);
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class ProcessUnusableStoreTest : public ProcessTest, public testing::WithParamInterface<UnusableCase> {};

TEST_P(ProcessUnusableStoreTest, StopsWithStatusOneAndKeepsTheFile) {
  const UnusableCase& c = GetParam();
  if (std::string(c.name) == "unreadable" && ::geteuid() == 0) GTEST_SKIP() << "root reads files of mode 000";
  makeData();
  writeFile(data_ + "/cauhinh.json", "{\n \"mode\": \"server\",\n \"server\": \"\"\n}");
  c.make(db());
  auto before = snapshot(data_);

  auto p = spawn(stdFlags(freePort()));
  auto status = p->waitExit();
  ASSERT_TRUE(status) << "still running\n" << p->describe();
  EXPECT_EQ(*status, 1) << p->describe();
  bool found = false;
  for (const auto& m : logMessages(p->err())) {
    std::string prefix = "Lỗi đọc dữ liệu db.json: ";
    if (m.rfind(prefix, 0) == 0 && m.size() > prefix.size()) found = true;
  }
  EXPECT_TRUE(found) << p->describe();
  EXPECT_EQ(p->out(), "") << "no banner for a process that does not start";
  EXPECT_TRUE(snapshot(data_) == before) << "the data folder was changed";
  EXPECT_FALSE(exists(db() + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Store, ProcessUnusableStoreTest,
    testing::Values(UnusableCase{"empty_file", [](const std::string& p) { writeFile(p, "", 0600); }},
                    UnusableCase{"cut_short", [](const std::string& p) { writeFile(p, R"({"version":1,"users":{)"); }},
                    UnusableCase{"wrong_type", [](const std::string& p) { writeFile(p, R"({"version":"one"})"); }},
                    UnusableCase{"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }},
                    UnusableCase{"unreadable", [](const std::string& p) { writeFile(p, R"({"version":1})", 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorda::proc
