// The built server against what a connection without any right can send,
// on the LAN port and on the remote listener alike: whatever it sends, the
// memory it makes the server hold stays within the connection's limits, and
// framing the server does not read whole is refused, never guessed at.
#include <fmt/format.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "proc_util.h"
#include "support/raw_client.h"

namespace vorda::proc {
namespace {

using testing::Raw;
using testing::residentOf;

constexpr size_t kMiB = size_t(1) << 20;
// What a client sends at most in one case: a server that keeps all of it
// shows it at once in its resident memory.
constexpr size_t kFlood = 192 * kMiB;
// More than a few connections' read buffers and bodies of the routes
// without a session, far less than one flood.
constexpr size_t kHeld = 24 * kMiB;

class EngineBounds : public ProcessTest {
 protected:
  // A server of its own, for a peak that tells one case alone.
  void start() {
    if (served_.proc) served_.proc->kill();
    served_ = startServing({"-server"});
    ASSERT_TRUE(waitUntil([&] { return startupWritesDone(data_); }, kStartLimit)) << served_.proc->describe();
    ASSERT_TRUE(waitUntil([&] { return Raw(remotePort()).ok(); }, kStartLimit)) << served_.proc->describe();
    for (int port : ports()) {
      Raw warm(port);
      ASSERT_TRUE(warm.send("GET /api/whoami HTTP/1.1\r\nHost: x\r\n\r\n"));
      ASSERT_TRUE(warm.reply());
    }
  }

  int remotePort() const { return served_.port + 50; }
  std::vector<int> ports() const { return {served_.port, remotePort()}; }
  int pid() const { return served_.proc->pid(); }

  // The growth of the server's peak resident memory since before, said in
  // the test's output beside the case.
  size_t peakGrowth(const testing::Resident& before, const char* what) const {
    const auto after = residentOf(pid());
    const size_t grown = after.peak > before.peak ? after.peak - before.peak : 0;
    std::printf("  %s: peak resident %.1f MiB -> %.1f MiB\n", what, double(before.peak) / kMiB, double(after.peak) / kMiB);
    return grown;
  }

  Served served_;
};

std::string chunkedHead(const std::string& path) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// One connection to each listener at once sends what a case sends; the
// server answers each with a refusal long before the flood is through, and
// its memory does not follow what was sent.
TEST_F(EngineBounds, EndlessChunkFramingIsRefusedWithinTheConnectionsLimits) {
  struct Case {
    const char* what;
    std::string head;  // then the filler, again and again
    char filler;
  } cases[] = {
      {"a chunk extension without end, at the login", chunkedHead("/api/login") + "1;", 'a'},
      {"a chunk extension without end, at an unknown path", chunkedHead("/khong-co") + "1;", 'a'},
      {"a trailer field without end", chunkedHead("/api/login") + "1\r\n{\r\n0\r\nX-T: ", 'a'},
      {"a chunk size without end", chunkedHead("/api/login"), '0'},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    start();
    const auto before = residentOf(pid());
    const std::string filler(kMiB, k.filler);
    std::vector<std::future<std::pair<size_t, std::optional<testing::RawReply>>>> sent;
    for (int port : ports())
      sent.push_back(std::async(std::launch::async, [&, port] {
        Raw c(port);
        size_t n = c.sendUntilAnswered(k.head, filler, kFlood);
        return std::pair{n, c.reply(false, std::chrono::milliseconds(15000))};
      }));
    std::vector<std::pair<size_t, std::optional<testing::RawReply>>> results;
    for (auto& f : sent) results.push_back(f.get());
    EXPECT_LT(peakGrowth(before, k.what), kHeld);
    for (auto& [n, reply] : results) {
      EXPECT_LT(n, kFlood) << "the server took the whole flood";
      if (!reply) {
        ADD_FAILURE() << "no reply after " << n << " bytes";
        continue;
      }
      EXPECT_EQ(reply->status, 400) << reply->body;
      EXPECT_TRUE(reply->body.starts_with("{\"error\":\"Dữ liệu gửi lên không hợp lệ: ")) << reply->body;
      EXPECT_EQ(reply->header("Connection"), "close");
    }
  }
}

// A head of 64 KiB made of thousands of tiny fields costs the server far
// more than its bytes while the body it announces is awaited: such heads
// are refused at once.
TEST_F(EngineBounds, HeadsOfThousandsOfFieldsAreRefusedAtOnce) {
  constexpr int kConnections = 100;
  std::string head = "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n";
  while (head.size() < 60000) head += "a:\r\n";
  head += "\r\n";
  start();
  const auto before = residentOf(pid());
  std::vector<Raw> conns;
  for (int i = 0; i < kConnections; ++i) {
    conns.emplace_back(ports()[size_t(i % 2)]);
    ASSERT_TRUE(conns.back().ok());
    ASSERT_TRUE(conns.back().send(head));
  }
  // Every head is in; each is refused at once, or still held.
  std::vector<std::optional<testing::RawReply>> replies;
  for (Raw& c : conns) replies.push_back(c.reply(false, std::chrono::milliseconds(10000)));
  EXPECT_LT(peakGrowth(before, "100 heads of 15,000 fields"), kHeld);
  for (auto& r : replies) {
    ASSERT_TRUE(r) << "a head of 15,000 fields is still held";
    EXPECT_EQ(r->status, 431);
    EXPECT_TRUE(r->body.starts_with("{\"error\":\"Phần đầu của yêu cầu có quá nhiều trường")) << r->body;
  }
  // A head of ordinary size and count goes on as ever.
  Raw ok(served_.port);
  std::string login = R"({"username":"admin","password":"tepuk"})";
  ASSERT_TRUE(ok.send(fmt::format("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                  "Content-Length: {}\r\n\r\n{}",
                                  login.size(), login)));
  auto r = ok.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

// Requests sent one after another without reading a reply: the server
// answers one at a time, and what waits stays in the socket, not in memory.
TEST_F(EngineBounds, PipelinedRequestsNotReadAreHeldBackByTheSocket) {
  start();
  const auto before = residentOf(pid());
  std::string requests;
  while (requests.size() < kMiB) requests += "GET /api/whoami HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<Raw> conns;
  for (int port : ports()) {
    conns.emplace_back(port, 4096);
    ASSERT_TRUE(conns.back().ok());
  }
  // Each stops taking bytes once its socket buffers are full.
  for (Raw& c : conns) EXPECT_LT(c.sendUntilStalled(requests, kFlood), kFlood) << "the server took the whole flood";
  EXPECT_LT(peakGrowth(before, "pipelined requests not read"), kHeld);
}

// Framing the server does not read whole, with a second request behind it
// that a proxy in front would not see as one: refused with 400, and the
// connection ends, so that nothing behind it is ever run.
TEST_F(EngineBounds, BodyFramingOtherThanAFinalChunkedOrOneLengthIsRefused) {
  const std::string smuggled = "GET /api/whoami HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string body = "3\r\n{}\n\r\n0\r\n\r\n" + smuggled;
  auto head = [](const std::string& version, const std::string& fields) {
    return "POST /api/login HTTP/" + version + "\r\nHost: x\r\nContent-Type: application/json\r\n" + fields + "\r\n";
  };
  struct Case {
    const char* what;
    std::string head;
    std::string error;
  } cases[] = {
      {"gzip", head("1.1", "Transfer-Encoding: gzip\r\n"), "Transfer-Encoding"},
      {"identity", head("1.1", "Transfer-Encoding: identity\r\n"), "Transfer-Encoding"},
      {"chunked, then gzip", head("1.1", "Transfer-Encoding: chunked, gzip\r\n"), "Transfer-Encoding"},
      {"xchunked", head("1.1", "Transfer-Encoding: xchunked\r\n"), "Transfer-Encoding"},
      {"gzip, then chunked", head("1.1", "Transfer-Encoding: gzip, chunked\r\n"), "Transfer-Encoding"},
      {"chunked twice in one field", head("1.1", "Transfer-Encoding: chunked, chunked\r\n"), "Transfer-Encoding"},
      {"gzip and chunked in two fields", head("1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"),
       "Transfer-Encoding"},
      {"chunked in HTTP/1.0", head("1.0", "Transfer-Encoding: chunked\r\n"), "Transfer-Encoding"},
      {"an empty coding", head("1.1", "Transfer-Encoding: \r\n"), "Transfer-Encoding"},
      {"chunked and a length", head("1.1", "Transfer-Encoding: chunked\r\nContent-Length: 13\r\n"),
       "Yêu cầu không đúng định dạng HTTP"},
      {"a length and chunked", head("1.1", "Content-Length: 13\r\nTransfer-Encoding: chunked\r\n"),
       "Yêu cầu không đúng định dạng HTTP"},
      {"two lengths", head("1.1", "Content-Length: 13\r\nContent-Length: 2\r\n"), "Yêu cầu không đúng định dạng HTTP"},
      {"a list of lengths", head("1.1", "Content-Length: 2, 13\r\n"), "Yêu cầu không đúng định dạng HTTP"},
      {"a signed length", head("1.1", "Content-Length: +13\r\n"), "Yêu cầu không đúng định dạng HTTP"},
      {"a negative length", head("1.1", "Content-Length: -1\r\n"), "Yêu cầu không đúng định dạng HTTP"},
      {"a length past 64 bits", head("1.1", "Content-Length: 99999999999999999999\r\n"),
       "Yêu cầu không đúng định dạng HTTP"},
  };
  start();
  for (const Case& k : cases) {
    for (int port : ports()) {
      SCOPED_TRACE(std::string(k.what) + (port == served_.port ? " (LAN)" : " (remote)"));
      Raw c(port);
      ASSERT_TRUE(c.send(k.head + body));
      auto r = c.reply(false, std::chrono::milliseconds(10000));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 400) << r->body;
      EXPECT_TRUE(r->body.starts_with("{\"error\":\"" + k.error)) << r->body;
      if (k.head.find("HTTP/1.1") != std::string::npos) {
        EXPECT_EQ(r->header("Connection"), "close");
      }
      EXPECT_TRUE(c.waitClosed(std::chrono::milliseconds(10000)));
      EXPECT_EQ(c.unread(), "") << "a request behind the refused one was answered";
    }
  }
  // One chunked coding, in any letter case, is a body as ever: read whole,
  // and the request behind it answered in turn.
  for (int port : ports()) {
    Raw c(port);
    ASSERT_TRUE(c.send(head("1.1", "Transfer-Encoding: Chunked\r\n") + body));
    auto login = c.reply(), next = c.reply();
    ASSERT_TRUE(login && next);
    EXPECT_EQ(login->status, 400);
    EXPECT_EQ(login->body, "{\"error\":\"Sai tên đăng nhập hoặc mật khẩu\"}\n");
    EXPECT_EQ(next->status, 200);
    EXPECT_TRUE(next->body.starts_with("{\"app\":\"vorda-banle\"")) << next->body;
  }
}

// A body declared longer than its route takes is answered from the head,
// before a byte of it is sent, with what the route answers a body too
// large: readJSON's refusal for a JSON route (naming the route's own
// limit), the reader's failure for a restore; then the connection ends.
TEST_F(EngineBounds, ABodyPastItsRoutesLimitIsAnsweredAsTheRouteAnswersIt) {
  start();
  const std::string token = adminToken(served_.port);
  ASSERT_FALSE(token.empty());
  auto head = [&](const std::string& path, size_t length, bool withToken) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n{}Content-Length: {}\r\n\r\n",
                       path, withToken ? "X-Token: " + token + "\r\n" : "", length);
  };
  struct Case {
    const char* what;
    bool remote;
    std::string head;
    int status;
    std::string body;
  } cases[] = {
      {"a record", false, head("/api/customers", 50 * kMiB + 1, true), 400,
       "{\"error\":\"Dữ liệu gửi lên không hợp lệ: dữ liệu vượt quá giới hạn 50 MiB\"}\n"},
      {"a record from afar", true, head("/api/customers", 50 * kMiB + 1, true), 400,
       "{\"error\":\"Dữ liệu gửi lên không hợp lệ: dữ liệu vượt quá giới hạn 50 MiB\"}\n"},
      {"a login, which takes 1 MiB", false, head("/api/login", kMiB + 1, false), 400,
       "{\"error\":\"Dữ liệu gửi lên không hợp lệ: dữ liệu vượt quá giới hạn 1 MiB\"}\n"},
      {"a restore, which takes 500 MiB", false, head("/api/restore", 500 * kMiB + 1, true), 500,
       "{\"error\":\"dữ liệu vượt quá giới hạn 500 MiB\"}\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Raw c(k.remote ? remotePort() : served_.port);
    ASSERT_TRUE(c.send(k.head));
    auto r = c.reply(false, std::chrono::milliseconds(10000));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->body, k.body);
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(c.waitClosed(std::chrono::milliseconds(10000)));
  }
}

// From afar the shop's settings and branches are only read: GET and
// OPTIONS pass the remote gate, every other method is refused, HEAD too.
TEST_F(EngineBounds, FromAfarOnlyGetAndOptionsReachTheSettingsAndBranches) {
  start();
  const std::string token = adminToken(served_.port);
  ASSERT_FALSE(token.empty());
  const std::string refusal = "{\"error\":\"Thiết lập cửa hàng chỉ thay đổi được trên máy chủ tại cửa hàng\"}\n";
  struct Case {
    const char* method;
    const char* path;
    bool remote;
    int status;  // 0: anything but the gate's refusal
  } cases[] = {
      {"HEAD", "/api/branches", true, 403}, {"HEAD", "/api/settings", true, 403},
      {"GET", "/api/branches", true, 200},  {"OPTIONS", "/api/branches", true, 0},
      {"HEAD", "/api/branches", false, 200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path + (k.remote ? " from afar" : " on the LAN"));
    Raw c(k.remote ? remotePort() : served_.port);
    ASSERT_TRUE(c.send(fmt::format("{} {} HTTP/1.1\r\nHost: x\r\nX-Token: {}\r\n\r\n", k.method, k.path, token)));
    const bool head = std::string_view(k.method) == "HEAD";
    auto r = c.reply(head, std::chrono::milliseconds(10000));
    ASSERT_TRUE(r);
    if (k.status) {
      EXPECT_EQ(r->status, k.status);
    } else {
      EXPECT_NE(r->status, 403);
      EXPECT_EQ(r->header("X-Frame-Options"), "DENY") << "the gate's headers on what it passes";
    }
    // A reply to HEAD has no body: its length is the refusal's.
    if (k.status == 403) {
      EXPECT_EQ(r->header("Content-Length"), std::to_string(refusal.size()));
    }
  }
  // The refusal itself, as a change is told it.
  Raw put(remotePort());
  ASSERT_TRUE(put.send(fmt::format("PUT /api/settings HTTP/1.1\r\nHost: x\r\nX-Token: {}\r\n"
                                   "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{{}}",
                                   token)));
  auto r = put.reply(false, std::chrono::milliseconds(10000));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, refusal);
}

}  // namespace
}  // namespace vorda::proc
