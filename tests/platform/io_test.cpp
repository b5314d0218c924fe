// Writing whole to descriptors that take bytes at their own pace, and TCP
// connections to peers on 127.0.0.1 that answer, refuse or never answer.
#include "platform/io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorda {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP listener on 127.0.0.1 at a free port that accepts nothing by itself.
class Listener {
 public:
  explicit Listener(int backlog) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still zero here, so bind lets the system choose a free one.
    // getsockname then writes the chosen port back into the same struct, which is why it has to
    // come after bind and before port_ is set.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Accepts one connection and reads it to its end.
  std::string acceptAndRead() {
    int c = ::accept(fd_, nullptr, nullptr);
    std::string got;
    char buf[4096];
    // The loop ends when the peer ends its sending side or the read fails, so a caller that keeps
    // its side open would hold this thread here.
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(c);
    return got;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Bytes whose letter depends on their place. The i / 4096 term moves the letters on by one each
// 4096 bytes: index 4096 gives 'v', where i * 7 alone would give 'u'. Without it the text would
// repeat every 26 bytes, and pieces swapped at such a distance would go unnoticed.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 4096) % 26);
  return s;
}

TEST(WriteAll, APipeThatTakesLittleAtATimeGetsEveryByteInOrder) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::fcntl(p[1], F_SETFL, O_NONBLOCK);  // partial writes and waits, as on a printer
  platform::Handle in(p[1]);
  // Three megabytes are far more than a pipe holds by default, so the write has to go on across
  // many partial ones; the empty piece between the two must neither stop it nor add anything.
  const std::string a = pattern(3 << 20), b = "tail";
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(p[0]);
  });
  Status s = in.writeAll({a, "", b}, Clock::now() + 60s);
  EXPECT_TRUE(s.ok()) << s.text();
  // Closing the write end is what gives the reader its end of file; joining first would wait
  // forever.
  ASSERT_TRUE(in.close().ok());
  reader.join();
  EXPECT_TRUE(got == a + b) << "got " << got.size() << " bytes";
}

TEST(WriteAll, TheDeadlineEndsAWriteNobodyTakes) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  // The read end is held open but never read: were it closed, the write would fail with EPIPE
  // before the deadline could pass.
  platform::Handle out(p[0]), in(p[1]);
  const auto start = Clock::now();
  Status s = in.writeAll(pattern(4 << 20), start + 300ms);
  const auto took = Clock::now() - start;
  EXPECT_EQ(s.code(), ETIMEDOUT) << s.text();
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5s);
}

TEST(WriteAll, APeerThatHasGoneIsAnErrorNotTheEndOfTheProcess) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  platform::Handle mine(sv[0]);
  ::close(sv[1]);
  // Without care this raises SIGPIPE, which ends the test program.
  Status s = mine.writeAll("job");
  EXPECT_EQ(s.code(), EPIPE);
  EXPECT_EQ(s.text(), "Broken pipe");
}

TEST(ConnectTcp, ReachesAListenerAndSendsTheWholeJob) {
  Listener l(4);
  Result<platform::Handle> c = platform::connectTcp(l.address(), 2s);
  ASSERT_TRUE(c.ok()) << c.status().text();
  const std::string job = pattern(1 << 20);
  std::string got;
  // The handshake is completed by the system from the listen queue, so connecting needed no
  // accept. The job may exceed the socket buffers, though, so the peer has to read while it is
  // being written.
  std::thread peer([&] { got = l.acceptAndRead(); });
  EXPECT_TRUE(c->writeAll(job, Clock::now() + 30s).ok());
  // This ends the peer's read loop while the handle itself stays open; without it the join would
  // hang.
  platform::endSending(*c);
  peer.join();
  EXPECT_TRUE(got == job) << got.size();
}

// A listener whose queue is full drops the handshake: the connection is
// neither made nor refused, and only the time-out ends the wait.
TEST(ConnectTcp, APeerThatNeverAnswersMeetsTheTimeOut) {
  Listener l(0);
  std::vector<platform::Handle> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(l.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Kept until the test ends, since closing these sockets could make room in the queue.
    fillers.emplace_back(fd);
  }
  std::this_thread::sleep_for(100ms);
  const auto start = Clock::now();
  Result<platform::Handle> c = platform::connectTcp(l.address(), 400ms);
  const auto took = Clock::now() - start;
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.status().code(), ETIMEDOUT) << c.status().text();
  EXPECT_GE(took, 390ms);
  EXPECT_LT(took, 3s);
}

TEST(ConnectTcp, RefusedAndUnusableAddressesFailAtOnce) {
  int freePort;
  {
    // The listener closes at the end of this block, leaving a port number that was just free and
    // where a connection should be refused.
    Listener l(1);
    freePort = l.port();
  }
  struct Case {
    std::string address;
    int code;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:" + std::to_string(freePort), ECONNREFUSED},
                                         {"127.0.0.1", EINVAL},
                                         {":9100", EINVAL},
                                         {"[::1]", EINVAL}}) {
    const auto start = Clock::now();
    Result<platform::Handle> r = platform::connectTcp(c.address, 5s);
    EXPECT_EQ(r.status().code(), c.code) << c.address << ": " << r.status().text();
    // Well under the 5s allowed, so a failure that merely waited for the time-out would show.
    EXPECT_LT(Clock::now() - start, 2s) << c.address;
  }
}

}  // namespace
}  // namespace vorda
