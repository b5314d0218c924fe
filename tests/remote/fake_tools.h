#pragma once
// What the remote tests run instead of the real tunnel tools: the fake tool
// program, the plans it follows, and a download server on 127.0.0.1.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace vorda::testing {

// The fake tool's bytes, padded with zeros to at least minSize (trailing
// bytes do not change what the program does).
std::string fakeToolBytes(size_t minSize = 5 * 1024 * 1024 + 1);
// A ZIP archive of the named entries, in that order.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries);

// The folder the fake tool takes its plans from and reports its starts to
// (FAKE_TOOL_DIR).
class ToolPlans {
 public:
  ToolPlans();
  const std::string& dir() const { return dir_.path(); }
  // The plan of every start without a plan of its own, or of start n.
  void plan(const std::vector<std::string>& steps) const;
  void plan(int n, const std::vector<std::string>& steps) const;
  struct Start {
    pid_t pid = 0;
    std::string tunnelToken, ngrokAuthtoken;
    std::vector<std::string> args;
  };
  std::vector<Start> starts() const;
  // Waits until the tool has been started at least n times.
  bool waitStarts(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  files::TempDir dir_;
};

// Whether a process with that id is still running (a zombie counts as
// gone).
bool alive(pid_t pid);
bool waitGone(pid_t pid, std::chrono::milliseconds limit);

// An HTTP server on 127.0.0.1 serving tool downloads.
class ToolServer {
 public:
  ToolServer();
  ~ToolServer();
  std::string url(const std::string& path) const;
  // GET path answers bytes with its length, or in chunks without one.
  void serve(const std::string& path, std::string bytes, bool sized = true);
  // GET path answers with status only.
  void refuse(const std::string& path, int status);
  // GET path sends its first 256 KiB and then waits for release().
  void hold(const std::string& path, std::string bytes);
  void release();
  int hits(const std::string& path) const;

 private:
  struct Item {
    std::string bytes;
    int status = 200;
    bool sized = true, held = false;
  };
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, Item> items_;
  std::map<std::string, int> hits_;
};

}  // namespace vorda::testing
