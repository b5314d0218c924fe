#include "platform/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
// This C library's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vorda::platform {

namespace {

// The environment of the child: the server's own with spec's entries put
// in place of (or after) the variables of the same names.
std::vector<std::string> childEnv(const ChildSpec& spec) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : spec.env)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : spec.env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string endText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    if (!name.empty()) name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return "exit status " + std::to_string(status);
}

// The program file of a running process; empty when it cannot be read (the
// process ended, or belongs to someone we may not inspect).
std::string exeOf(pid_t pid) {
  char buf[PATH_MAX + 32];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

Result<std::shared_ptr<Child>> Child::start(const ChildSpec& spec) {
  // Everything the child needs is built before the fork: after it, in a
  // process with other threads, only async-signal-safe calls are allowed.
  std::vector<std::string> argText{spec.path};
  argText.insert(argText.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> envText = childEnv(spec);
  std::vector<char*> argv = pointers(argText), envp = pointers(envText);
  int target = spec.read == ChildSpec::Read::Stdout ? 1 : 2;
  int other = target == 1 ? 2 : 1;
  auto failure = [&](int e) { return Status::error(spec.path + ": " + std::strerror(e), e); };

  int out[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return failure(errno);
  Handle outR(out[0]), outW(out[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) return failure(errno);
  Handle reportR(report[0]), reportW(report[1]);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return failure(errno);
  if (pid == 0) {
    // The server holds back its stop signals and ignores some others; the
    // tool starts with the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
    // Killed when the server goes, however it goes; when it has already
    // gone before this line, the death signal would never come.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(127);
    setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, other);
    }
    dup2(out[1], target);
    execve(spec.path.c_str(), argv.data(), envp.data());
    int e = errno;
    ssize_t w = ::write(report[1], &e, sizeof e);
    (void)w;
    _exit(127);
  }
  setpgid(pid, pid);  // also from this side, so kill() never races the child's own call
  // Only the child holds the write ends now, so their reads end with it.
  outW = Handle(), reportW = Handle();
  int e = 0;
  Result<size_t> n = reportR.read(reinterpret_cast<char*>(&e), sizeof e);
  if (n.ok() && *n == sizeof e) {
    int status;
    ::waitpid(pid, &status, 0);
    return failure(e);
  }
  std::shared_ptr<Child> c(new Child());
  c->pid_ = pid;
  c->out_ = std::move(outR);
  // The child cannot have been reaped yet (only wait() does that), so the
  // id still names it.
  c->pidfd_ = pidfd_open(pid, 0);
  return c;
}

Child::~Child() {
  bool waited;
  {
    std::lock_guard<std::mutex> g(mu_);
    waited = ended_;
  }
  if (!waited && pid_ > 0) {
    kill();
    wait();
  }
  closeFd(pidfd_);
}

void Child::kill() {
  std::lock_guard<std::mutex> g(mu_);
  if (ended_) return;
  // Not reaped: the id, and the group named after it, are still the child's.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

std::string Child::wait() {
  // Wait without reaping, mark the child ended under the lock that kill()
  // takes, and only then reap: a signal can never reach a recycled id.
  siginfo_t info{};
  int rc;
  do {
    rc = pidfd_ >= 0 ? ::waitid(idtype_t(P_PIDFD), id_t(pidfd_), &info, WEXITED | WNOWAIT)
                     : ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  {
    std::lock_guard<std::mutex> g(mu_);
    ended_ = true;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  return endText(status);
}

void killStale(const std::string& path) {
  char real[PATH_MAX];
  std::string want = ::realpath(path.c_str(), real) ? std::string(real) : path;
  std::string replaced = want + " (deleted)";
  std::vector<int> stopped;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end;
      long id = std::strtol(e->d_name, &end, 10);
      if (*end || id <= 0 || id == ::getpid()) continue;
      std::string exe = exeOf(pid_t(id));
      if (exe != want && exe != replaced) continue;
      int fd = pidfd_open(pid_t(id), 0);
      if (fd < 0) continue;
      // Checked again through the pidfd's process: the id may have been
      // reused between the listing and the open.
      exe = exeOf(pid_t(id));
      if ((exe == want || exe == replaced) && pidfd_send_signal(fd, SIGKILL, nullptr, 0) == 0)
        stopped.push_back(fd);
      else
        ::close(fd);
    }
    ::closedir(d);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int fd : stopped) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() > 0) ::poll(&p, 1, int(left.count()));
    ::close(fd);
  }
}

}  // namespace vorda::platform
