// Command-line flags, exit codes of the usage, and when the browser opens.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "proc_util.h"

namespace vorda::proc {
namespace {

const char* const kHelpTexts[] = {
    "cổng web",
    "chạy luôn làm máy chủ (bỏ qua màn chọn Máy chủ / Máy con)",
    "thư mục dữ liệu",
    "không tự mở trình duyệt",
    "chạy nền (dùng cho bản Android, giống bản ZHP)",
};

struct UsageCase {
  const char* name;
  std::vector<std::string> flags;
  int status;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class ProcessUsageTest : public ProcessTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(ProcessUsageTest, PrintsUsageAndEndsBeforeAnythingIsMade) {
  const UsageCase& c = GetParam();
  // The data folder comes first, so it has been read when the flag at
  // fault is reached; it must still not be made.
  std::vector<std::string> flags{"-nobrowser", "-data", data_};
  flags.insert(flags.end(), c.flags.begin(), c.flags.end());
  auto p = spawn(flags);
  auto status = p->waitExit();
  ASSERT_TRUE(status) << "still running\n" << p->describe();
  EXPECT_EQ(*status, c.status) << p->describe();
  std::string all = p->out() + p->err();
  for (const char* help : kHelpTexts) EXPECT_NE(all.find(help), std::string::npos) << help << "\n" << p->describe();
  for (const char* flag : {"-port", "-server", "-data", "-nobrowser", "-nowindow"})
    EXPECT_NE(all.find(flag), std::string::npos) << flag;
  EXPECT_FALSE(exists(data_));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ProcessUsageTest,
    testing::Values(UsageCase{"h", {"-h"}, 0}, UsageCase{"help", {"-help"}, 0}, UsageCase{"unknown", {"-bogus"}, 2},
                    UsageCase{"port_word", {"-port", "abc"}, 2}, UsageCase{"port_word_equals", {"-port=abc"}, 2},
                    UsageCase{"port_missing_value", {"-port"}, 2}, UsageCase{"truth_bad_value", {"-server=maybe"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

class ProcessPortFormTest : public ProcessTest, public testing::WithParamInterface<bool> {};

// Serving on the chosen port proves the flag was taken: the default port
// would be used otherwise.
TEST_P(ProcessPortFormTest, ServesOnThePortGiven) {
  bool equals = GetParam();
  auto s = startServing([&](int port) {
    std::vector<std::string> f{"-nobrowser", "-server", "-data", data_};
    if (equals) {
      f.push_back("-port=" + std::to_string(port));
    } else {
      f.push_back("-port");
      f.push_back(std::to_string(port));
    }
    return f;
  });
  ASSERT_TRUE(waitUntil([&] { return !s.proc->out().empty(); }, kStartLimit));
  EXPECT_NE(s.proc->out().find("Trên máy này:  http://localhost:" + std::to_string(s.port) + "\n"), std::string::npos)
      << s.proc->describe();
}

INSTANTIATE_TEST_SUITE_P(Flags, ProcessPortFormTest, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "equals" : "blank"); });

// The binary is linked (or copied) into the test's folder, so that "the
// folder data beside the executable" lies inside it.
TEST_F(ProcessTest, DataFolderIsMadeWithItsParentsOrBesideTheBinary) {
  std::string exeDir = root_ + "/app", exe = exeDir + "/vorda";
  ::mkdir(exeDir.c_str(), 0755);
  if (::link(vordaBin().c_str(), exe.c_str()) != 0) writeFile(exe, readFile(vordaBin()), 0755);

  struct Case {
    std::vector<std::string> dataFlag;
    std::string folder;
  };
  for (const Case& c : {Case{{}, exeDir + "/data"}, Case{{"-data", root_ + "/a/b/c"}, root_ + "/a/b/c"}}) {
    SCOPED_TRACE(c.folder);
    int port = freePort();
    std::vector<std::string> args{exe, "-nobrowser", "-server", "-port", std::to_string(port)};
    args.insert(args.end(), c.dataFlag.begin(), c.dataFlag.end());
    Proc p(args, root_);
    ASSERT_TRUE(waitServing(p, port)) << p.describe();
    EXPECT_NE(p.out().find("  Dữ liệu: " + c.folder + "\n"), std::string::npos) << p.describe();
    EXPECT_TRUE(exists(c.folder + "/db.json"));
  }
}

// -nowindow alone keeps the browser closed. A copy without any browser
// flag runs beside it with its own fake opener: once that one has opened
// its page, the browser task of the -nowindow copy would have run as well.
TEST_F(ProcessTest, NowindowAloneNeverOpensTheBrowser) {
  std::string quietMarker = root_ + "/quiet.url", loudMarker = root_ + "/loud.url";
  fakeBrowser(root_ + "/bin-quiet", quietMarker);
  fakeBrowser(root_ + "/bin-loud", loudMarker);
  std::string loudData = root_ + "/loud-data";

  auto quiet = startServing(
      [&](int port) {
        return std::vector<std::string>{"-nowindow", "-data", data_, "-port", std::to_string(port)};
      },
      root_ + "/bin-quiet");
  auto loud = startServing(
      [&](int port) {
        return std::vector<std::string>{"-data", loudData, "-port", std::to_string(port)};
      },
      root_ + "/bin-loud");

  ASSERT_TRUE(waitUntil([&] { return exists(loudMarker); }, kStartLimit)) << loud.proc->describe();
  EXPECT_EQ(readFile(loudMarker), "http://localhost:" + std::to_string(loud.port) + "/setup.html");
  // Nothing to poll for: give the quiet copy's (absent) task its 500 ms
  // once more, with room for a loaded machine.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(quiet.proc->running()) << quiet.proc->describe();
  EXPECT_FALSE(exists(quietMarker));
}

}  // namespace
}  // namespace vorda::proc
