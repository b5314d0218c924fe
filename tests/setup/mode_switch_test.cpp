// A second copy of the program switched between client and server mode
// through the setup route, as the setup page does it: what cauhinh.json
// then holds, how the next start reads it, and what happens to the store.
#include <csignal>

#include "other_server.h"
#include "store/db.h"

namespace vorda {
namespace {

using testing::OtherServer;

std::string configText(const std::string& mode, const std::string& server) {
  return "{\n \"mode\": \"" + mode + "\",\n \"server\": \"" + server + "\"\n}";
}

// POST /api/setup/choose as this machine's own browser sends it.
httplib::Result choose(int port, const std::string& body) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30, 0);
  std::string self = "127.0.0.1:" + std::to_string(port);
  return c.Post("/api/setup/choose", {{"Host", self}, {"Origin", "http://" + self}}, body, "application/json");
}

int status(int port, const std::string& path, const std::string& token = "") {
  httplib::Client c("127.0.0.1", port);
  auto res = c.Get(path.c_str(), {{"X-Token", token}});
  return res ? res->status : 0;
}

TEST(ModeSwitch, ChoicesRewriteTheConfigurationAsTheNextStartReadsIt) {
  OtherServer a(true), b(false);
  const std::string cfg = b.data() + "/cauhinh.json", dbFile = b.data() + "/db.json";
  EXPECT_FALSE(proc::exists(cfg));
  EXPECT_EQ(status(b.port(), "/api/products"), 503);

  // Client of A: the file names A, and no store is made.
  auto res = choose(b.port(), R"({"mode":"client","server":"127.0.0.1:)" + std::to_string(a.port()) + "\"}");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, R"({"go":")" + a.address() + "/?maycon=" + std::to_string(b.port()) + "\"}\n");
  EXPECT_EQ(proc::readFile(cfg), configText("client", a.address()));
  EXPECT_FALSE(proc::exists(dbFile));
  b.restart();
  EXPECT_NE(b.proc().out().find("MÁY CON của " + a.address()), std::string::npos) << b.proc().describe();
  EXPECT_EQ(status(b.port(), "/api/products"), 503);

  // Server: a fresh store, the API open, and the console says how to log
  // in the first time.
  const std::string firstLogin = "Đăng nhập lần đầu: tài khoản admin, mật khẩu mặc định của bản cài đặt: tepuk\n";
  res = choose(b.port(), R"({"mode":"server"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "{\"go\":\"/\"}\n");
  EXPECT_NE(b.proc().out().find(firstLogin), std::string::npos) << b.proc().describe();
  EXPECT_EQ(proc::readFile(cfg), configText("server", ""));
  EXPECT_TRUE(proc::exists(dbFile));
  std::string token = proc::adminToken(b.port());
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(status(b.port(), "/api/products", token), 200);
  EXPECT_EQ(choose(b.port(), R"({"mode":"server"})")->body, "{\"go\":\"/\"}\n");

  // A change made just before switching to client mode is on disk before
  // the gate closes; switching back finds the store as it was.
  httplib::Client cb("127.0.0.1", b.port());
  auto added = cb.Post("/api/customers", {{"X-Token", token}}, R"({"name":"Khách trước khi đổi"})", "application/json");
  ASSERT_TRUE(added && added->status == 200);
  ASSERT_EQ(choose(b.port(), R"({"mode":"client","server":")" + a.address() + "\"}")->status, 200);
  EXPECT_NE(proc::readFile(dbFile).find("Khách trước khi đổi"), std::string::npos);
  EXPECT_EQ(proc::readFile(cfg), configText("client", a.address()));
  EXPECT_EQ(status(b.port(), "/api/customers", token), 503);
  ASSERT_EQ(choose(b.port(), R"({"mode":"server"})")->status, 200);
  auto listed = cb.Get("/api/customers", {{"X-Token", token}});
  ASSERT_TRUE(listed && listed->status == 200);
  EXPECT_NE(listed->body.find("Khách trước khi đổi"), std::string::npos);

  b.restart();
  EXPECT_NE(b.proc().out().find("MÁY CHỦ"), std::string::npos) << b.proc().describe();
  EXPECT_EQ(b.proc().out().find("Đăng nhập lần đầu"), std::string::npos) << b.proc().describe();
  EXPECT_EQ(proc::readFile(cfg), configText("server", ""));
}

}  // namespace
}  // namespace vorda
