/*
 * Spawns the server binary as a child process, talks to it over HTTP on the loopback address and
 * reads what it leaves on disk. ProcessTest::startServing ties the parts together: freePort picks
 * a port, spawn builds a Proc, and waitServing polls until a request is answered. A Proc learns of
 * its child's end through running(), which reaps it and fills status_; waitExit, signal and kill
 * go through that same check. The login and sale helpers need a server that already answers, while
 * writeShop prepares a data folder before one starts.
 */
#include "proc_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/spawn.h"
#include "store/db.h"

namespace vorda::proc {

std::string vordaBin() {
  const char* bin = std::getenv("VORDA_BIN");
  if (bin && *bin) return bin;
  // Without the variable: the binary built beside this test program.
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length; a failure leaves
  // self empty and ends in the throw below.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, size_t(n)) : "";
  // Keeps the path up to and including its last slash: /b/tests becomes /b/vorda.
  std::string beside = self.substr(0, self.rfind('/') + 1) + "vorda";
  if (self.empty() || ::access(beside.c_str(), X_OK) != 0)
    throw std::runtime_error("VORDA_BIN is not set and no vorda beside the test program");
  return beside;
}

// Follows symbolic links. The mask drops the file type but keeps the set-id and sticky bits:
// 0100600 gives 0600.
mode_t fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
  return st.st_mode & 07777;
}

namespace {

// Numbers the output files, so that copies started one after another with the same outDir, as in a
// restart test, keep separate output.
std::atomic<int> spawnCount{0};

// A wait status as Proc keeps it: the exit status, or minus the signal.
int exitCode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1000; }

}  // namespace

Proc::Proc(const std::vector<std::string>& args, const std::string& outDir, const std::string& pathFirst,
           const std::vector<std::string>& extraEnv) {
  int n = ++spawnCount;
  outPath_ = outDir + "/stdout-" + std::to_string(n) + ".txt";
  errPath_ = outDir + "/stderr-" + std::to_string(n) + ".txt";

  std::vector<std::string> env = {
      "PATH=" + (pathFirst.empty() ? "" : pathFirst + ":") + "/usr/local/bin:/usr/bin:/bin",
      "TZ=Asia/Ho_Chi_Minh",
      "HOME=" + outDir,
      "VORDA_LISTEN_ADDR=127.0.0.1",
      // Every save is checked against a whole encoding of the store.
      "VORDA_SAVE_CHECK=1",
  };
  // An entry of extraEnv takes the place of the one above of its name.
  for (const std::string& e : extraEnv) {
    // The name keeps its equals sign, so that an entry for PATH= does not also remove one whose
    // name merely begins with PATH.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& d) { return d.starts_with(name); });
    env.push_back(e);
  }
  // These arrays only point into args and env, so neither may change before posix_spawn returns.
  // Both must end in a null pointer.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  platform::FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa.fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa.fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The test's own sockets and files stay with the test.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  platform::SpawnAttr attr;
  // posix_spawn returns the error number instead of setting errno. When the constructor throws,
  // the destructor does not run, so kill() never works with the initial pid_ of -1.
  int rc = ::posix_spawn(&pid_, args.at(0).c_str(), &fa.fa, &attr.attr, argv.data(), envp.data());
  if (rc != 0) throw std::runtime_error("posix_spawn " + args[0] + ": " + std::strerror(rc));
}

Proc::~Proc() { kill(); }

// Reaps the child when it has ended. Once status_ is set the pid is not used again, since the
// system may give it to another process.
bool Proc::running() {
  if (status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = exitCode(st);
    return false;
  }
  return r == 0;
}

// The predicate sets status_ as a side effect of running(); it is still empty when the limit
// passes first.
std::optional<int> Proc::waitExit(Ms limit) {
  waitUntil([&] { return !running(); }, limit);
  return status_;
}

// A child that ends between the check and the kill stays a zombie holding its pid, so the signal
// cannot reach a stranger.
void Proc::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

void Proc::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  // A signal to the test may interrupt the wait; trying again ensures the child is reaped. A child
  // ended by SIGKILL leaves status_ at -9.
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  status_ = exitCode(st);
}

std::string Proc::out() const { return exists(outPath_) ? readFile(outPath_) : ""; }
std::string Proc::err() const { return exists(errPath_) ? readFile(errPath_) : ""; }

std::string Proc::describe() const {
  std::string s = "--- stdout ---\n" + out() + "\n--- stderr ---\n" + err();
  if (status_) s += "\n--- status " + std::to_string(*status_);
  return s;
}

namespace {

bool bindable(int port, bool loopbackOnly) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

// Binding port 0 lets the kernel choose. Both sockets are closed before returning, so the port is
// not reserved and someone else may take it; startServing retries for that case.
int freePort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(s);
    // A choice of 65500 is rejected, because 65550 lies past the last port.
    if (port > 0 && port + 50 <= 65535 && bindable(port + 50, true)) return port;
  }
  throw std::runtime_error("no free port");
}

// The predicate runs before the clock is checked, so it is tried at least once even with a zero
// limit. A slow predicate can overrun the limit by its own running time.
bool waitUntil(const std::function<bool()>& pred, Ms limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

bool waitServing(Proc& p, int port, Ms limit, const std::string& host) {
  return waitUntil(
      [&] {
        // An early end throws with the child's output at once instead of polling until the limit.
        if (!p.running()) throw std::runtime_error("the process ended before serving\n" + p.describe());
        httplib::Client cli(host, port);
        cli.set_connection_timeout(1, 0);
        cli.set_read_timeout(5, 0);
        return bool(cli.Get("/api/whoami"));
      },
      limit);
}

// The size test comes first, so each fixed index up to 19 is within the line. A line "2024/01/02
// 03:04:05 ready" yields "ready"; one with nothing after the final space yields an empty message.
std::vector<std::string> logMessages(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (line[i] < '0' || line[i] > '9') return false;
    return true;
  };
  while (std::getline(in, line)) {
    // YYYY/MM/DD HH:MM:SS message
    if (line.size() < 20 || !digits(0, 4) || line[4] != '/' || !digits(5, 2) || line[7] != '/' || !digits(8, 2) ||
        line[10] != ' ' || !digits(11, 2) || line[13] != ':' || !digits(14, 2) || line[16] != ':' || !digits(17, 2) ||
        line[19] != ' ')
      continue;
    out.push_back(line.substr(20));
  }
  return out;
}

// rfind with position 0 can match only at the start, so it serves as a prefix test without
// searching the whole message.
size_t logsStartingWith(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  for (const auto& m : logMessages(text)) n += m.rfind(prefix, 0) == 0;
  return n;
}

bool hasLogStartingWith(const std::string& text, const std::string& prefix) { return logsStartingWith(text, prefix) > 0; }

// A folder that cannot be opened adds no entries, so a missing dir gives an empty map.
std::map<std::string, Entry> snapshot(const std::string& dir) {
  std::map<std::string, Entry> out;
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    std::string full = rel.empty() ? dir : dir + "/" + rel;
    DIR* d = ::opendir(full.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string r = rel.empty() ? name : rel + "/" + name;
      std::string p = dir + "/" + r;
      struct stat st {};
      // lstat describes a link itself, so a link to a folder is not walked. An entry that vanished
      // since readdir is skipped, as the server may be writing meanwhile.
      if (::lstat(p.c_str(), &st) != 0) continue;
      Entry en;
      en.dir = S_ISDIR(st.st_mode);
      en.mode = st.st_mode & 07777;
      en.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      // A file without any read bit, or one that fails to read, is still listed, with empty bytes.
      if (!en.dir && (st.st_mode & 0444)) {
        try {
          en.bytes = readFile(p);
        } catch (const std::exception&) {
        }
      }
      out[r] = en;
      if (en.dir) walk(r);
    }
    ::closedir(d);
  };
  walk("");
  return out;
}

// The .sig file is written before marker appears, so a test that waits for marker can then read
// both. The paths stand inside single quotes in the script and must not contain one.
void fakeBrowser(const std::string& binDir, const std::string& marker) {
  ::mkdir(binDir.c_str(), 0755);
  // Written whole, then renamed, so a reader never sees half of it.
  // The signal state it was started with goes to marker.sig.
  writeFile(binDir + "/xdg-open",
            "#!/bin/sh\ngrep -E '^Sig(Blk|Ign):' /proc/$$/status > '" + marker + ".sig'\nprintf '%s' \"$1\" > '" +
                marker + ".part' && mv '" + marker + ".part' '" + marker + "'\n",
            0755);
}

// Needs both a finished backup and no .tmp name anywhere below data: backups/db-1.json.tmp does
// not count as a backup and also holds the answer at false. A missing folder gives false too.
bool startupWritesDone(const std::string& data) {
  bool backup = false, tmp = false;
  for (const auto& [name, e] : snapshot(data)) {
    if (name.rfind("backups/db-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
      backup = true;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) tmp = true;
  }
  return backup && !tmp;
}

namespace {

struct TokenReply {
  std::string token;
};
JSON_FIELDS(TokenReply, JF(token))

httplib::Result postLogin(int port, const std::string& username = "admin", const std::string& password = "tepuk") {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(2, 0);
  cli.set_read_timeout(10, 0);
  json::Object body;
  body.set("username", username).set("password", password);
  return cli.Post("/api/login", json::encode(body), "application/json");
}

}  // namespace

int loginAdmin(int port) {
  auto res = postLogin(port);
  return res ? res->status : 0;
}

std::string adminToken(int port) { return loginToken(port, "admin", "tepuk"); }

// Only a 200 reply is decoded; otherwise the token keeps its initial empty value.
std::string loginToken(int port, const std::string& username, const std::string& password) {
  auto res = postLogin(port, username, password);
  TokenReply t;
  if (res && res->status == 200) json::decode(res->body, t);
  return t.token;
}

size_t storedSessions(const std::string& dbText) {
  DB d;
  json::decode(dbText, d);
  return d.sessions.size();
}

std::set<std::string> storedUsers(const std::string& dbText) {
  DB d;
  json::decode(dbText, d);
  std::set<std::string> out;
  for (const auto& [id, u] : d.users) out.insert(u.username);
  return out;
}

// The config and store are written directly, so this must run before the server starts on the
// folder. An existing folder is kept, but both files are replaced.
void writeShop(const std::string& data, int sessions) {
  ::mkdir(data.c_str(), 0755);
  writeFile(data + "/cauhinh.json", "{\n \"mode\": \"server\",\n \"server\": \"\"\n}");
  DB d;
  d.version = 1;
  auto& stored = d.sessions.make();
  Time now = Time::now();
  for (int i = 0; i < sessions; ++i) stored["earlier-session-" + std::to_string(i)] = Session{"nobody", now};
  Product& p = d.products["p"];
  p.id = "p";
  p.code = "SP1";
  p.name = "Bút";
  p.type = "normal";
  // The stock and the opening move below carry the same quantity, so the history accounts for all
  // the stock.
  p.stock = std::map<std::string, double>{{"CN1", kOpeningStock}};
  d.moves.make().push_back(StockMove{now, "p", "CN1", kOpeningStock, kOpeningStock, 0, "opening", "", ""});
  writeFile(data + "/db.json", json::encode(d), 0600);
}

// Sells the product that writeShop creates; 1 unit at 5000 matches the 5000 paid. A status of 0
// does not prove that nothing was sold: the reply may have timed out after the server took the
// request.
std::optional<Sale> sellOne(int port, const std::string& token, int* status) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1, 0);
  c.set_read_timeout(5, 0);
  auto res = c.Post("/api/invoices", {{"X-Token", token}},
                    R"({"lines":[{"productId":"p","qty":1,"price":5000}],"payCash":5000})", "application/json");
  if (status) *status = res ? res->status : 0;
  if (!res || res->status != 200) return std::nullopt;
  Invoice inv;
  json::decode(res->body, inv);
  return Sale{inv.id, inv.code};
}

void ProcessTest::makeData() const { ::mkdir(data_.c_str(), 0755); }

// env_ is read at each start, so changing it affects later copies only.
std::unique_ptr<Proc> ProcessTest::spawn(const std::vector<std::string>& flags, const std::string& pathFirst) const {
  std::vector<std::string> args{vordaBin()};
  args.insert(args.end(), flags.begin(), flags.end());
  return std::make_unique<Proc>(args, root_, pathFirst, env_);
}

// Makes at most four attempts, each with a new port and flags built for it. Leaving an attempt
// destroys its Served, which kills a child still running.
ProcessTest::Served ProcessTest::startServing(const std::function<std::vector<std::string>(int)>& makeFlags,
                                              const std::string& pathFirst) const {
  for (int attempt = 0;; ++attempt) {
    Served s;
    s.port = freePort();
    s.proc = spawn(makeFlags(s.port), pathFirst);
    try {
      if (waitServing(*s.proc, s.port)) return s;
      throw std::runtime_error("not serving on port " + std::to_string(s.port) + " in time\n" + s.proc->describe());
    } catch (const std::runtime_error&) {
      std::string err = s.proc->err();
      // waitExit counts here as "has ended", whatever the exit status, even 0. The phrase must
      // match the server's own message on stderr, or a taken port would fail the test instead of
      // being retried.
      bool taken = s.proc->waitExit(kExitLimit) && err.find("đang được dùng") != std::string::npos;
      if (!taken || attempt >= 3) throw;
    }
  }
}

std::vector<std::string> ProcessTest::stdFlags(int port, const std::vector<std::string>& extra) const {
  std::vector<std::string> f{"-nobrowser", "-data", data_, "-port", std::to_string(port)};
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}

// The flags are built inside the lambda because the port can differ on each attempt.
ProcessTest::Served ProcessTest::startServing(const std::vector<std::string>& extra) const {
  return startServing([&](int port) { return stdFlags(port, extra); });
}

}  // namespace vorda::proc
