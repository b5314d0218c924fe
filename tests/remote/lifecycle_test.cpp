// The tool's life bound to the server's: the built binary runs the fake
// tool, is killed, and a later start stops a copy left behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "process/proc_util.h"
#include "remote/fake_tools.h"
#include "store/helpers.h"

namespace vorda::proc {
namespace {

using testing::alive;
using testing::waitGone;

class ToolLife : public ProcessTest {
 protected:
  testing::ToolPlans plans;
  testing::ToolServer tools;
  std::string bytes = testing::fakeToolBytes();

  ToolLife() {
    tools.serve("/cloudflared", bytes);
    env_ = {"VORDA_CLOUDFLARED_URL=" + tools.url("/cloudflared"), "VORDA_CLOUDFLARED_VERSION=2024.12.2",
            "VORDA_CLOUDFLARED_SHA256=" + sha256Hex(bytes),
            "VORDA_NGROK_URL=" + tools.url("/none"), "FAKE_TOOL_DIR=" + plans.dir(),
            // db.json written soon after a change, as in a quiet shop.
            "VORDA_SNAPSHOT_QUIET_MS=100"};
    plans.plan({"say INF |  https://shop-1.trycloudflare.com  |", "wait"});
  }
  ~ToolLife() override {
    for (const auto& s : plans.starts())
      if (alive(s.pid)) ::kill(s.pid, SIGKILL);
  }
};

TEST_F(ToolLife, ToolNeverOutlivesTheServerAndAStaleCopyIsStoppedAtStart) {
  auto first = startServing({"-server"});
  std::string token = adminToken(first.port);
  ASSERT_FALSE(token.empty()) << first.proc->describe();
  httplib::Client c("127.0.0.1", first.port);
  httplib::Headers h = {{"X-Token", token}};
  ASSERT_EQ(c.Put("/api/me/password", h, R"({"old":"tepuk","new":"Manh-hon-1"})", "application/json")->status, 200);
  auto saved = c.Put("/api/remote/config", h, R"({"enabled":true,"mode":"quick"})", "application/json");
  ASSERT_EQ(saved->status, 200) << saved->body;
  ASSERT_TRUE(plans.waitStarts(1, 20s)) << first.proc->describe();
  pid_t tool = plans.starts()[0].pid;
  ASSERT_TRUE(waitUntil([&] { return c.Get("/api/remote/status", h)->body.find("\"online\"") != std::string::npos; },
                        10s));
  ASSERT_TRUE(waitUntil([&] { return readFile(db()).find("\"enabled\":true") != std::string::npos; }, 10s));

  first.proc->kill();
  EXPECT_TRUE(waitGone(tool, 1s)) << "the tool outlived the killed server";

  // A copy left running from the tool's path, as an earlier run could.
  std::string path = data_ + "/TruyCapTuXa/cloudflared";
  plans.plan(1, {"wait"});
  pid_t stale = ::fork();
  if (stale == 0) {
    execl(path.c_str(), path.c_str(), "tunnel", "--left-over", nullptr);
    _exit(127);
  }
  ASSERT_TRUE(plans.waitStarts(2));
  ASSERT_TRUE(alive(stale));

  auto second = startServing({"-server"});
  ASSERT_TRUE(plans.waitStarts(3, 20s)) << second.proc->describe();
  int status = 0;
  ASSERT_EQ(::waitpid(stale, &status, WNOHANG), stale) << "the stale copy still runs after the new start";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  pid_t fresh = plans.starts()[2].pid;
  EXPECT_TRUE(alive(fresh));

  // Ending normally ends the tool too.
  second.proc->signal(SIGTERM);
  EXPECT_TRUE(second.proc->waitExit());
  EXPECT_TRUE(waitGone(fresh, 1s));
}

}  // namespace
}  // namespace vorda::proc
