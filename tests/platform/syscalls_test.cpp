// The platform layer is the only code that calls the operating system: no
// source outside src/platform includes a system header or makes a raw
// system call. A call that creeps in elsewhere fails here, named by file
// and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vorda {
namespace {

namespace fs = std::filesystem;

// The text with string and character literals emptied and comments
// removed, line breaks kept: what is left is code.
std::string codeOnly(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  enum { Code, Line, Block, Str, Chr } at = Code;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (at) {
      case Code:
        if (c == '/' && next == '/') at = Line, ++i;
        else if (c == '/' && next == '*') at = Block, ++i;
        else if (c == '"') at = Str, out += c;
        else if (c == '\'') at = Chr, out += c;
        else out += c;
        break;
      case Line:
        if (c == '\n') at = Code, out += c;
        break;
      case Block:
        if (c == '*' && next == '/') at = Code, ++i;
        else if (c == '\n') out += c;
        break;
      case Str:
      case Chr:
        if (c == '\\') ++i;
        else if (c == (at == Str ? '"' : '\'')) at = Code, out += c;
        else if (c == '\n') at = Code, out += c;
        break;
    }
  }
  return out;
}

// System headers: the C library's POSIX part and the kernel's.
const std::regex kSystemHeader(
    R"(#\s*include\s*<(unistd|fcntl|dirent|poll|termios|spawn|ifaddrs|netdb|pty|signal|sched|pthread|dlfcn)\.h>)"
    R"(|#\s*include\s*<(sys|netinet|arpa|net|linux)/)");
// Calls of the system: any function of the global namespace called as
// ::name(, and the names that are the system's alone (read or open may be
// ours) however they are called, though not as a member nor qualified by a
// namespace of ours.
const std::regex kGlobalCall(R"((^|[^\w:>.])::\s*[a-z_][a-z0-9_]*\s*\()");
const std::regex kSystemName(
    R"((^|[^\w:.>])(pread|pwrite|readv|writev|fstat|lstat|unlink|rmdir|mkdir|chmod|fchmod|readlink|opendir|)"
    R"(readdir|closedir|fsync|fdatasync|ftruncate|lseek|dup2|pipe|pipe2|fcntl|ioctl|mmap|munmap|madvise|socket|)"
    R"(socketpair|accept4|sendto|sendmsg|recvfrom|recvmsg|setsockopt|getsockopt|getsockname|epoll_\w+|fork|)"
    R"(vfork|execv|execve|execvp|waitpid|waitid|prctl|setpgid|posix_spawnp?|sigaction|sigprocmask|)"
    R"(pthread_sigmask|sigwait|getrlimit|setrlimit|gethostname|getifaddrs|freeifaddrs|getaddrinfo|freeaddrinfo|)"
    R"(inet_pton|inet_ntop|htons|htonl|ntohs|ntohl|memfd_create|pidfd_open|statvfs|realpath|umask)\s*\()");

struct Hit {
  std::string where;  // file:line
  std::string line;
};

// The system headers and calls in one source text.
std::vector<Hit> systemUses(const std::string& name, const std::string& text) {
  std::vector<Hit> hits;
  std::istringstream raw(text), code(codeOnly(text));
  std::string rawLine, codeLine;
  for (int n = 1; std::getline(raw, rawLine) && std::getline(code, codeLine); ++n) {
    if (std::regex_search(codeLine, kSystemHeader) || std::regex_search(codeLine, kGlobalCall) ||
        std::regex_search(codeLine, kSystemName))
      hits.push_back({name + ":" + std::to_string(n), rawLine});
  }
  return hits;
}

TEST(SystemCalls, TheCheckSeesHeadersAndCallsAndNothingElse) {
  const std::string planted =
      "#include <unistd.h>\n"              // 1
      "#include <sys/stat.h>\n"            // 2
      "  int fd = ::open(p, O_RDONLY);\n"  // 3
      "  if (fsync(fd) != 0) return;\n"    // 4
      "  n = lseek (fd, 0, SEEK_SET);\n"   // 5
      "#include <string>\n"                // 6
      "  json::write(w, v);\n"             // 7
      "  socket_.open(0, false);\n"        // 8
      "  log.close(); read(fd);\n"         // 9
      "  // the folder is flushed (fsync(dir)) after ::rename(\n"  // 10
      "  msg = \"::unlink(tmp) failed\";\n"                        // 11
      "  std::thread t; std::move(x);\n"                           // 12
      "  ::vorda::json::field(a);\n"                                // 13
      "  auto p = platform::connectTcp(a, t);\n"                   // 14
      "  stop(); waitpid (pid, &s, 0);\n";                         // 15
  std::vector<std::string> lines;
  for (const Hit& h : systemUses("x.cpp", planted)) lines.push_back(h.where);
  EXPECT_EQ(lines, (std::vector<std::string>{"x.cpp:1", "x.cpp:2", "x.cpp:3", "x.cpp:4", "x.cpp:5", "x.cpp:15"}));
}

TEST(SystemCalls, OnlyThePlatformLayerCallsTheSystem) {
  const fs::path src = VORDA_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(src / "platform")) << src;
  std::vector<Hit> hits;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const fs::path& p = e.path();
    if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    const fs::path rel = fs::relative(p, src);
    if (*rel.begin() == "platform") continue;
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ++files;
    for (Hit& h : systemUses("src/" + rel.string(), text.str())) hits.push_back(std::move(h));
  }
  EXPECT_GT(files, 100u);  // the walk found the sources
  std::string found;
  for (const Hit& h : hits) found += "\n  " + h.where + ": " + h.line;
  EXPECT_TRUE(hits.empty()) << "system headers or calls outside src/platform (ask the platform layer):" << found;
}

}  // namespace
}  // namespace vorda
