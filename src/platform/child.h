#pragma once
// Child processes tied to the server's life: a child never outlives the
// server, is signalled only while it has not been reaped, and copies of a
// program left running by an earlier run can be found and stopped.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/io.h"
#include "platform/status.h"

namespace vorda::platform {

struct ChildSpec {
  std::string path;               // the program, run directly (no shell)
  std::vector<std::string> args;  // after the program's own name
  // Added to (or replacing in) the server's environment: secrets travel
  // here, where other local users cannot read them, never in args.
  std::vector<std::pair<std::string, std::string>> env;
  // Which output stream is read through outFd(); the other goes to
  // /dev/null, as does the child's input.
  enum class Read { Stdout, Stderr } read = Read::Stdout;
};

// A started child. It runs in a process group of its own and is killed by
// the kernel when the thread that started it ends: the starting thread must
// wait for it (wait()) before ending.
class Child {
 public:
  // Starts spec; the failure ("<path>: <system reason>") when the program
  // could not be run.
  static Result<std::shared_ptr<Child>> start(const ChildSpec& spec);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of the chosen output stream; ends when the child and
  // everything it started have closed it.
  const Handle& output() const { return out_; }
  // SIGKILL to the child's process group, unless the child has already
  // ended: its id may belong to another process by then.
  void kill();
  // Blocks until the child ends, reaps it, and gives how it ended: "exit
  // status N" or "signal: <name>". Call once.
  std::string wait();

 private:
  Child() = default;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  Handle out_;
  std::mutex mu_;
  bool ended_ = false;
};

// Stops every running process whose program file is path (matched through
// /proc/<pid>/exe, also when that file has since been replaced), and waits
// up to five seconds for them to end. Failures are ignored.
void killStale(const std::string& path);

}  // namespace vorda::platform
