// Child programs through the layer: tied to the server's life, stopped with
// what they started, stale copies found by their program file, and short
// runs with an argument vector, captured output and a time-out.
#include "platform/child.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "support/files.h"

namespace vorda {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the process pid ends (or has ended) within the time.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, int(limit.count()));
  ::close(fd);
  return n == 1;
}

// The first line the child writes.
std::string firstLine(const platform::Child& c) {
  std::string line;
  char ch;
  while (true) {
    Result<size_t> n = c.output().read(&ch, 1);
    if (!n.ok() || *n == 0 || ch == '\n') return line;
    line += ch;
  }
}

std::shared_ptr<platform::Child> start(const std::string& path, std::vector<std::string> args) {
  platform::ChildSpec spec;
  spec.path = path;
  spec.args = std::move(args);
  Result<std::shared_ptr<platform::Child>> c = platform::Child::start(spec);
  if (!c.ok()) throw std::runtime_error(c.status().text());
  return *c;
}

// However the server ends, its child ends with it: here the server is a
// process of the test's own, killed with SIGKILL, which runs no code of
// its own on the way out.
TEST(TiedChild, DiesWhenTheProcessThatStartedItIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::close(report[0]);
    std::shared_ptr<platform::Child> c;
    try {
      c = start("/bin/sleep", {"600"});
    } catch (...) {
    }
    pid_t child = c ? c->pid() : -1;
    if (::write(report[1], &child, sizeof child) != sizeof child) _exit(1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), ssize_t(sizeof child));
  ::close(report[0]);
  ASSERT_GT(child, 0);
  EXPECT_FALSE(endsWithin(child, 200ms)) << "the child should run while its server does";
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  EXPECT_TRUE(endsWithin(child, 10s));
}

TEST(TiedChild, KillStopsWhatTheChildStartedAndWaitTellsHowItEnded) {
  auto c = start("/bin/sh", {"-c", "sleep 600 & echo $!; wait"});
  const pid_t grandchild = std::stoi(firstLine(*c));
  c->kill();
  EXPECT_EQ(c->wait(), "signal: killed");
  EXPECT_TRUE(endsWithin(grandchild, 10s));

  auto done = start("/bin/sh", {"-c", "exit 3"});
  EXPECT_EQ(done->wait(), "exit status 3");

  platform::ChildSpec missing;
  missing.path = "/nonexistent/tool";
  Result<std::shared_ptr<platform::Child>> r = platform::Child::start(missing);
  EXPECT_EQ(r.status().text(), "/nonexistent/tool: No such file or directory");
  EXPECT_EQ(r.status().code(), ENOENT);
}

TEST(TiedChild, TheEnvironmentCarriesWhatTheArgumentsMustNot) {
  platform::ChildSpec spec;
  spec.path = "/bin/sh";
  spec.args = {"-c", "echo \"$TUNNEL_TOKEN|$HOME\""};
  spec.env = {{"TUNNEL_TOKEN", "secret value"}};
  Result<std::shared_ptr<platform::Child>> c = platform::Child::start(spec);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(firstLine(**c), "secret value|" + std::string(std::getenv("HOME") ? std::getenv("HOME") : ""));
  EXPECT_EQ((*c)->wait(), "exit status 0");
}

// Copies of a program left running are found by their program file, also
// once that file has been replaced; other programs are left alone.
TEST(StaleCopies, OnlyCopiesOfThatProgramFileAreStopped) {
  files::TempDir d;
  const std::string sleep = files::readFile("/bin/sleep");
  const std::string tool = d.path() + "/cloudflared", other = d.path() + "/ngrok";
  files::writeFile(tool, sleep, 0755);
  files::writeFile(other, sleep, 0755);
  auto first = start(tool, {"600"}), second = start(tool, {"600"}), bystander = start(other, {"600"});
  platform::killStale(tool);
  EXPECT_EQ(first->wait(), "signal: killed");
  EXPECT_EQ(second->wait(), "signal: killed");
  EXPECT_FALSE(endsWithin(bystander->pid(), 200ms));

  // A new download replaced the file under a running copy.
  auto replaced = start(tool, {"600"});
  ASSERT_TRUE(platform::writeFileAtomic(tool, sleep, 0755).ok());
  platform::killStale(tool);
  EXPECT_EQ(replaced->wait(), "signal: killed");
  EXPECT_FALSE(endsWithin(bystander->pid(), 100ms));
  bystander->kill();
  EXPECT_EQ(bystander->wait(), "signal: killed");
}

TEST(RunProgram, ArgumentsReachTheProgramAsTheyAreNeverThroughAShell) {
  files::TempDir d;
  const std::string planted = d.path() + "/planted";
  Result<platform::ProgramRun> r =
      platform::runProgram({"printf", "%s|", "a b", "$(touch " + planted + ")", "; rm -rf x", "*"}, "", 10s);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_TRUE(r->succeeded());
  EXPECT_EQ(r->out, "a b|$(touch " + planted + ")|; rm -rf x|*|");
  EXPECT_FALSE(files::exists(planted));
}

TEST(RunProgram, InputGoesInAndBothOutputsComeBackWithTheStatus) {
  const std::string input(300000, 'i');  // more than a pipe holds
  Result<platform::ProgramRun> r = platform::runProgram({"sh", "-c", "cat; echo oops >&2; exit 3"}, input, 10s);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->out == input) << r->out.size();
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->status, 3);
  EXPECT_FALSE(r->succeeded());

  Result<platform::ProgramRun> missing = platform::runProgram({"vorda-no-such-program"}, "", 10s);
  EXPECT_EQ(missing.status().code(), ENOENT);
}

TEST(RunProgram, TheTimeOutKillsItAndWhatItStarted) {
  const auto start = Clock::now();
  Result<platform::ProgramRun> r = platform::runProgram({"sh", "-c", "sleep 600 & echo $!; wait"}, "", 500ms);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(r->timedOut);
  EXPECT_FALSE(r->succeeded());
  ASSERT_FALSE(r->out.empty());
  EXPECT_TRUE(endsWithin(std::stoi(r->out), 10s));
}

}  // namespace
}  // namespace vorda
