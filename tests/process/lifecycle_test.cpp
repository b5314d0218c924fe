// How a server process ends: a second copy on a busy port, and the stop
// signals that save the store first.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "proc_util.h"

namespace vorda::proc {
namespace {

TEST_F(ProcessTest, SecondCopyOnBusyPortLeavesDataAndEnds) {
  auto first = startServing({"-server"});
  ASSERT_TRUE(waitUntil([&] { return startupWritesDone(data_); }, kStartLimit)) << first.proc->describe();
  auto before = snapshot(data_);
  ASSERT_TRUE(before.count("db.json"));

  std::string marker = root_ + "/browser.url";
  fakeBrowser(root_ + "/bin", marker);
  auto started = std::chrono::steady_clock::now();
  auto second = spawn({"-data", data_, "-port", std::to_string(first.port), "-server"}, root_ + "/bin");
  auto status = second->waitExit();
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status) << "the second copy keeps running\n" << second->describe();
  EXPECT_EQ(*status, 0) << second->describe();
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 12s);

  std::string msg = "Cổng " + std::to_string(first.port) + " đang được dùng - có thể phần mềm đã mở. Mở trình duyệt...";
  EXPECT_TRUE(hasLogStartingWith(second->err(), msg)) << second->describe();
  EXPECT_EQ(second->out(), "") << "no banner for a copy that does not serve";
  ASSERT_TRUE(waitUntil([&] { return exists(marker); }, 5s));
  EXPECT_EQ(readFile(marker), "http://localhost:" + std::to_string(first.port));

  EXPECT_TRUE(snapshot(data_) == before) << "the second copy changed the data folder";
  EXPECT_TRUE(first.proc->running()) << first.proc->describe();
  EXPECT_TRUE(waitServing(*first.proc, first.port, 5s));
}

// Only a port in use means another copy is running: any other failure to
// open the web port is logged and ends the process with status 1 at once,
// without opening a browser on a copy that does not exist.
TEST_F(ProcessTest, PortThatCannotBeOpenedIsLoggedAndEndsWithOne) {
  auto p = spawn({"-server", "-nobrowser", "-data", data_, "-port", "70000"});
  auto status = p->waitExit();
  ASSERT_TRUE(status) << p->describe();
  EXPECT_EQ(*status, 1) << p->describe();
  EXPECT_TRUE(hasLogStartingWith(p->err(), "Không mở được cổng 70000: ")) << p->describe();
  EXPECT_FALSE(hasLogStartingWith(p->err(), "Cổng 70000 đang được dùng")) << p->describe();
  EXPECT_FALSE(exists(data_ + "/db.json")) << "the store is loaded only after the port is open";
}

class ProcessStopSignalTest : public ProcessTest, public testing::WithParamInterface<int> {};

// A login is a change; the saver would write it 200 ms later. The signal
// comes at once, so only the exit task can have saved it.
TEST_P(ProcessStopSignalTest, SavesTheStoreAndEndsWithZero) {
  auto s = startServing({"-server"});
  size_t before = storedSessions(readFile(db()));
  ASSERT_EQ(loginAdmin(s.port), 200) << s.proc->describe();
  s.proc->signal(GetParam());
  auto status = s.proc->waitExit();
  ASSERT_TRUE(status) << "still running after the signal\n" << s.proc->describe();
  EXPECT_EQ(*status, 0) << s.proc->describe();
  EXPECT_GT(storedSessions(readFile(db())), before);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProcessStopSignalTest, testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
      return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
    });

}  // namespace
}  // namespace vorda::proc
