#pragma once
// Starting child programs with posix_spawn: the attributes and file actions
// every child of this process gets, released on every way out.
#include <spawn.h>

#include <csignal>

namespace vorda::platform {

// Default signal handling and nothing blocked in the child (the server
// itself holds back the stop signals and ignores SIGPIPE), optionally in a
// process group of its own so that it can be stopped with what it started.
struct SpawnAttr {
  posix_spawnattr_t attr;
  explicit SpawnAttr(bool ownGroup = false) {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
      posix_spawnattr_setpgroup(&attr, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace vorda::platform
