// LAN discovery. On this machine's own network nothing is ever broadcast:
// the responder is probed on 127.0.0.1 by the test, and the search's
// targets and reply filter are tested as functions. The search itself runs
// inside a network namespace the test makes (with a veth pair), against
// copies of the built program.
#include "setup/discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "other_server.h"
#include "setup/config.h"
#include "store/ensure.h"

namespace vorda {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The reply a socket gets within wait, or nothing.
std::optional<platform::UdpSocket::Datagram> replyTo(platform::UdpSocket& s, std::chrono::milliseconds wait) {
  return s.receive(2048, Clock::now() + wait);
}

class Responder : public ::testing::Test {
 protected:
  Responder() {
    std::lock_guard<StoreLock> g(gLock);
    gStore = std::make_unique<DB>();
    ensure(*gStore);
    gStore->settings.shopName = "Cửa hàng <Lan>";
  }
  ~Responder() override {
    std::lock_guard<StoreLock> g(gLock);
    gStore.reset();
    setMode(Mode::Setup);
    setListenAddr("0.0.0.0");
    ::unsetenv("VORDA_DEVICE");
  }
};

TEST_F(Responder, AnswersOnlyTheProbeAndOnlyInServerMode) {
  setWebPort(8123);
  setMode(Mode::Server);
  ::setenv("VORDA_DEVICE", "Quầy 1", 1);
  DiscoveryResponder r;
  ASSERT_TRUE(r.start(0).ok());
  platform::UdpSocket probe;
  ASSERT_TRUE(probe.open(0, false).ok());

  const std::string want = R"({"app":"vorda-banle","host":"Quầy 1","port":8123,"shop":"Cửa hàng \u003cLan\u003e",)"
                           R"("version":"2.3.1"})";
  ASSERT_TRUE(probe.sendTo("127.0.0.1", r.port(), kProbe));
  auto got = replyTo(probe, 2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, want);
  EXPECT_EQ(got->fromPort, r.port());

  struct Silent {
    const char* name;
    std::string datagram;
  };
  const Silent silent[] = {
      {"another text", "VORDA-BANLE-TIM-MAY-CON"},
      {"the probe and a newline", std::string(kProbe) + "\n"},
      {"a byte before the probe", " " + std::string(kProbe)},
      {"the probe in lower case", "vorda-banle-tim-may-chu"},
      {"a long datagram that begins with the probe", std::string(kProbe) + std::string(300, 'x')},
      {"nothing", ""},
  };
  for (const Silent& s : silent) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(probe.sendTo("127.0.0.1", r.port(), s.datagram));
    EXPECT_FALSE(replyTo(probe, 400ms));
  }

  // Listening on one address, it answers a probe sent to that address and
  // none sent to another of this machine's.
  setListenAddr("127.0.0.1");
  ASSERT_TRUE(probe.sendTo("127.0.0.1", r.port(), kProbe));
  EXPECT_TRUE(replyTo(probe, 2s));
  setListenAddr("127.0.0.2");
  ASSERT_TRUE(probe.sendTo("127.0.0.1", r.port(), kProbe));
  EXPECT_FALSE(replyTo(probe, 400ms));
  setListenAddr("0.0.0.0");  // as start-up sets it without VORDA_LISTEN_ADDR

  // Outside server mode the responder keeps its port and stays silent.
  setMode(Mode::Client);
  ASSERT_TRUE(probe.sendTo("127.0.0.1", r.port(), kProbe));
  EXPECT_FALSE(replyTo(probe, 400ms));
  setMode(Mode::Server);
  ::unsetenv("VORDA_DEVICE");
  ASSERT_TRUE(probe.sendTo("127.0.0.1", r.port(), kProbe));
  got = replyTo(probe, 2s);
  ASSERT_TRUE(got);
  DiscoveryReply reply;
  json::decode(got->bytes, reply);
  EXPECT_EQ(reply.host, platform::hostName());
  EXPECT_FALSE(reply.host.empty());
}

TEST(DiscoverySources, OnlyLocalNetworksAreAnswered) {
  struct Case {
    const char* ip;
    bool answered;
  };
  const Case cases[] = {
      {"127.0.0.1", true},      {"127.9.8.7", true},       {"10.0.0.1", true},        {"10.255.255.255", true},
      {"172.16.0.1", true},     {"172.31.255.254", true},  {"172.15.255.255", false}, {"172.32.0.1", false},
      {"192.168.1.20", true},   {"192.169.0.1", false},    {"169.254.10.1", true},    {"169.253.0.1", false},
      {"100.64.0.1", false},    {"8.8.8.8", false},        {"203.0.113.9", false},    {"", false},
      {"::1", false},           {"not an address", false},
  };
  for (const Case& c : cases) EXPECT_EQ(probeSourceAllowed(c.ip), c.answered) << c.ip;
}

TEST(DiscoveryTargets, LimitedBroadcastThenEachNetworksOwnOnce) {
  using F = platform::Ipv4Iface;
  std::vector<F> ifaces = {
      {"lo", "127.0.0.1", "255.0.0.0", true, true},
      {"eth0", "192.168.1.20", "255.255.255.0", true, false},
      {"eth0", "192.168.1.21", "255.255.255.0", true, false},  // a second address on the same network
      {"wlan0", "10.1.2.3", "255.255.0.0", true, false},
      {"eth1", "172.20.5.6", "255.255.255.252", true, false},
      {"usb0", "10.9.9.9", "255.255.255.0", false, false},  // down
      {"tun0", "100.64.0.2", "255.255.255.255", true, false},
  };
  EXPECT_EQ(broadcastTargets(ifaces), (std::vector<std::string>{"255.255.255.255", "192.168.1.255", "10.1.255.255",
                                                                 "172.20.5.7", "100.64.0.2"}));
  EXPECT_EQ(broadcastTargets({}), std::vector<std::string>{"255.255.255.255"});
}

TEST(DiscoveryListener, OnOneAddressOnlyProbesThatReachItAreAnswered) {
  using F = platform::Ipv4Iface;
  const std::vector<F> ifaces = {
      {"lo", "127.0.0.1", "255.0.0.0", true, true},
      {"eth0", "192.168.1.20", "255.255.255.0", true, false},
      {"eth0", "192.168.1.21", "255.255.255.0", true, false},
      {"wlan0", "10.1.2.3", "255.255.0.0", true, false},
  };
  struct Case {
    const char* listen;
    const char* to;
    const char* iface;
    bool answered;
  };
  const Case cases[] = {
      {"0.0.0.0", "255.255.255.255", "wlan0", true},
      {"", "10.1.255.255", "wlan0", true},
      {"127.0.0.1", "127.0.0.1", "lo", true},
      {"127.0.0.1", "255.255.255.255", "eth0", false},
      {"127.0.0.1", "192.168.1.255", "eth0", false},
      {"127.0.0.1", "192.168.1.20", "lo", false},
      {"192.168.1.21", "192.168.1.21", "lo", true},
      {"192.168.1.21", "192.168.1.255", "eth0", true},
      {"192.168.1.21", "255.255.255.255", "eth0", true},
      {"192.168.1.21", "255.255.255.255", "wlan0", false},
      {"192.168.1.21", "10.1.255.255", "wlan0", false},
      {"192.168.1.21", "192.168.1.255", "wlan0", false},
      {"192.168.1.21", "192.168.1.20", "eth0", false},
      {"192.168.1.21", "", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(probeForListener(c.listen, c.to, c.iface, ifaces), c.answered) << c.listen << " " << c.to << " " << c.iface;
}

TEST(DiscoveryReplies, KeptAsFoundServersOrSkipped) {
  const std::string reply = R"({"app":"vorda-banle","host":"Quầy 2","port":9000,"shop":"Cửa hàng Lan","version":"2.3.1"})";
  const ReplyFilter client{{"192.168.1.20", "10.0.0.7"}, 9000, false};
  ReplyFilter server = client;
  server.serverMode = true;
  struct Case {
    const char* name;
    std::string datagram, from;
    ReplyFilter filter;
    std::string url;  // empty: skipped
  };
  const Case cases[] = {
      {"another machine", reply, "192.168.1.30", client, "http://192.168.1.30:9000"},
      {"keys in any case", R"({"APP":"vorda-banle","Port":8899,"SHOP":"A","host":"h","Version":"2"})", "192.168.1.30",
       client, "http://192.168.1.30:8899"},
      {"this very program", reply, "10.0.0.7", client, ""},
      {"this very program, searching as a server", reply, "10.0.0.7", server, "http://10.0.0.7:9000"},
      {"another copy on this machine", R"({"app":"vorda-banle","port":9100})", "192.168.1.20", client,
       "http://192.168.1.20:9100"},
      {"another system", R"({"app":"kho","port":9000})", "192.168.1.30", client, ""},
      {"no app", R"({"port":9000})", "192.168.1.30", client, ""},
      {"a port as text", R"({"app":"vorda-banle","port":"9000"})", "192.168.1.30", client, ""},
      {"not JSON", "VORDA-BANLE-TIM-MAY-CHU", "192.168.1.30", client, ""},
      {"cut short", reply.substr(0, 40), "192.168.1.30", client, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = acceptReply(c.datagram, c.from, c.filter);
    EXPECT_EQ(found ? found->url : "", c.url);
  }
  auto found = acceptReply(reply, "192.168.1.30", client);
  ASSERT_TRUE(found);
  EXPECT_EQ(json::encode(*found), R"({"url":"http://192.168.1.30:9000","shop":"Cửa hàng Lan","host":"Quầy 2","version":"2.3.1"})");
}

// ---------------------------------------------------------------- inside a network namespace

constexpr const char* kInside = "VORDA_TEST_IN_NETNS";
constexpr int kNoNamespace = 77;

// Runs `ip` with the arguments; false when it failed.
bool ip(const std::vector<std::string>& args, std::string& why) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::runProgram(argv, "", 10s);
  if (r.ok() && r->succeeded()) return true;
  why = "ip";
  for (const auto& a : args) why += " " + a;
  why += ": " + (r.ok() ? r->err : std::string("not found"));
  return false;
}

// Writes text to a /proc file of this process.
bool writeProc(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return ok;
}

// Switches the request to the server at server (its port) as its client.
void chooseClient(int port, const std::string& server) {
  httplib::Client c("127.0.0.1", port);
  std::string self = "127.0.0.1:" + std::to_string(port);
  auto res = c.Post("/api/setup/choose", {{"Host", self}}, R"({"mode":"client","server":")" + server + "\"}",
                    "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> urlsOf(const std::vector<FoundServer>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.url);
  return sorted(out);
}

// What a probe sent from the address from to the address to gets within
// 1.5 s: for each reply, the address it came from and the port it names
// ("10.77.0.1:8123", as a search would list it), sorted.
std::vector<std::string> repliesTo(const char* from, const char* to) {
  std::vector<std::string> out;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0) << std::strerror(errno);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(kDiscoveryPort);
  inet_pton(AF_INET, to, &dst.sin_addr);
  EXPECT_EQ(::sendto(fd, kProbe.data(), kProbe.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst),
            ssize_t(kProbe.size()));
  for (auto end = Clock::now() + 1500ms; Clock::now() < end;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &len);
    if (n <= 0) continue;
    DiscoveryReply r;
    json::decode(std::string_view(buf, size_t(n)), r);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sender.sin_addr, ip, sizeof ip);
    out.push_back(std::string(ip) + ":" + std::to_string(r.port));
  }
  ::close(fd);
  return sorted(out);
}

// The search inside the namespace: two network cards (the ends of a veth
// pair, 10.77.0.1/24 and 10.77.1.1/24) and an address no probe may come
// from (203.0.113.9 on the loopback); copies of the program on the
// discovery port: A and B servers listening on every interface, C a server
// switched to client mode, D a server listening on 127.0.0.1 only, E one
// listening on 10.77.1.1 only.
void searchInside() {
  std::string why;
  if (!ip({"link", "set", "lo", "up"}, why) || !ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}, why) ||
      !ip({"addr", "add", "10.77.0.1/24", "dev", "v0"}, why) || !ip({"addr", "add", "10.77.1.1/24", "dev", "v1"}, why) ||
      !ip({"link", "set", "v0", "up"}, why) || !ip({"link", "set", "v1", "up"}, why) ||
      !ip({"addr", "add", "203.0.113.9/32", "dev", "lo"}, why)) {
    std::fprintf(stderr, "no network for the search can be made here: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(kNoNamespace);
  }
  const std::string everywhere = "VORDA_LISTEN_ADDR=0.0.0.0";
  testing::OtherServer a(true, {"VORDA_DEVICE=Quầy A", everywhere}), b(true, {"VORDA_DEVICE=Quầy B", everywhere}),
      c(true, {everywhere}), d(true, {"VORDA_LISTEN_ADDR=127.0.0.1"}), e(true, {"VORDA_LISTEN_ADDR=10.77.1.1"});
  chooseClient(c.port(), a.address());
  std::string pa = std::to_string(a.port()), pb = std::to_string(b.port()), pe = std::to_string(e.port());

  // Each copy answers a broadcast from an allowed source, none from a
  // refused one; one that listens on a single address answers only a
  // broadcast on the network card that holds it, from that address (a
  // probe sent to one address reaches only one of the copies sharing the
  // port: the responder's own test sends those).
  EXPECT_EQ(repliesTo("10.77.0.1", "10.77.0.255"), sorted({"10.77.0.1:" + pa, "10.77.0.1:" + pb}));
  EXPECT_EQ(repliesTo("203.0.113.9", "10.77.0.255"), std::vector<std::string>{});
  EXPECT_EQ(repliesTo("10.77.1.1", "10.77.1.255"),
            sorted({"10.77.1.1:" + pa, "10.77.1.1:" + pb, "10.77.1.1:" + pe}));

  // This machine (set up, on A's port) finds B once per network card, E at
  // its one address, and not the program it is itself; as a server it finds
  // itself too. C, a client now, stays silent, and D is never found.
  setWebPort(a.port());
  setMode(Mode::Setup);
  auto found = discoverServers();
  EXPECT_EQ(urlsOf(found), sorted({"http://10.77.0.1:" + pb, "http://10.77.1.1:" + pb, "http://10.77.1.1:" + pe}));
  for (const auto& f : found) {
    EXPECT_EQ(f.host, f.url.ends_with(pb) ? "Quầy B" : platform::hostName());
    EXPECT_EQ(f.version, "2.3.1");
    EXPECT_FALSE(f.shop.empty());
  }
  setMode(Mode::Server);
  EXPECT_EQ(urlsOf(discoverServers()),
            sorted({"http://10.77.0.1:" + pa, "http://10.77.0.1:" + pb, "http://10.77.1.1:" + pa,
                    "http://10.77.1.1:" + pb, "http://10.77.1.1:" + pe}));
}

TEST(DiscoverServers, InANetworkNamespaceOfItsOwn) {
  if (std::getenv(kInside)) return searchInside();

  // This test program runs itself anew, for this test alone, inside a new
  // network namespace (with a user namespace of its own where the system
  // allows that and not the plain one).
  std::string self(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  ASSERT_GT(n, 0);
  self.resize(size_t(n));
  std::string filter = "--gtest_filter=DiscoverServers.InANetworkNamespaceOfItsOwn";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kInside) + "=1");
  std::vector<char*> argv{self.data(), filter.data(), nullptr}, envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1", gidMap = "0 " + std::to_string(::getgid()) + " 1";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
      writeProc("/proc/self/setgroups", "deny");
      if (!writeProc("/proc/self/uid_map", uidMap) || !writeProc("/proc/self/gid_map", gidMap)) ::_exit(kNoNamespace);
    }
    ::execve(self.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the search inside the namespace was killed";
  if (WEXITSTATUS(status) == kNoNamespace)
    GTEST_SKIP() << "no network namespace can be made here; the search's targets and reply filter are tested "
                    "as functions (DiscoveryTargets, DiscoveryReplies)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the search inside the namespace failed (its output is above)";
}

}  // namespace
}  // namespace vorda
