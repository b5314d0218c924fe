// A power cut, on a disk that keeps only what was flushed: the folders the
// server makes itself (the data folder at a first start, the backups
// folder at the first backup) are on disk with what they hold.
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

  // What the first start wrote is whole: the store it made loads.
  EXPECT_FALSE(storedUsers(readFile(data + "/db.json")).empty());
}

}  // namespace
}  // namespace vorda::proc
