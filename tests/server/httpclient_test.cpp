// The client for outside services: a reply cut at its first bytes or
// refused for its size, the deadline over a trickling body, redirects
// followed by a streamed GET, and a base address of a scheme the client
// does not speak.
#include "server/httpclient.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorda {
namespace {

using namespace std::chrono_literals;

// A local HTTP server: /big sends 5,000 bytes and then holds the reply open
// for two seconds; /slow sends a byte every 100 ms for two seconds; /old
// redirects to /new, which is "tool" with its length.
class Peer {
 public:
  Peer() {
    server_.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(std::string(5000, 'a').data(), 5000);
        for (int i = 0; i < 20 && !stopping_; ++i) std::this_thread::sleep_for(100ms);
        sink.done();
        return true;
      });
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= 20 || stopping_) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(100ms);
        return sink.write("x", 1);
      });
    });
    // A reply that is thought about for 700 ms, and one for half a minute
    // (until the peer ends).
    for (auto [path, ms] : {std::pair{"/late", 700}, std::pair{"/stall", 30000}})
      server_.Get(path, [this, ms = ms](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < ms / 10 && !stopping_; ++i) std::this_thread::sleep_for(10ms);
        res.set_content("ok", "text/plain");
      });
    server_.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    server_.Get("/new", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("tool", "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Peer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
};

HttpCall get(const std::string& base, const std::string& target) {
  HttpCall c;
  c.base = base;
  c.target = target;
  c.limit = 1000ms;
  c.waitLimit = 500ms;
  return c;
}

TEST(HttpClient, BufferedRepliesAreCutOrRefusedAtTheirCapAndEndAtTheDeadline) {
  Peer peer;
  struct Case {
    const char* name;
    std::string target;
    bool keepHead;
    size_t bodySize;    // of the reply, when one is given
    std::string error;  // when none is
  } cases[] = {
      {"cut at the cap, without waiting for the rest", "/big", true, 4096, ""},
      {"longer than the cap", "/big", false, 0, "phản hồi quá lớn"},
      {"still coming at the deadline", "/slow", false, 0, "hết thời gian chờ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpCall call = get(peer.base(), c.target);
    call.maxReply = 4096;
    call.keepHead = c.keepHead;
    auto started = std::chrono::steady_clock::now();
    Result<HttpAnswer> out = httpGet(call);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    if (c.error.empty()) {
      ASSERT_TRUE(out.ok()) << out.status().text();
      EXPECT_EQ(out->status, 200);
      EXPECT_EQ(out->body, std::string(c.bodySize, 'a'));
    } else {
      EXPECT_FALSE(out.ok());
      EXPECT_EQ(out.status().text(), c.error);
    }
  }
}

// The limit is the whole call's: a reply slow to start but inside it is
// taken; one that would come after it is cut at the limit.
TEST(HttpClient, TheWholeCallEndsAtItsLimit) {
  Peer peer;
  HttpCall c;
  c.base = peer.base();
  c.limit = 5000ms;
  c.target = "/late";
  Result<HttpAnswer> late = httpGet(c);
  ASSERT_TRUE(late.ok()) << late.status().text();
  EXPECT_EQ(late->body, "ok");
  c.limit = 1000ms;
  c.target = "/stall";
  const auto started = std::chrono::steady_clock::now();
  Result<HttpAnswer> stalled = httpGet(c);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.status().text(), "hết thời gian chờ");
  EXPECT_GE(took, 950ms);
  // Long before the peer would answer.
  EXPECT_LT(took, 10s);
}

TEST(HttpClient, StreamedGetFollowsRedirectsAndTellsALateEnd) {
  Peer peer;
  std::vector<std::pair<int, int64_t>> heads;
  std::string body;
  HttpReceiver to{[&](int status, int64_t length) {
                    heads.emplace_back(status, length);
                    return true;
                  },
                  [&](std::string_view piece) {
                    body.append(piece);
                    return true;
                  }};
  HttpCall call = get(peer.base(), "/old");
  call.followRedirects = true;
  HttpStreamed end = httpGetStream(call, to);
  EXPECT_TRUE(end.replied);
  EXPECT_EQ(end.status, 200);
  EXPECT_FALSE(end.late);
  EXPECT_TRUE(end.read.ok());
  EXPECT_EQ(heads, (std::vector<std::pair<int, int64_t>>{{200, 4}}));
  EXPECT_EQ(body, "tool");

  // Without following, the redirect itself is the reply.
  heads.clear();
  call.followRedirects = false;
  end = httpGetStream(call, to);
  EXPECT_EQ(end.status, 302);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].first, 302);

  body.clear();
  end = httpGetStream(get(peer.base(), "/slow"), to);
  EXPECT_TRUE(end.replied);
  EXPECT_TRUE(end.late);
  EXPECT_FALSE(end.read.ok());
  EXPECT_LT(body.size(), 20u);
}

TEST(HttpClient, ABaseOfAnotherSchemeIsAnErrorNotAThrow) {
  HttpCall call = get("ftp://127.0.0.1", "/tool");
  const std::string error = "địa chỉ không hợp lệ: ftp://127.0.0.1";
  EXPECT_EQ(httpGet(call).status().text(), error);
  EXPECT_EQ(httpPost(call).status().text(), error);
  bool called = false;
  HttpStreamed end = httpGetStream(call, {[&](int, int64_t) { return called = true; },
                                          [&](std::string_view) { return called = true; }});
  EXPECT_FALSE(end.replied);
  EXPECT_EQ(end.read.text(), error);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vorda
