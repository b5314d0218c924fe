#include "support/smalldisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/files.h"

namespace vorda::files {

SmallDisk::SmallDisk(size_t bytes) : path_(makeTempDir()) {
  auto why = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
  // Namespaces belong to threads: the calling thread, and what it starts,
  // see the mount; the mounts of the machine stay as they are.
  if (::unshare(CLONE_NEWNS) != 0) {
    unavailable_ = why("unshare(CLONE_NEWNS)");
    return;
  }
  // Without this, a mount below a shared mount would show up outside too.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    unavailable_ = why("mount --make-rprivate /");
    return;
  }
  std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
    unavailable_ = why("mount -t tmpfs");
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  removeTree(path_);
}

void SmallDisk::fill() {
  std::string file = path_ + "/filler";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot make " + file + ": " + std::strerror(errno));
  std::vector<char> block(64 * 1024, 'f');
  // Ever smaller blocks, down to one byte, until nothing more fits.
  for (size_t size = block.size(); size > 0;) {
    if (::write(fd, block.data(), size) < 0) {
      if (errno != ENOSPC) {
        int e = errno;
        ::close(fd);
        throw std::runtime_error("cannot fill " + file + ": " + std::strerror(e));
      }
      size /= 2;
    }
  }
  ::close(fd);
}

void SmallDisk::release() { ::unlink((path_ + "/filler").c_str()); }

}  // namespace vorda::files
