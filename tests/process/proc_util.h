#pragma once
// Starting the built binary (VORDA_BIN) as a child process: a fresh folder
// per test, free ports, captured output, and a child that is always killed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"

namespace vorda::proc {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Generous limits: the tests run on loaded two-core machines.
inline constexpr Ms kStartLimit = 30s;
inline constexpr Ms kExitLimit = 15s;

// VORDA_BIN, or else the vorda built beside the test program.
std::string vordaBin();

using files::exists;
using files::readFile;
using files::TempDir;
using files::writeFile;
mode_t fileMode(const std::string& path);  // permission bits; throws when missing

// One running copy of the binary. Standard output and error go to files
// (outside the data folder) so that they can be read at any time.
class Proc {
 public:
  // argv[0] is the binary; pathFirst, when given, is put in front of PATH;
  // env entries ("NAME=value") are added to the child's small environment
  // (one with the name of an entry there takes its place).
  Proc(const std::vector<std::string>& args, const std::string& outDir, const std::string& pathFirst = "",
       const std::vector<std::string>& env = {});
  ~Proc();  // kills the child when it still runs
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status, or minus the signal that ended it; nothing when the
  // child still runs after the limit.
  std::optional<int> waitExit(Ms limit = kExitLimit);
  void signal(int sig);
  void kill();  // SIGKILL and reap
  std::string out() const;
  std::string err() const;
  std::string describe() const;  // output of both streams, for failure messages

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_, errPath_;
};

// A port free on every interface at the moment of the call, whose remote
// listener port (50 above) is free as well.
int freePort();

// Polls until pred holds; false at the limit.
bool waitUntil(const std::function<bool()>& pred, Ms limit);

// Waits until the child answers an HTTP request on host:port (any reply).
// False when the child ended first or the limit passed.
bool waitServing(Proc& p, int port, Ms limit = kStartLimit, const std::string& host = "127.0.0.1");

// The messages of the log lines in text (each line "YYYY/MM/DD HH:MM:SS
// message"); lines without that prefix are left out.
std::vector<std::string> logMessages(const std::string& text);
bool hasLogStartingWith(const std::string& text, const std::string& prefix);
size_t logsStartingWith(const std::string& text, const std::string& prefix);

// Every entry below dir (relative path → kind, bytes, mode, mtime), for
// checking that a folder was not touched.
struct Entry {
  bool dir = false;
  std::string bytes;
  mode_t mode = 0;
  int64_t mtimeNs = 0;
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> snapshot(const std::string& dir);

// An executable xdg-open in binDir that records its first argument in
// marker (and the signal state it started with, the SigBlk and SigIgn lines
// of /proc, in marker + ".sig"); stands in for the desktop's browser opener.
void fakeBrowser(const std::string& binDir, const std::string& marker);

// A server's own start-up writes (the fresh store, the day's backup) are
// over once the backup has been renamed into place.
bool startupWritesDone(const std::string& data);

// POST /api/login as the first administrator; the HTTP status, 0 when no
// reply came.
int loginAdmin(int port);
// The same login's session token; empty when it failed.
std::string adminToken(int port);
// The session token of another user's login; empty when it failed.
std::string loginToken(int port, const std::string& username, const std::string& password);

// The number of sessions stored in a db.json text (throws when it does not
// decode as a complete store).
size_t storedSessions(const std::string& dbText);
// The user names stored in a db.json text (throws the same way).
std::set<std::string> storedUsers(const std::string& dbText);

// A shop to sell in, written to the data folder data (made first) in
// server mode: one product "p" (code SP1) with kOpeningStock in branch CN1
// and its opening move, and sessions earlier sessions that give db.json
// some size (so that a save takes a while).
inline constexpr double kOpeningStock = 1e6;
void writeShop(const std::string& data, int sessions);
// One unit of "p" sold for cash through POST /api/invoices on port: the
// invoice's id and code when the sale was acknowledged (status 200), else
// nothing; status, when given, is set to the reply's status (0 without one).
struct Sale {
  std::string id, code;
};
std::optional<Sale> sellOne(int port, const std::string& token, int* status = nullptr);

// A test with its own folder: root/data is the data folder handed to the
// binary, root holds the captured output and the fake desktop tools.
class ProcessTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string root_ = tmp_.path();
  std::string data_ = root_ + "/data";
  // Added to the environment of every copy this test starts.
  std::vector<std::string> env_;

  std::string db() const { return data_ + "/db.json"; }
  void makeData() const;

  std::unique_ptr<Proc> spawn(const std::vector<std::string>& flags, const std::string& pathFirst = "") const;

  struct Served {
    std::unique_ptr<Proc> proc;
    int port = 0;
  };
  // Starts the binary with the flags that makeFlags gives for a free port
  // and waits until it serves. A port taken by someone else between the
  // choice and the start is replaced by another; any other early end
  // throws with the child's output.
  Served startServing(const std::function<std::vector<std::string>(int port)>& makeFlags,
                      const std::string& pathFirst = "") const;
  // -nobrowser -data <data> -port <port> plus extra.
  Served startServing(const std::vector<std::string>& extra = {}) const;
  std::vector<std::string> stdFlags(int port, const std::vector<std::string>& extra = {}) const;
};

}  // namespace vorda::proc
