// The first start of a shop's server: what the console says about the first
// login, and which addresses it shows the shop.
#include <signal.h>

#include <httplib.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "proc_util.h"

namespace vorda::proc {
namespace {

std::string get(int port, const std::string& path, const std::string& token) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  auto res = c.Get(path.c_str(), {{"X-Token", token}, {"Host", "127.0.0.1:" + std::to_string(port)}});
  return res && res->status == 200 ? res->body : "";
}

struct LoginReply {
  std::string token;
};
JSON_FIELDS(LoginReply, JF(token))
struct MeAddresses {
  std::vector<std::string> ips;
};
JSON_FIELDS(MeAddresses, JF(ips))
struct SetupAddresses {
  std::vector<std::string> lan;
};
JSON_FIELDS(SetupAddresses, JF(lan))

std::string token(int port, const std::string& password) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  auto res = c.Post("/api/login", R"({"username":"admin","password":")" + password + "\"}", "application/json");
  LoginReply r;
  if (res && res->status == 200) json::decode(res->body, r);
  return r.token;
}

// A password set by the installation is never written to the console; the
// notice names the variable instead. A later start of the same store has
// nothing to say about the first login.
TEST_F(ProcessTest, FirstLoginNoticeNamesTheVariableNeverItsPassword) {
  const std::string password = "Kho-Bi-Mat-2025";
  env_.push_back("VORDA_ADMIN_PASSWORD=" + password);
  auto s = startServing({"-server"});
  ASSERT_TRUE(waitUntil([&] { return s.proc->out().find("Đóng cửa sổ") != std::string::npos; }, kStartLimit))
      << s.proc->describe();
  const std::string out = s.proc->out();
  EXPECT_NE(out.find("\n  Đăng nhập lần đầu: tài khoản admin, mật khẩu đã đặt trong biến môi trường "
                     "VORDA_ADMIN_PASSWORD.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(s.proc->describe().find(password), std::string::npos) << "the password reached the console";
  const std::string tok = token(s.port, password);
  ASSERT_FALSE(tok.empty());
  // Not the shipped password: the back office has nothing to warn about.
  EXPECT_EQ(get(s.port, "/api/me", tok).find("defaultPassword"), std::string::npos);

  s.proc->signal(SIGTERM);
  ASSERT_TRUE(s.proc->waitExit());
  auto again = startServing({"-server"});
  ASSERT_TRUE(waitUntil([&] { return again.proc->out().find("Đóng cửa sổ") != std::string::npos; }, kStartLimit))
      << again.proc->describe();
  EXPECT_EQ(again.proc->out().find("Đăng nhập lần đầu"), std::string::npos) << again.proc->out();
}

// Listening on 127.0.0.1 only, the server offers the shop's other machines
// no LAN address: not in the back office's "Kết nối máy khác" (GET /api/me)
// and not on the setup page (GET /api/setup/info).
TEST_F(ProcessTest, OnlyAddressesItListensOnAreShown) {
  auto s = startServing({"-server"});
  const std::string tok = token(s.port, "tepuk");
  ASSERT_FALSE(tok.empty()) << s.proc->describe();
  MeAddresses me;
  SetupAddresses info;
  json::decode(get(s.port, "/api/me", tok), me);
  json::decode(get(s.port, "/api/setup/info", ""), info);
  EXPECT_EQ(me.ips, std::vector<std::string>{});
  EXPECT_EQ(info.lan, std::vector<std::string>{});
}

}  // namespace
}  // namespace vorda::proc
