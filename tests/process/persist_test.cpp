// db.json at start-up: created when missing, refused when unusable, and
// written readable by the owner only.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "proc_util.h"
#include "store/db.h"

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
