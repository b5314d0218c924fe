// Writing, reading and listing files through the layer: what a crash, a
// full disk or a planted link can do to them.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/smalldisk.h"

namespace vorda {
namespace {

using files::exists;
using files::readFile;
using files::TempDir;
using files::writeFile;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

uint64_t freeBytes(const std::string& dir) {
  struct statvfs st {};
  ::statvfs(dir.c_str(), &st);
  return uint64_t(st.f_bavail) * st.f_frsize;
}

TEST(AtomicWrite, ReplacesTheWholeFileWithItsModeAndLeavesNoTemporaryFile) {
  TempDir d;
  const std::string path = d.path() + "/db.json";
  writeFile(path, std::string(10000, 'o'), 0644);
  // A stale temporary file from a crash, with other bits and longer bytes.
  writeFile(path + ".tmp", std::string(20000, 's'), 0666);
  ::umask(077);  // the bits asked for hold whatever the umask
  Status s = platform::writeFileAtomic(path, "new", 0640);
  ::umask(022);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_FALSE(exists(path + ".tmp"));
}

TEST(AtomicWrite, PiecesArriveInOrderBeyondOneCallsWorth) {
  TempDir d;
  const std::string path = d.path() + "/parts";
  // More pieces than one vectored write takes, empty ones among them.
  std::vector<std::string> texts;
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
    want += texts.back();
  }
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  ASSERT_TRUE(platform::writeFileAtomic(path, pieces, 0600).ok());
  EXPECT_EQ(readFile(path), want);
}

// A large file goes out a window at a time: at each call between the
// windows, the file holds exactly the windows written so far, whatever the
// pieces' sizes; the bytes end whole and in order.
TEST(AtomicWrite, WindowsReachTheFileOneAtATime) {
  TempDir d;
  const std::string path = d.path() + "/big";
  const size_t w = platform::kDiskWindow;
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
  };
  const std::vector<Case> cases{
      {"less than a window", {100}},
      {"exactly a window", {w}},
      {"one byte over", {w, 1}},
      {"pieces across several windows", {w - 3, 0, 7, 2 * w, 5, w / 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    std::string want;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      texts.push_back(std::string(c.sizes[i], char('a' + i)));
      want += texts.back();
    }
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::vector<size_t> seen;
    auto between = [&] {
      struct stat st {};
      ::stat((path + ".tmp").c_str(), &st);
      seen.push_back(size_t(st.st_size));
    };
    ASSERT_TRUE(platform::writeFileAtomic(path, pieces, 0600, {}, between).ok()) << c.name;
    EXPECT_EQ(readFile(path), want) << c.name;
    std::vector<size_t> expected;
    for (size_t at = w; at < want.size() + w; at += w) expected.push_back(std::min(at, want.size()));
    EXPECT_EQ(seen, expected) << c.name;
  }
}

// What stands in the way of the write decides the step that fails; the old
// file stays whole and nothing of ours is left behind.
TEST(AtomicWrite, AFailureLeavesTheOldFileAndRemovesTheTemporaryOne) {
  TempDir d;
  struct Case {
    const char* name;
    std::string dirAt;  // made a folder before the write
    std::string failedStep;
    int code;
  };
  const std::string path = d.path() + "/db.json";
  const std::vector<Case> cases{
      {"a folder where the temporary file goes", path + ".tmp", "open " + path + ".tmp: ", EISDIR},
      {"a folder in the file's place", path, "rename " + path + ".tmp: ", EISDIR},
  };
  for (const Case& c : cases) {
    files::removeTree(path);
    files::removeTree(path + ".tmp");
    if (c.dirAt != path) writeFile(path, "old", 0600);
    ASSERT_EQ(::mkdir(c.dirAt.c_str(), 0755), 0) << c.name;
    Status s = platform::writeFileAtomic(path, "new", 0600);
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.text().rfind(c.failedStep, 0), 0u) << c.name << ": " << s.text();
    EXPECT_EQ(s.code(), c.code) << c.name;
    EXPECT_FALSE(s.diskFull()) << c.name;
    if (c.dirAt == path) {
      EXPECT_FALSE(exists(path + ".tmp")) << c.name;  // the temporary file was written, then removed
    } else {
      EXPECT_EQ(readFile(path), "old") << c.name;
      EXPECT_TRUE(exists(c.dirAt)) << c.name;  // not ours to remove
    }
  }
}

TEST(AtomicWrite, AFullDiskIsToldAndTakesNoRoom) {
  files::SmallDisk disk(256 * 1024);
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no small tmpfs can be mounted here: " << disk.unavailable();
  const std::string path = disk.path() + "/db.json";
  writeFile(path, "old", 0600);
  const uint64_t room = freeBytes(disk.path());
  const std::string bytes(512 * 1024, 'x');
  // Written in one go, and a window at a time.
  for (bool windows : {false, true}) {
    Status s = platform::writeFileAtomic(path, {bytes}, 0600, {}, windows ? std::function<void()>([] {}) : nullptr);
    EXPECT_FALSE(s.ok()) << windows;
    EXPECT_TRUE(s.diskFull()) << s.text();
    EXPECT_EQ(s.text(), "write " + path + ".tmp: No space left on device");
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_EQ(freeBytes(disk.path()), room);
    EXPECT_EQ(readFile(path), "old");
  }
}

TEST(NewFile, IsWrittenOnceAndNeverThroughWhatIsAlreadyThere) {
  TempDir d;
  const std::string target = d.path() + "/target";
  writeFile(target, "target", 0600);
  struct Case {
    const char* name;
    std::string planted;  // what is at the path before the write: "file", "link", "dangling", or nothing
  };
  const std::vector<Case> cases{{"nothing", ""}, {"a file", "file"}, {"a link", "link"}, {"a dangling link", "dangling"}};
  for (const Case& c : cases) {
    const std::string path = d.path() + "/" + (c.planted.empty() ? "fresh" : c.planted) + ".jpg";
    int planted = 0;
    if (c.planted == "file") writeFile(path, "mine", 0600);
    if (c.planted == "link") planted = ::symlink(target.c_str(), path.c_str());
    if (c.planted == "dangling") planted = ::symlink((d.path() + "/made-through-link").c_str(), path.c_str());
    ASSERT_EQ(planted, 0) << c.name;
    Status s = platform::writeNewFile(path, "picture", 0644);
    if (c.planted.empty()) {
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(readFile(path), "picture");
      EXPECT_EQ(modeOf(path), 0644u);
      continue;
    }
    EXPECT_EQ(s.code(), EEXIST) << c.name << ": " << s.text();
    EXPECT_EQ(s.text().rfind("open " + path + ": ", 0), 0u) << s.text();
    if (c.planted == "file") {
      EXPECT_EQ(readFile(path), "mine");
    }
    EXPECT_EQ(readFile(target), "target") << c.name;
    EXPECT_FALSE(exists(d.path() + "/made-through-link")) << c.name;
  }
}

TEST(NewFile, AFullDiskLeavesNoPartOfIt) {
  files::SmallDisk disk(128 * 1024);
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no small tmpfs can be mounted here: " << disk.unavailable();
  const std::string path = disk.path() + "/big.png";
  Status s = platform::writeNewFile(path, std::string(512 * 1024, 'p'), 0644);
  EXPECT_TRUE(s.diskFull()) << s.text();
  EXPECT_FALSE(exists(path));
}

TEST(ReadFile, GivesTheBytesWithRoomAfterThemOrWhyNot) {
  TempDir d;
  const std::string path = d.path() + "/doc";
  // A small file, and one large enough to be read in pieces on several
  // threads, its end inside a piece: every byte tells its place, so a
  // piece put elsewhere shows.
  for (size_t size : {size_t(100000), (size_t(64) << 20) + 12345}) {
    std::string bytes(size, 'b');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 2654435761u) >> 13);
    writeFile(path, bytes);
    Result<std::string> r = platform::readFile(path, 64);
    ASSERT_TRUE(r.ok()) << r.status().text();
    EXPECT_TRUE(*r == bytes) << size;
    EXPECT_GE(r->capacity(), bytes.size() + 64);
  }

  Result<std::string> missing = platform::readFile(d.path() + "/none");
  EXPECT_EQ(missing.status().code(), ENOENT);
  EXPECT_EQ(missing.status().text(), "open " + d.path() + "/none: No such file or directory");
  Result<std::string> folder = platform::readFile(d.path());
  EXPECT_EQ(folder.status().text(), "read " + d.path() + ": Is a directory");
}

TEST(ReadFile, APlainFileIsReadNeverThroughALinkNorFromAPipe) {
  TempDir d;
  const std::string file = d.path() + "/a.png", link = d.path() + "/b.png", pipe = d.path() + "/c.png";
  writeFile(file, "png");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  Result<platform::PlainFile> r = platform::readPlainFile(file);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(r->bytes, "png");
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(r->modified, int64_t(st.st_mtime));
  EXPECT_EQ(platform::readPlainFile(link).status().code(), ELOOP);
  // Refused at once, although no writer ever opens the pipe.
  EXPECT_EQ(platform::readPlainFile(pipe).status().code(), EINVAL);
  EXPECT_EQ(platform::readPlainFile(d.path()).status().code(), EINVAL);
}

TEST(Folders, MadeListedAndEmptiedOfFilesOnly) {
  TempDir d;
  const std::string deep = d.path() + "/a/b/c";
  ASSERT_TRUE(platform::makeDirs(deep).ok());
  ASSERT_TRUE(platform::makeDirs(deep).ok());  // there already
  writeFile(d.path() + "/a/file", "f");
  Status blocked = platform::makeDirs(d.path() + "/a/file/sub");
  EXPECT_EQ(blocked.text(), "mkdir " + d.path() + "/a/file/sub: Not a directory");

  Result<std::vector<std::string>> names = platform::listDir(d.path() + "/a");
  ASSERT_TRUE(names.ok());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"b", "file"}));
  EXPECT_FALSE(platform::listDir(d.path() + "/none").ok());

  EXPECT_EQ(platform::removeFile(d.path() + "/a/b").code(), EISDIR);
  EXPECT_TRUE(exists(d.path() + "/a/b"));
  EXPECT_TRUE(platform::removeFile(d.path() + "/a/file").ok());
  EXPECT_FALSE(exists(d.path() + "/a/file"));
}

TEST(ToolInstall, TheFileWrittenUnderATemporaryNameTakesItsPlaceExecutable) {
  TempDir d;
  const std::string tmp = d.path() + "/tool.tai", path = d.path() + "/tool";
  Result<platform::Handle> f = platform::createFile(tmp, 0600);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(modeOf(tmp), 0600u);
  ASSERT_TRUE(f->writeAll("#!/bin/sh\n").ok());
  ASSERT_TRUE(f->close().ok());
  EXPECT_EQ(*platform::regularFileSize(tmp), 10);
  ASSERT_TRUE(platform::installFile(tmp, path, 0755).ok());
  EXPECT_EQ(modeOf(path), 0755u);
  EXPECT_FALSE(exists(tmp));
  EXPECT_EQ(platform::installFile(tmp, path, 0755).text(), "chmod " + tmp + ": No such file or directory");
  EXPECT_FALSE(platform::regularFileSize(d.path()).ok());  // a folder has no file size
}

TEST(FindProgram, TheFirstExecutableFileInAnAbsoluteFolderOfTheSearchPath) {
  TempDir a, b;
  writeFile(a.path() + "/tool", "plain", 0644);
  ::mkdir((a.path() + "/dir").c_str(), 0755);
  ::mkdir((a.path() + "/dir/tool").c_str(), 0755);
  writeFile(b.path() + "/tool", "#!", 0755);
  // The working folder holds one too: an empty or relative entry must not
  // reach it.
  std::string cwd = a.path() + "/cwd";
  ::mkdir(cwd.c_str(), 0755);
  writeFile(cwd + "/tool", "#!", 0755);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  struct Case {
    std::string searchPath, found;
  } cases[] = {
      {a.path() + ":" + a.path() + "/dir:" + b.path(), b.path() + "/tool"},
      {b.path() + "/:" + a.path(), b.path() + "/tool"},
      {"::.:" + a.path(), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::findProgram("tool", c.searchPath), c.found) << c.searchPath;
  ASSERT_EQ(::chdir(old), 0);
}

}  // namespace
}  // namespace vorda
