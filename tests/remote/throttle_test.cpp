// The remote-login throttle through the remote listener: parallel guesses,
// and client addresses taken only from the running tool's own header.
#include <atomic>
#include <thread>

#include "server/session.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::RemoteListener;

const std::string kBlocked = "{\"error\":\"Nhập sai mật khẩu quá nhiều lần. Thử lại sau 15 phút.\"}\n";

std::string loginBody(const std::string& user, const std::string& pw) {
  return R"({"username":")" + user + R"(","password":")" + pw + R"("})";
}

class Throttle : public testing::HttpTest {
 protected:
  RemoteListener remote{srv};
  Throttle() { srv.addUser("xa6", "123456", "staff", {"remote"}); }
  ~Throttle() override { setForwarder(Forwarder::None); }

  httplib::Result remoteLogin(const httplib::Headers& h, const std::string& pw) const {
    auto rc = remote.client();
    rc.set_read_timeout(60, 0);
    return rc.Post("/api/login", h, loginBody("xa6", pw), "application/json");
  }
};

TEST_F(Throttle, ParallelGuessesFromOneAddressCountExactlyEight) {
  setForwarder(Forwarder::Cloudflared);
  httplib::Headers from = {{"Cf-Connecting-Ip", "203.0.113.9"}};
  std::atomic<int> wrong{0}, blocked{0}, other{0};
  std::vector<std::thread> guesses;
  for (int i = 0; i < 16; ++i)
    guesses.emplace_back([&] {
      auto res = remoteLogin(from, "doan-sai");
      if (res && res->status == 400)
        ++wrong;
      else if (res && res->status == 429 && res->body == kBlocked)
        ++blocked;
      else
        ++other;
    });
  for (auto& t : guesses) t.join();
  EXPECT_EQ(wrong, 8);
  EXPECT_EQ(blocked, 8);
  EXPECT_EQ(other, 0);
  // Now even the right password waits out the block.
  EXPECT_EQ(remoteLogin(from, "123456")->status, 429);
  EXPECT_TRUE(loginBlocked("203.0.113.9"));
}

TEST_F(Throttle, HeadersForgedThroughTheOtherToolGetNoFreshCount) {
  struct Case {
    Forwarder via;
    std::function<httplib::Headers(int)> headers;
    std::string countedUnder, notUnder;
  } cases[] = {
      // cloudflared sets Cf-Connecting-Ip itself; X-Forwarded-For is the
      // client's own.
      {Forwarder::Cloudflared,
       [](int i) {
         return httplib::Headers{{"Cf-Connecting-Ip", "203.0.113.5"}, {"X-Forwarded-For", "10.9.9." + std::to_string(i)}};
       },
       "203.0.113.5", "10.9.9.1"},
      // ngrok appends the client's address to X-Forwarded-For; a
      // Cf-Connecting-Ip and the earlier entries are the client's own.
      {Forwarder::Ngrok,
       [](int i) {
         return httplib::Headers{{"Cf-Connecting-Ip", "10.8.8." + std::to_string(i)},
                                 {"X-Forwarded-For", "10.7.7." + std::to_string(i) + ",  198.51.100.7 "}};
       },
       "198.51.100.7", "10.8.8.1"},
      // No tool runs: no header is trusted.
      {Forwarder::None,
       [](int i) {
         return httplib::Headers{{"Cf-Connecting-Ip", "10.6.6." + std::to_string(i)},
                                 {"X-Forwarded-For", "10.5.5." + std::to_string(i)}};
       },
       "127.0.0.1", "10.6.6.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.countedUnder);
    // Each case from nothing: the user's own count, which all three would
    // reach together, is not what is measured here.
    TEST_clearLoginThrottle();
    setForwarder(c.via);
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(remoteLogin(c.headers(i), "doan-sai")->status, 400) << i;
    auto ninth = remoteLogin(c.headers(9), "123456");
    EXPECT_EQ(ninth->status, 429);
    EXPECT_EQ(ninth->body, kBlocked);
    EXPECT_TRUE(loginBlocked(c.countedUnder));
    EXPECT_FALSE(loginBlocked(c.notUnder));
  }
  // LAN logins are counted apart: the address blocked above blocks nothing
  // on the LAN.
  setForwarder(Forwarder::Cloudflared);
  for (int i = 0; i < 2; ++i) c.Post("/api/login", loginBody("xa6", "doan-sai"), "application/json");
  EXPECT_EQ(c.Post("/api/login", loginBody("xa6", "123456"), "application/json")->status, 200);
}

}  // namespace
}  // namespace vorda
