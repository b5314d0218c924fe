// A power cut, on a disk that keeps only what was flushed: the folders the
// server makes itself (the data folder at a first start, the backups
// folder at the first backup) are on disk with what they hold, so every
// change acknowledged before the cut is there after it (in a folder made
// anew: new files, which the journal follows by what they hold).
#include <httplib.h>

#include <set>
#include <string>

#include "json/json.h"
#include "powercut.h"
#include "proc_util.h"
#include "store/db.h"

namespace vorda::proc {
namespace {

struct BackupName {
  std::string name;
};
JSON_FIELDS(BackupName, JF(name))

TEST_F(ProcessTest, FoldersMadeAtTheFirstStartAndTheFirstBackupSurviveAPowerCut) {
  PowerCut cut(root_);
  env_ = cut.env();
  auto s = startServing({"-server"});
  ASSERT_TRUE(waitUntil([&] { return startupWritesDone(data_); }, kStartLimit)) << s.proc->describe();
  httplib::Client c("127.0.0.1", s.port);
  c.set_read_timeout(10, 0);
  httplib::Headers auth{{"X-Token", adminToken(s.port)}};
  std::set<std::string> acked;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "nv" + std::to_string(i);
    json::Object o;
    o.set("username", name).set("name", "Nhân viên " + name).set("password", "123456").set("active", true);
    auto res = c.Post("/api/users", auth, json::encode(o), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    acked.insert(name);
  }
  auto backup = c.Post("/api/backup/now", auth, "", "application/json");
  ASSERT_TRUE(backup);
  ASSERT_EQ(backup->status, 200) << backup->body;
  BackupName made;
  json::decode(backup->body, made);
  s.proc->kill();

  TempDir after;
  const std::string data = after.path() + "/data";
  ASSERT_TRUE(cut.rebuild("data", data)) << "the data folder made at the first start is gone";
  EXPECT_TRUE(exists(data + "/backups/" + made.name)) << "the backup asked for is gone";
  EXPECT_TRUE(startupWritesDone(data)) << "the first start's backup is gone";

  env_.clear();
  auto again = startServing([&](int port) {
    return std::vector<std::string>{"-nobrowser", "-data", data, "-port", std::to_string(port), "-server"};
  });
  httplib::Client c2("127.0.0.1", again.port);
  c2.set_read_timeout(10, 0);
  auto users = c2.Get("/api/users", {{"X-Token", adminToken(again.port)}});
  ASSERT_TRUE(users);
  std::vector<User> list;
  json::decode(users->body, list);
  std::set<std::string> have;
  for (const auto& u : list) have.insert(u.username);
  for (const auto& name : acked) EXPECT_TRUE(have.count(name)) << name << " acknowledged before the cut, gone after it";
}

}  // namespace
}  // namespace vorda::proc
