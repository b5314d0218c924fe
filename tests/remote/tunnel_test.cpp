// The tunnel supervisor with the fake tool: downloads from a local server,
// the states from download to online, failures and restarts.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/child.h"
#include "process/proc_util.h"
#include "remote/fake_tools.h"
#include "remote/remote.h"
#include "remote/tunnel.h"
#include "store/helpers.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using namespace std::chrono_literals;
using testing::fakeToolBytes;
using testing::ToolPlans;
using testing::ToolServer;
using testing::waitGone;
using testing::zipOf;

// Shown for either tool when the digest doesn't match. The failure table also compares against
// this constant to decide whether the file must be gone from the tools folder.
const std::string kCheckFailed =
    "công cụ tải về không qua kiểm tra an toàn (mã SHA-256 không khớp), đã xoá file tải về";
// A logfmt line as ngrok prints it once the tunnel is up; the supervisor takes the public address
// from its url field, not from addr, which is the local end.
const std::string kNgrokStarted =
    R"(t=2026-01-01T10:00:00+0700 lvl=info msg="started tunnel" obj=tunnels name=command_line addr=http://127.0.0.1:8949 url=https://shop.ngrok.app)";
// Although marked lvl=eror, this line counts as a conflict because the domain is in use elsewhere,
// and conflicts have their own message and restart delays.
const std::string kNgrokBusy = R"(t=2026-01-01T10:00:00+0700 lvl=eror msg="failed to start tunnel" err="failed to start tunnel: The endpoint 'https://shop.ngrok.app' is already online. ERR_NGROK_334")";

// A test writes settings to the store and calls startTunnel(); the supervisor then works in the
// background, fetching from tools and running the fake tool, which follows the lines in plans and
// records its arguments, environment and pid. The test follows along through tunnelSnapshot() and
// plans.starts(). A changed cfg takes effect only after TEST_setTunnelConfig(), so that call comes
// before the start.
class Tunnel : public testing::HttpTest {
 protected:
  ToolPlans plans;
  ToolServer tools;
  std::string toolBytes = fakeToolBytes();
  TunnelConfig cfg;

  Tunnel() {
    tools.serve("/cloudflared", toolBytes);
    // The tool lies in a subfolder under a capitalised name, so the unpacking must match the last
    // part of the path without regard to case.
    tools.serve("/ngrok.zip", zipOf({{"LICENSE", "MIT"}, {"ngrok-v3/NGROK", toolBytes}}));
    // Nothing installed: the tests' own machine never decides what runs.
    cfg.cloudflared = {tools.url("/cloudflared"), "2024.12.2", sha256Hex(toolBytes)};
    // The digest is that of the program inside the archive, not of the archive itself.
    cfg.ngrok = {tools.url("/ngrok.zip"), "3.19.0", sha256Hex(toolBytes)};
    cfg.searchPath = "";
    // Delays are short so that restarts can be waited for, yet far longer than the 2 ms polling of
    // waitFor(), so an error state is seen before the next start replaces it.
    cfg.cloudflaredRestart = cfg.ngrokRestart = cfg.conflictRestart = 300ms;
    cfg.conflictLongRestart = 2000ms;
    TEST_setTunnelConfig(cfg);
  }
  // Held downloads are let go first so that no download stays blocked on the server. After the
  // stop, the fake tools must be gone before the members, and with them the plan folder, are
  // destroyed.
  ~Tunnel() override {
    tools.release();
    stopTunnel();
    for (const auto& s : plans.starts()) waitGone(s.pid, 5s);
  }

  // Settings of a mode; ngrok's with its authtoken and domain.
  static RemoteCfg cfgOf(const std::string& mode) {
    // The result is not switched on; enable() sets that flag on its own copy.
    RemoteCfg c;
    c.mode = mode;
    if (mode == "ngrok") {
      c.ngrokToken = "2abcAUTH";
      c.ngrokDomain = "shop.ngrok.app";
    }
    return c;
  }
  // Writes the store directly, so the checks of the settings route on passwords and required
  // fields don't apply. The lock is given up before startTunnel(), which has to read the same
  // settings.
  static void enable(RemoteCfg c) {
    c.enabled = true;
    {
      std::lock_guard<StoreLock> g(gLock);
      db().remote = c;
    }
    startTunnel();
  }
  // Starting with the flag off is how the supervisor is told to stop: it kills a running tool and
  // the status becomes "off".
  static void disable() {
    {
      std::lock_guard<StoreLock> g(gLock);
      db().remote.enabled = false;
    }
    startTunnel();
  }
  // Polls the state until its status is the one given.
  static TunnelStatus waitFor(const std::string& status, std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    TunnelStatus s = tunnelSnapshot();
    while (s.status != status) {
      if (std::chrono::steady_clock::now() > end) {
        // A timeout is recorded without ending the test, because ASSERT macros can't be used in a
        // function that returns a value. The caller then goes on with the last state seen.
        ADD_FAILURE() << "status " << s.status << " (error: " << s.error << "), wanted " << status;
        return s;
      }
      std::this_thread::sleep_for(2ms);
      s = tunnelSnapshot();
    }
    return s;
  }
  // The fake tool installed as name in a folder of its own.
  static std::string install(const files::TempDir& dir, const std::string& name, unsigned mode = 0755) {
    std::string path = dir.path() + "/" + name;
    // A mode such as 0644 gives a complete tool that lacks only the execute bits, which the search
    // on the path has to pass by.
    files::writeFile(path, files::readFile(FAKE_TOOL), mode);
    return path;
  }
  // Demands the execute bit for owner, group and others together, not just for the user running
  // the test.
  static bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) == 0111;
  }
};

TEST_F(Tunnel, QuickModeFromDownloadToOnline) {
  plans.plan({"say 2026-01-01T03:00:00Z INF Thank you for trying Cloudflare Tunnel", "long 70000",
              "say INF |  Visit https://www.cloudflare.com or https://shop-77.trycloudflare.com now  |", "wait"});
  enable(cfgOf("quick"));
  TunnelStatus s = waitFor("online");
  // A line far over the reader's limit came first: it was skipped, not the
  // end of reading.
  EXPECT_EQ(s.url, "https://shop-77.trycloudflare.com");
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.progress, 100);
  EXPECT_EQ(s.port, remotePort());
  auto starts = plans.starts();
  ASSERT_EQ(starts.size(), 1u);
  // The tool is pointed at the port of the remote listener, not at the one LAN browsers use, so
  // what comes through the tunnel can be told apart.
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"tunnel", "--no-autoupdate", "--url",
                                                      "http://127.0.0.1:" + std::to_string(remotePort())}));
  EXPECT_EQ(starts[0].tunnelToken, "");
  EXPECT_TRUE(executable(cloudflaredPath()));
  // The download is written under the name with .tai added and takes its final name once checked;
  // nothing may be left under the first name.
  EXPECT_FALSE(files::exists(cloudflaredPath() + ".tai"));
  EXPECT_EQ(forwarder(), Forwarder::Cloudflared);

  // A restart kills the running copy and keeps the checked file.
  startTunnel();
  EXPECT_TRUE(waitGone(starts[0].pid, 2s));
  ASSERT_TRUE(plans.waitStarts(2));
  EXPECT_EQ(waitFor("online").url, "https://shop-77.trycloudflare.com");
  EXPECT_EQ(tools.hits("/cloudflared"), 1);
}

TEST_F(Tunnel, TokenModeIgnoresQuickAddressesAndTakesTheTokenFromTheEnvironment) {
  // The first run prints only a quick address, which says nothing about a named tunnel. The second
  // adds the line about a registered connection, and that is what makes this mode online.
  plans.plan(0, {"say INF |  https://noise-1.trycloudflare.com  |", "wait"});
  plans.plan(1, {"say INF |  https://noise-2.trycloudflare.com  |",
                 "say INF Registered tunnel connection connIndex=0 event=0 location=sin01", "wait"});
  RemoteCfg named = cfgOf("token");
  named.token = "eyJhIjoiSECRET";
  named.publicUrl = "https://pos.shop.vn";
  enable(named);
  ASSERT_TRUE(plans.waitStarts(1));
  // Gives the supervisor time to read the noise line; without the pause "starting" could be seen
  // simply because nothing had been read yet.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(tunnelSnapshot().status, "starting");
  startTunnel();
  TunnelStatus s = waitFor("online");
  // The tool's output never names this address, so it comes from the settings.
  EXPECT_EQ(s.url, "https://pos.shop.vn");
  auto starts = plans.starts();
  ASSERT_EQ(starts.size(), 2u);
  // The token must be absent here, since arguments show in the machine's process list; the next
  // check finds it in the environment instead.
  EXPECT_EQ(starts[1].args, (std::vector<std::string>{"tunnel", "--no-autoupdate", "run"}));
  EXPECT_EQ(starts[1].tunnelToken, "eyJhIjoiSECRET");
  EXPECT_EQ(starts[1].ngrokAuthtoken, "");
}

TEST_F(Tunnel, NgrokFromArchiveToOnline) {
  // The first line is at info level and has an address, but it is about ngrok's local web page and
  // must not count as online. The very long line after it has to be skipped without ending the
  // reading.
  plans.plan({"say t=2026-01-01T10:00:00+0700 lvl=info msg=\"starting web service\" addr=127.0.0.1:4040", "long 100000",
              "say " + kNgrokStarted, "wait"});
  enable(cfgOf("ngrok"));
  TunnelStatus s = waitFor("online");
  EXPECT_EQ(s.url, "https://shop.ngrok.app");
  EXPECT_EQ(s.progress, 100);
  auto starts = plans.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args,
            (std::vector<std::string>{"http", "127.0.0.1:" + std::to_string(remotePort()),
                                      "--url=https://shop.ngrok.app", "--log=stdout", "--log-format=logfmt"}));
  EXPECT_EQ(starts[0].ngrokAuthtoken, "2abcAUTH");
  EXPECT_EQ(starts[0].tunnelToken, "");
  EXPECT_TRUE(executable(ngrokPath()));
  EXPECT_EQ(forwarder(), Forwarder::Ngrok);
}

TEST_F(Tunnel, EndedToolIsRestartedAfterItsDelay) {
  // The run stays up for 100 ms after its address, long enough for the polling to see "online"
  // before the exit.
  plans.plan(0, {"say INF https://first.trycloudflare.com", "sleep 100", "exit 3"});
  plans.plan(1, {"say INF https://second.trycloudflare.com", "wait"});
  enable(cfgOf("quick"));
  EXPECT_EQ(waitFor("online").url, "https://first.trycloudflare.com");
  TunnelStatus s = waitFor("error");
  EXPECT_EQ(s.error, "Mất kết nối (exit status 3), đang thử lại...");
  // The address died with the tool, so it is cleared at once and not kept until the next one is
  // known.
  EXPECT_EQ(s.url, "");
  EXPECT_EQ(waitFor("online").url, "https://second.trycloudflare.com");
  EXPECT_EQ(plans.starts().size(), 2u);
  EXPECT_EQ(tools.hits("/cloudflared"), 1);
}

TEST_F(Tunnel, NgrokEndsErrorsAndConflicts) {
  // Four starts in a row: a silent exit, an error line followed by an exit, a conflict with the
  // tool still running, and a good run. In the second the text of the line is shown and not "exit
  // status 1".
  plans.plan(0, {"exit 2"});
  plans.plan(1, {R"(say t=1 lvl=eror msg="session closed" err="authentication failed: bad token")", "exit 1"});
  plans.plan(2, {"say " + kNgrokBusy, "wait"});
  plans.plan(3, {"say " + kNgrokStarted, "wait"});
  enable(cfgOf("ngrok"));
  // Each error lasts as long as the restart delay.
  for (const std::string& error : {std::string("ngrok dừng (exit status 2) – đang thử lại..."),
                                   std::string("ngrok: authentication failed: bad token – đang thử lại..."),
                                   ngrokBusyMsg("shop.ngrok.app")}) {
    EXPECT_TRUE(proc::waitUntil([&] { return tunnelSnapshot().error == error; }, 15s))
        << "wanted " << error << ", last " << tunnelSnapshot().error;
    EXPECT_EQ(tunnelSnapshot().status, "error");
  }
  // The supervisor killed the tool whose domain is busy elsewhere.
  ASSERT_EQ(plans.starts().size(), 3u);
  EXPECT_TRUE(waitGone(plans.starts()[2].pid, 2s));
  EXPECT_EQ(waitFor("online").url, "https://shop.ngrok.app");
  EXPECT_EQ(plans.starts().size(), 4u);
}

// The interval after a conflict can only be seen from outside as the time between two starts, so
// the test notes the moment of seven starts and compares the six gaps.
TEST_F(Tunnel, ConflictsWaitLongerFromTheFifthUntilTheTunnelIsOnline) {
  cfg.conflictRestart = 100ms;
  TEST_setTunnelConfig(cfg);
  // This is the plan for the first five starts. Indices count from zero, so the two plans below
  // belong to the sixth and seventh.
  plans.plan({"say " + kNgrokBusy, "wait"});
  plans.plan(5, {"say " + kNgrokStarted, "sleep 50", "say " + kNgrokBusy, "wait"});
  // The last start measured stays online: a restart 100 ms after its
  // conflict would check the tool's digest while the test process exits.
  plans.plan(6, {"say " + kNgrokStarted, "wait"});
  std::vector<std::chrono::steady_clock::time_point> at;
  enable(cfgOf("ngrok"));
  for (size_t n = 1; n <= 7; ++n) {
    ASSERT_TRUE(plans.waitStarts(n, 10s)) << n;
    at.push_back(std::chrono::steady_clock::now());
  }
  // gap(i) is the time from start i + 1 to start i + 2, so gap(0) follows the first conflict and
  // gap(4) the fifth.
  auto gap = [&](size_t i) { return at[i + 1] - at[i]; };
  // The limit of 1500 ms lies between the short delay of 100 ms and the long one of 2000 ms, which
  // leaves a slow machine room without confusing the two.
  for (size_t i = 0; i < 4; ++i) EXPECT_LT(gap(i), 1500ms) << "after conflict " << i + 1;
  // Slightly under the configured 2000 ms, because each start is noticed a little late and a late
  // note of the fifth start shortens the measured gap.
  EXPECT_GE(gap(4), 1900ms) << "after the fifth conflict";
  // The sixth run came online before its conflict: the count began again.
  EXPECT_LT(gap(5), 1500ms);
}

TEST_F(Tunnel, FailuresAreShownAndNotRetried) {
  // One byte more than 5 MiB, that is 5242881 bytes. Its own digest is configured, so it passes
  // the check and fails only when the system tries to execute it.
  std::string zeros(5 * 1024 * 1024 + 1, '\0');
  tools.serve("/zeros", zeros);
  tools.serve("/zeros.zip", zipOf({{"ngrok", zeros}}));
  // A working tool of another size, and so with another digest: only the check can keep it from
  // running.
  tools.serve("/other", fakeToolBytes(6 * 1024 * 1024));
  tools.serve("/other.zip", zipOf({{"ngrok", fakeToolBytes(6 * 1024 * 1024)}}));
  tools.serve("/notzip", "this is not an archive");
  // Neither entry is named ngrok: the first only begins with it, the second is the other tool.
  tools.serve("/nongrok.zip", zipOf({{"ngrok.txt", "x"}, {"tools/cloudflared", toolBytes}}));
  tools.refuse("/gone", 404);
  tools.refuse("/busy", 503);
  // A free port has no listener, so the connection is refused and no HTTP status arrives. That
  // gives the message about the Internet instead of one with a number.
  std::string closed = "http://127.0.0.1:" + std::to_string(proc::freePort()) + "/cloudflared";
  std::string good = sha256Hex(toolBytes), zero = sha256Hex(zeros);
  struct Case {
    std::string mode, url, digest, error;
    bool prefix = false;  // error is the start of the text
  } cases[] = {
      {"quick", closed, good, "không tải được công cụ kết nối (kiểm tra Internet): ", true},
      {"quick", tools.url("/gone"), good, "tải công cụ kết nối lỗi 404"},
      {"quick", tools.url("/other"), good, kCheckFailed},
      {"quick", tools.url("/zeros"), zero, "Không chạy được công cụ kết nối: " + cloudflaredPath() + ": Exec format error"},
      {"ngrok", closed, good, "không tải được ngrok (kiểm tra Internet): ", true},
      {"ngrok", tools.url("/busy"), good, "tải ngrok lỗi 503"},
      {"ngrok", tools.url("/notzip"), good, "file ngrok lỗi: ", true},
      {"ngrok", tools.url("/nongrok.zip"), good, "không tìm thấy ngrok trong file tải về"},
      {"ngrok", tools.url("/other.zip"), good, kCheckFailed},
      {"ngrok", tools.url("/zeros.zip"), zero, "Không chạy được ngrok: " + ngrokPath() + ": Exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.url);
    // Each case changes a copy, so the tool that isn't under test keeps its working address and
    // digest.
    TunnelConfig t = cfg;
    (c.mode == "ngrok" ? t.ngrok : t.cloudflared) = {c.url, "1.0", c.digest};
    TEST_setTunnelConfig(t);
    // A file left by an earlier case could be taken as already present and hide the download this
    // case is about.
    testing::removeTree(toolsDir());
    enable(cfgOf(c.mode));
    TunnelStatus s = waitFor("error");
    if (c.prefix)
      EXPECT_TRUE(s.error.starts_with(c.error)) << s.error;
    else
      EXPECT_EQ(s.error, c.error);
    std::string tool = c.mode == "ngrok" ? ngrokPath() : cloudflaredPath();
    if (c.error == kCheckFailed) {
      // The file that failed is deleted, not put in place.
      EXPECT_FALSE(files::exists(tool));
      EXPECT_FALSE(files::exists(tool + ".tai"));
    }
    // No retry until the next start.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(tunnelSnapshot().error, s.error);
  }
  // Holds for the "Exec format error" cases too, as those files were never able to run and leave a
  // record.
  EXPECT_TRUE(plans.starts().empty());
}

// Both the size and the digest decide. A cloudflared of 5242880 bytes is fetched again although
// its digest is right, and one of 5242881 is kept; for ngrok the same step lies between 1048576
// and 1048577. A file above the limit with the wrong digest is replaced.
TEST_F(Tunnel, PresentToolIsKeptOnlyAboveItsSizeLimitAndWhenItPasses) {
  struct Case {
    bool ngrok;
    size_t size;
    bool matches;  // the present file has the configured digest
    bool fetched;
  } cases[] = {
      {false, 5242880, true, true},  {false, 5242881, true, false}, {false, 8000000, false, true},
      {true, 1048576, true, true},   {true, 1048577, true, false},  {true, 3000000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ngrok ? "ngrok " : "cloudflared ") + std::to_string(c.size));
    std::string present = fakeToolBytes(c.size);
    std::string path = c.ngrok ? ngrokPath() : cloudflaredPath();
    // In the matching cases the served file equals the present one, so the content can't show
    // whether a fetch took place and the hit count has to.
    std::string served = c.matches ? present : toolBytes;
    // The size is part of the route, so each case starts from a hit count of zero.
    std::string route = "/t" + std::to_string(c.size) + (c.ngrok ? ".zip" : "");
    tools.serve(route, c.ngrok ? zipOf({{"ngrok", served}}) : served);
    TunnelConfig t = cfg;
    (c.ngrok ? t.ngrok : t.cloudflared) = {tools.url(route), "1.0", sha256Hex(served)};
    TEST_setTunnelConfig(t);
    testing::removeTree(toolsDir());
    std::filesystem::create_directories(toolsDir());
    files::writeFile(path, present, 0755);
    // The download functions are called directly, without the supervisor, so no tool is run and
    // the returned status can be looked at.
    Status err = c.ngrok ? downloadNgrok() : downloadCloudflared();
    EXPECT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(tools.hits(route), c.fetched ? 1 : 0);
    EXPECT_EQ(sha256Hex(files::readFile(path)), sha256Hex(served));
  }
}

TEST_F(Tunnel, ProgressOnlyFromDownloadsOfKnownLength) {
  // One plan serves both modes, because each reads only its own kind of line.
  plans.plan({"say INF https://shop.trycloudflare.com", "say " + kNgrokStarted, "wait"});
  // A held route sends the first part of the body and then waits for release(), which freezes the
  // progress at a known value.
  tools.hold("/held", toolBytes);
  cfg.cloudflared.url = tools.url("/held");
  // The last argument makes the server send the archive without a length, so no percentage can be
  // worked out.
  tools.serve("/unsized.zip", zipOf({{"ngrok", toolBytes}}), false);
  cfg.ngrok.url = tools.url("/unsized.zip");
  TEST_setTunnelConfig(cfg);
  enable(cfgOf("quick"));
  waitFor("downloading");
  // The share of the first 256 KiB in whole percent, rounded down. With a tool of 6 MiB it would
  // be 26214400 / 6291456, so 4.
  int64_t part = int64_t(256 * 1024) * 100 / int64_t(toolBytes.size());
  EXPECT_TRUE(proc::waitUntil([&] { return tunnelSnapshot().progress == part; }, 10s)) << tunnelSnapshot().progress;
  EXPECT_EQ(tunnelSnapshot().status, "downloading");

  // A download without a length leaves the value as it was.
  enable(cfgOf("ngrok"));
  EXPECT_EQ(waitFor("online").progress, part);
  EXPECT_EQ(tools.hits("/unsized.zip"), 1);
  // The abandoned download still ends, and starts nothing.
  tools.release();
  // The progress value is shared by both tools, so the old cloudflared download still moves it to
  // 100 while ngrok is the one online.
  EXPECT_TRUE(proc::waitUntil([] { return tunnelSnapshot().progress == 100; }, 10s));
  // Its thread still checks the file's digest after the last byte. The
  // test ends only once the checked tool is in place: a test process ends
  // through exit(), whose handlers free libcrypto's state under a digest
  // still being taken (the server itself ends through _Exit).
  EXPECT_TRUE(proc::waitUntil([] { return files::exists(cloudflaredPath()); }, 10s));
  std::this_thread::sleep_for(300ms);
  // The single start is ngrok's. The finished cloudflared download belongs to a start that has
  // since been replaced, so it must neither run its tool nor touch the status.
  EXPECT_EQ(plans.starts().size(), 1u);
  EXPECT_EQ(tunnelSnapshot().status, "online");
}

// Two starts overlap on one download: the later one waits for it and then finds the checked file
// in place. That is why one request and one running tool are expected, not two of each.
TEST_F(Tunnel, StartDuringADownloadWaitsForItAndRunsOneTool) {
  tools.hold("/held", toolBytes);
  cfg.cloudflared.url = tools.url("/held");
  TEST_setTunnelConfig(cfg);
  plans.plan({"say INF https://shop.trycloudflare.com", "wait"});
  enable(cfgOf("quick"));
  waitFor("downloading");
  startTunnel();
  EXPECT_EQ(waitFor("downloading").status, "downloading");
  tools.release();
  waitFor("online");
  // A second tool would be started right after the first, so the counts are taken only after a
  // pause.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tools.hits("/held"), 1);
  EXPECT_EQ(plans.starts().size(), 1u);
}

TEST_F(Tunnel, DisablingDuringADownloadStartsNothingAfterIt) {
  tools.hold("/held", toolBytes);
  cfg.cloudflared.url = tools.url("/held");
  TEST_setTunnelConfig(cfg);
  plans.plan({"say INF https://shop.trycloudflare.com", "wait"});
  enable(cfgOf("quick"));
  waitFor("downloading");
  disable();
  // Checked without polling: the state has to be "off" as soon as the start returns, even though
  // the server still holds the download.
  EXPECT_EQ(tunnelSnapshot().status, "off");
  tools.release();
  // The download runs to its end and puts the checked tool in place ...
  EXPECT_TRUE(proc::waitUntil([] { return files::exists(cloudflaredPath()); }, 10s));
  // The tool would be run just after its file appears, so looking immediately would prove nothing.
  std::this_thread::sleep_for(500ms);
  // ... but nothing runs it.
  EXPECT_TRUE(plans.starts().empty());
  EXPECT_EQ(tunnelSnapshot().status, "off");
}

TEST_F(Tunnel, SavingWhileRunningKillsTheToolWithoutARestart) {
  plans.plan({"say INF https://shop.trycloudflare.com", "wait"});
  enable(cfgOf("quick"));
  waitFor("online");
  // The pid is noted before the stop, so that the wait below is for this very process.
  pid_t pid = plans.starts().at(0).pid;
  disable();
  EXPECT_TRUE(waitGone(pid, 1s));
  std::this_thread::sleep_for(600ms);  // twice the restart delay
  EXPECT_EQ(plans.starts().size(), 1u);
  TunnelStatus s = tunnelSnapshot();
  EXPECT_EQ(s.status, "off");
  EXPECT_EQ(s.url, "");
  // With no tool running, no header may decide the client's address any more, so the forwarder
  // must be reset along with the status.
  EXPECT_EQ(forwarder(), Forwarder::None);
}

TEST_F(Tunnel, InstalledCopyOnThePathRunsWithoutADownload) {
  // Copies the search must pass by: one not executable, and a folder named
  // like the tool.
  files::TempDir skipped, installed;
  install(skipped, "cloudflared", 0644);
  install(skipped, "ngrok", 0644);
  std::filesystem::create_directories(installed.path() + "/sub/ngrok");
  std::string cloudflared = install(installed, "cloudflared"), ngrok = install(installed, "ngrok");
  // The list mixes a relative entry, an empty one, the folder with non-executable files, the one
  // where ngrok is a directory, and at last the right folder with a slash at its end. The path
  // shown later must not contain that slash twice.
  cfg.searchPath = "bin::" + skipped.path() + ":" + installed.path() + "/sub:" + installed.path() + "/";
  TEST_setTunnelConfig(cfg);
  plans.plan({"say INF |  https://shop-5.trycloudflare.com  |", "say " + kNgrokStarted, "wait"});
  // Another run of the installed program, as a system service would be: the
  // tunnel's start leaves it alone.
  platform::ChildSpec other;
  other.path = cloudflared;
  auto service = platform::Child::start(other);
  ASSERT_TRUE(service.ok()) << service.status().text();
  // The other copy must be running before the tunnel starts, or there would be nothing for the
  // start to leave alone.
  ASSERT_TRUE(plans.waitStarts(1));
  struct Case {
    std::string mode, path, url;
  } cases[] = {{"quick", cloudflared, "https://shop-5.trycloudflare.com"},
               {"ngrok", ngrok, "https://shop.ngrok.app"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    enable(cfgOf(c.mode));
    TunnelStatus s = waitFor("online");
    EXPECT_EQ(s.url, c.url);
    const ToolState& tool = c.mode == "ngrok" ? s.tools.ngrok : s.tools.cloudflared;
    EXPECT_EQ(tool.source, ToolState::kInstalled);
    EXPECT_EQ(tool.path, c.path);
    EXPECT_EQ(tool.text, "Dùng " + std::string(c.mode == "ngrok" ? "ngrok" : "cloudflared") + " đã cài trên máy (" +
                             c.path + "), không cần tải về.");
  }
  // Neither tool was requested, and the two checks below make sure that nothing was copied into
  // the tools folder either.
  EXPECT_EQ(tools.hits("/cloudflared") + tools.hits("/ngrok.zip"), 0);
  EXPECT_FALSE(files::exists(cloudflaredPath()));
  EXPECT_FALSE(files::exists(ngrokPath()));
  EXPECT_TRUE(testing::alive((*service)->pid()));
  (*service)->kill();
  (*service)->wait();
}

TEST_F(Tunnel, OwnerPinnedReleaseRunsOnlyWhenItsDigestMatches) {
  // The build pins nothing: only what the owner enters can be fetched.
  cfg.cloudflared = {tools.url("/download/{version}/cloudflared-linux-amd64"), "", ""};
  cfg.ngrok = {tools.url("/ngrok-v3-{version}-linux-amd64.zip"), "", ""};
  TEST_setTunnelConfig(cfg);
  tools.serve("/download/2025.1.1/cloudflared-linux-amd64", toolBytes);
  tools.serve("/ngrok-v3-3.20.0-linux-amd64.zip", zipOf({{"ngrok", toolBytes}}));
  plans.plan({"say INF |  https://shop-6.trycloudflare.com  |", "say " + kNgrokStarted, "wait"});
  std::string good = sha256Hex(toolBytes), other = sha256Hex("another build");
  struct Case {
    std::string mode, version, digest, route;
    bool runs;
  } cases[] = {
      // Entered digests are taken in either case, spaces around trimmed.
      {"quick", " 2025.1.1 ", upperCase(good), "/download/2025.1.1/cloudflared-linux-amd64", true},
      {"quick", "2025.1.1", other, "/download/2025.1.1/cloudflared-linux-amd64", false},
      {"ngrok", "3.20.0", good + " ", "/ngrok-v3-3.20.0-linux-amd64.zip", true},
      {"ngrok", "3.20.0", other, "/ngrok-v3-3.20.0-linux-amd64.zip", false},
  };
  size_t started = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.digest);
    // An empty folder makes every case download, so the hit count must grow by exactly one whether
    // or not the digest matches.
    testing::removeTree(toolsDir());
    RemoteCfg r = cfgOf(c.mode);
    (c.mode == "ngrok" ? r.ngrokVersion : r.cloudflaredVersion) = c.version;
    (c.mode == "ngrok" ? r.ngrokSha256 : r.cloudflaredSha256) = c.digest;
    // The good and the bad case of a mode share a route, so the count is compared with its value
    // before the start and not with a fixed number.
    int hits = tools.hits(c.route);
    enable(r);
    TunnelStatus s = waitFor(c.runs ? "online" : "error");
    EXPECT_EQ(tools.hits(c.route), hits + 1);
    const ToolState& tool = c.mode == "ngrok" ? s.tools.ngrok : s.tools.cloudflared;
    EXPECT_EQ(tool.source, ToolState::kOwner);
    // The trimmed version is the one used, while the entered fields return what was typed, spaces
    // and letter case included.
    EXPECT_EQ(tool.version, trimSpace(c.version));
    EXPECT_EQ(tool.enteredVersion, c.version);
    EXPECT_EQ(tool.enteredSha256, c.digest);
    std::string path = c.mode == "ngrok" ? ngrokPath() : cloudflaredPath();
    EXPECT_EQ(tool.path, path);
    if (c.runs) {
      EXPECT_TRUE(executable(path));
      ++started;
    } else {
      EXPECT_EQ(s.error, kCheckFailed);
      EXPECT_FALSE(files::exists(path));
      EXPECT_FALSE(files::exists(path + ".tai"));
    }
    // The number of starts runs on over the cases, so a rejected file that was run after all would
    // raise it above started.
    EXPECT_EQ(plans.starts().size(), started);
  }
}

TEST_F(Tunnel, WithoutAnInstalledCopyOrAPinnedReleaseTheStatusSaysWhatToDo) {
  // Half a pin is no pin: with a version but no digest the build offers nothing to download, and
  // the rows with empty fields get the "missing" text.
  cfg.cloudflared.sha256 = "";  // the build names a version but no digest
  cfg.ngrok = {tools.url("/ngrok.zip"), "", ""};
  TEST_setTunnelConfig(cfg);
  const std::string cloudflaredHow =
      "Làm một trong hai cách: (1) cài cloudflared vào máy chủ từ kho phần mềm của Cloudflare (ví dụ: sudo apt install "
      "cloudflared), rồi bấm \"Kết nối lại\"; (2) nhập phiên bản cloudflared (ví dụ 2024.12.2) và mã SHA-256 của file "
      "cloudflared-linux-amd64 ghi trong trang phát hành của phiên bản đó, rồi bấm \"Lưu\".";
  const std::string missing = "Chưa có cloudflared để kết nối: máy chưa cài và chưa có phiên bản kèm mã SHA-256 để tải. ";
  const std::string badVersion = "Phiên bản cloudflared đã nhập không hợp lệ: cần số phiên bản cụ thể (chữ, số, dấu "
                                 "chấm, gạch ngang), không dùng \"latest\". ";
  const std::string badDigest = "Mã SHA-256 đã nhập cho cloudflared không hợp lệ: cần đúng 64 ký tự 0-9, a-f. ";
  std::string good = sha256Hex(toolBytes);
  // When just one of the two fields is filled, the message is about the other: a version alone
  // gives the digest text, a digest alone the version text. The version becomes part of an
  // address, so "latest" and "../../evil" are refused. The digest ending in g has the right 64
  // characters, but g is not a hex digit.
  struct Case {
    std::string mode, version, digest, text;
  } cases[] = {
      {"quick", "", "", missing + cloudflaredHow},
      {"token", "", "", missing + cloudflaredHow},
      {"quick", "latest", good, badVersion + cloudflaredHow},
      {"quick", "../../evil", good, badVersion + cloudflaredHow},
      {"quick", "2024.12.2", "", badDigest + cloudflaredHow},
      {"quick", "", good, badVersion + cloudflaredHow},
      {"quick", "2024.12.2", good.substr(1) + "g", badDigest + cloudflaredHow},
      {"ngrok", "", "",
       "Chưa có ngrok để kết nối: máy chưa cài và chưa có phiên bản kèm mã SHA-256 để tải. Làm một trong hai cách: (1) "
       "cài ngrok vào máy chủ từ kho phần mềm của ngrok (ví dụ: sudo apt install ngrok), rồi bấm \"Kết nối lại\"; (2) "
       "nhập phiên bản ngrok và mã SHA-256 của file ngrok trong file nén ngrok-v3-<phiên bản>-linux-amd64.zip ghi trong "
       "trang phát hành của phiên bản đó, rồi bấm \"Lưu\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.version + " " + c.digest);
    RemoteCfg r = cfgOf(c.mode);
    // Token mode needs these two fields, so they are filled in and the missing tool is the only
    // thing left to report.
    r.token = "eyJ";
    r.publicUrl = "https://pos.shop.vn";
    (c.mode == "ngrok" ? r.ngrokVersion : r.cloudflaredVersion) = c.version;
    (c.mode == "ngrok" ? r.ngrokSha256 : r.cloudflaredSha256) = c.digest;
    // Switched off, the screen already tells what would be missing.
    disable();
    {
      std::lock_guard<StoreLock> g(gLock);
      db().remote = r;
    }
    // The settings stored above are still switched off, so this start only works out the tool
    // states and the snapshot can be read without waiting.
    startTunnel();
    TunnelStatus off = tunnelSnapshot();
    const ToolState& tool = c.mode == "ngrok" ? off.tools.ngrok : off.tools.cloudflared;
    EXPECT_EQ(off.status, "off");
    EXPECT_EQ(tool.source, ToolState::kNone);
    EXPECT_EQ(tool.text, c.text);
    EXPECT_EQ(tool.path, "");
    // Switched on, it is the error.
    enable(r);
    // The same text now appears as the error, so the screen gives the same advice before and after
    // switching on.
    EXPECT_EQ(waitFor("error").error, c.text);
  }
  // Refusing comes before any request: a bad version or digest must not cause even a download that
  // would be thrown away.
  EXPECT_EQ(tools.hits("/cloudflared") + tools.hits("/ngrok.zip"), 0);
  EXPECT_TRUE(plans.starts().empty());
}

TEST(TunnelLog, LineRules) {
  struct Q {
    // Only https and a single label of lower-case letters, digits or hyphens in front of the
    // domain are accepted, and a path after it is dropped. An address that doesn't fit is passed
    // over and the search goes on, so a.b is skipped and c is found in the same line.
    std::string line, want;
  } quick[] = {
      {"INF |  Visit https://www.cloudflare.com or https://ab-1.trycloudflare.com/x  |", "https://ab-1.trycloudflare.com"},
      {"https://AB.trycloudflare.com", ""},
      {"https://.trycloudflare.com", ""},
      {"https://a.b.trycloudflare.com https://c.trycloudflare.com", "https://c.trycloudflare.com"},
      {"http://ab.trycloudflare.com", ""},
  };
  for (const auto& q : quick) EXPECT_EQ(quickTunnelAddress(q.line, "trycloudflare.com"), q.want) << q.line;

  struct N {
    std::string line;
    NgrokLine::Kind kind;
    std::string text;
  } ngrok[] = {
      {kNgrokStarted, NgrokLine::Online, "https://shop.ngrok.app"},
      {R"(msg="started tunnel" url=https:// url=https://b.ngrok.app"x)", NgrokLine::Online, "https://b.ngrok.app"},
      {R"(msg="started tunnel" name=command_line)", NgrokLine::Online, "https://shop.ngrok.app"},
      {kNgrokBusy, NgrokLine::Conflict, ""},
      {R"(lvl=eror msg="session closed" err="authentication failed: bad token")", NgrokLine::Error,
       "ngrok: authentication failed: bad token"},
      {R"(lvl=eror obj=x err="a" next="b")", NgrokLine::Error, R"(ngrok: a" next="b)"},
      {R"(lvl=crit msg="x" err=nil foo=1)", NgrokLine::Error, R"(ngrok: lvl=crit msg="x" err=nil foo=1)"},
      {"ERR_NGROK_105 bad authtoken", NgrokLine::Error, "ngrok: ERR_NGROK_105 bad authtoken"},
      {"ERR_NGROK_x", NgrokLine::Ignore, ""},
      {R"(lvl=info msg="client session established" err=nil)", NgrokLine::Ignore, ""},
  };
  for (const auto& n : ngrok) {
    // The domain matters only for a started line that has no usable address. The texts lack the
    // note about retrying seen in the status, because the supervisor adds that later.
    NgrokLine r = readNgrokLine(n.line, "shop.ngrok.app");
    EXPECT_EQ(r.kind, n.kind) << n.line;
    EXPECT_EQ(r.text, n.text) << n.line;
  }
}

}  // namespace
}  // namespace vorda
