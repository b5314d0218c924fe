// The remote-access settings routes: who may use them, the local-machine
// rule, what a save stores and what a browser is shown.
#include <fmt/format.h>

#include "process/proc_util.h"
#include "remote/fake_tools.h"
#include "remote/remote.h"
#include "remote/routes.h"
#include "remote/tunnel.h"
#include "server/door.h"
#include "store/helpers.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using namespace std::chrono_literals;
using testing::tokenHeader;

// Two ways lead to the routes here: the inherited client goes over a real loopback connection,
// while call() runs one handler directly so that a test can choose the peer address and the remote
// mark. What a request left behind is then read from the store with stored(), or from
// tunnelSnapshot() and the hit counts of tools.
class RemoteRoutes : public testing::HttpTest {
 protected:
  // Starts that an accepted save makes fetch from here and fail: nothing
  // ever leaves the machine.
  testing::ToolServer tools;
  testing::ToolPlans plans;

  // Both addresses point at tools, where no test puts a file under them, so a start that tries to
  // download gets a 404. The digests are real SHA-256 values, so the build's release counts as
  // pinned and the supervisor gets as far as the download.
  RemoteRoutes() {
    TunnelConfig c;
    c.cloudflared = {tools.url("/cloudflared"), "2024.12.2", sha256Hex("cloudflared")};
    c.ngrok = {tools.url("/ngrok-v3-{version}.zip"), "3.19.0", sha256Hex("ngrok")};
    TEST_setTunnelConfig(c);
  }
  // This body runs before the members are destroyed, so the tunnel is stopped while the server it
  // may be fetching from and the plan folder still exist.
  ~RemoteRoutes() override { stopTunnel(); }

  // A handler called behind its door with a request from peer (through the
  // remote gate when remote).
  template <class Handler>
  static Response call(Handler h, const std::string& method, const std::string& token,
                       const std::string& peer, const std::string& body = "", bool remote = false) {
    // The request is built by hand because a loopback client can't pose as a LAN peer or as one
    // that came through the tunnel. The path is only a label: the handler is passed in, so nothing
    // is looked up by it.
    Request req;
    req.method = method;
    req.setTarget("/api/remote/x");
    req.headers = {{"X-Token", token}};
    req.body = body;
    req.peer = peer;
    req.remote = remote;
    Response res;
    door(userRoute(method + " /api/remote/x", "settings", std::move(h), false, kRemoteDenied))(req, res);
    return res;
  }
  // Gives the complete reply body, final newline included. The message is pasted in unescaped, so
  // it must hold no quotes or backslashes.
  static std::string err(const std::string& msg) { return "{\"error\":\"" + msg + "\"}\n"; }
  static std::string view(bool enabled, bool hasNgrok, bool hasToken, bool local, const std::string& mode,
                          const std::string& domain, const std::string& url) {
    // Secrets appear in the view only as the flags hasNgrok and hasToken, so a comparison with
    // this text also fails if a reply gains a field or shows a value.
    auto b = [](bool v) { return v ? "true" : "false"; };
    // Doubled braces are how fmt writes a literal brace. The newline is a separate ordinary
    // literal because \n inside a raw string would stay two characters.
    return fmt::format(
        R"({{"enabled":{},"hasNgrok":{},"hasToken":{},"local":{},"mode":"{}","ngrokDomain":"{}","port":{},"publicUrl":"{}"}})"
        "\n",
        b(enabled), b(hasNgrok), b(hasToken), b(local), mode, domain, remotePort(), url);
  }
  // The copy is made before the guard is released, so the caller can compare fields without
  // holding the lock.
  static RemoteCfg stored() {
    std::lock_guard<StoreLock> g(gLock);
    return db().remote;
  }
  static void setAdminPassword(const std::string& pw) {
    std::lock_guard<StoreLock> g(gLock);
    for (auto& [id, u] : db().users)
      if (u.username == "admin") setPassword(u, pw);
  }
};

// Four callers try each route: no token gives 401, a session without the settings right gives 403,
// and both a staff account with that right and the administrator get 200. The PUT only disables,
// so the password rule for enabling can't turn its 200 into a 400.
TEST_F(RemoteRoutes, OnlyAdministratorsAndSettingsUsers) {
  srv.addUser("ban", "123456", "staff", {"pos"});
  std::string pos = srv.login("ban", "123456");
  srv.addUser("ql", "123456", "staff", {"settings"});
  std::string settings = srv.login("ql", "123456");
  struct Route {
    std::string method, path, body;
  } routes[] = {{"GET", "/api/remote/config", ""},
                {"PUT", "/api/remote/config", R"({"enabled":false})"},
                {"GET", "/api/remote/status", ""},
                {"POST", "/api/remote/restart", ""}};
  for (const auto& r : routes) {
    SCOPED_TRACE(r.method + " " + r.path);
    auto send = [&](const std::string& who) {
      httplib::Request req;
      req.method = r.method;
      req.path = r.path;
      req.body = r.body;
      // Assigning headers replaces the whole set, so the content type has to be added after the
      // token.
      if (!who.empty()) req.headers = tokenHeader(who);
      req.set_header("Content-Type", "application/json");
      return c.send(req);
    };
    auto none = send("");
    EXPECT_EQ(none->status, 401);
    EXPECT_EQ(none->body, err("Vui lòng đăng nhập"));
    auto denied = send(pos);
    EXPECT_EQ(denied->status, 403);
    EXPECT_EQ(denied->body, err("Tài khoản không có quyền thiết lập"));
    EXPECT_EQ(send(settings)->status, 200);
    EXPECT_EQ(send(token)->status, 200);
  }
}

TEST_F(RemoteRoutes, ChangesOnlyFromTheServerMachineItself) {
  // A browser elsewhere on the LAN reads the settings but changes nothing.
  Response read = call(handleGetRemoteConfig, "GET", token, "192.168.1.20");
  EXPECT_EQ(read.status, 200);
  // No mode has been saved yet, and the view shows that as "quick", while the stored value is
  // still empty, as the check after the refused save confirms.
  EXPECT_EQ(read.body, view(false, false, false, false, "quick", "", ""));
  // The body asks for a mode other than the stored one, so a save that was refused but still
  // written would show up in stored().
  Response save = call(handleSaveRemoteConfig, "PUT", token, "192.168.1.20", R"({"enabled":false,"mode":"ngrok"})");
  EXPECT_EQ(save.status, 403);
  EXPECT_EQ(save.body, err("Chỉ bật/tắt truy cập từ xa trên chính máy chủ tại cửa hàng"));
  EXPECT_EQ(stored().mode, "");
  Response restart = call(handleRestartTunnel, "POST", token, "192.168.1.20");
  EXPECT_EQ(restart.status, 403);
  EXPECT_EQ(restart.body, err("Chỉ bật/tắt được trên máy chủ tại cửa hàng"));
  // A loopback peer that came through the tunnel is not the server machine.
  EXPECT_EQ(call(handleRestartTunnel, "POST", token, "127.0.0.1", "", true).status, 403);
  // The server machine's own browser.
  EXPECT_EQ(get("/api/remote/config")->body, view(false, false, false, true, "quick", "", ""));
}

TEST_F(RemoteRoutes, SaveNormalisesAndKeepsTheSecrets) {
  // Disabling is accepted although the administrator still has the
  // initial password.
  auto res = put("/api/remote/config",
                 R"({"enabled":false,"mode":"weird","ngrokToken":"tokA1","ngrokDomain":" https://http://shop.ngrok.app/ ",)"
                 R"("token":"cfT1","publicUrl":" https://pos.shop.vn/ "})");
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, view(false, true, true, true, "quick", "shop.ngrok.app", "https://pos.shop.vn"));
  RemoteCfg s = stored();
  EXPECT_EQ(s.ngrokToken, "tokA1");
  EXPECT_EQ(s.token, "cfT1");
  EXPECT_EQ(s.ngrokDomain, "shop.ngrok.app");
  {
    std::lock_guard<StoreLock> g(gLock);
    // The reference points into the store, so it is used only inside this block, under the lock.
    // The detail names the mode after normalising, not the "weird" that was sent.
    const AuditEntry& a = db().audit.get().back();
    EXPECT_EQ(a.action, "Sửa truy cập từ xa");
    EXPECT_EQ(a.detail, "Tắt - quick");
    EXPECT_EQ(a.user, "Hệ thống");
    EXPECT_EQ(a.ref, "");
  }
  // Blank secrets keep the stored ones; no reply shows them.
  res = put("/api/remote/config", R"({"enabled":false,"mode":"ngrok","ngrokDomain":"http://shop2.ngrok.app"})");
  // The public address was left out of this body and is now empty: only the secrets fall back to
  // what was stored.
  EXPECT_EQ(res->body, view(false, true, true, true, "ngrok", "shop2.ngrok.app", ""));
  s = stored();
  EXPECT_EQ(s.ngrokToken, "tokA1");
  EXPECT_EQ(s.token, "cfT1");
  for (const char* path : {"/api/remote/config", "/api/remote/status"}) {
    std::string body = get(path)->body;
    EXPECT_EQ(body.find("tokA1"), std::string::npos) << path;
    EXPECT_EQ(body.find("cfT1"), std::string::npos) << path;
  }
  // A string where a bool belongs is refused while decoding. Only the start of the message is
  // compared, because the rest is the decoder's own wording.
  auto bad = put("/api/remote/config", R"({"enabled":"yes"})");
  EXPECT_EQ(bad->status, 400);
  EXPECT_TRUE(errorOf(bad).starts_with("Dữ liệu gửi lên không hợp lệ: ")) << bad->body;
}

TEST_F(RemoteRoutes, EnablingNeedsStrongAdministratorPasswordsAndTheModesFields) {
  srv.addUser("chu", "907390", "admin");
  // An empty error stands for the password message of either administrator, since the test doesn't
  // rely on which of the two is looked at first. The other two rows show that missing fields are
  // reported before weak passwords, as both weak accounts still exist then.
  struct Case {
    std::string body, error;
  } weak[] = {
      {R"({"enabled":true,"mode":"quick"})", ""},  // one of the two weak administrators
      {R"({"enabled":true,"mode":"ngrok","ngrokDomain":"shop.ngrok.app"})", "Nhập Authtoken và tên miền cố định ngrok"},
      {R"({"enabled":true,"mode":"token","token":"cfT1"})", "Nhập mã kết nối Cloudflare và địa chỉ công khai"},
  };
  for (const auto& c : weak) {
    auto res = put("/api/remote/config", c.body);
    EXPECT_EQ(res->status, 400) << c.body;
    std::string e = errorOf(res);
    if (c.error.empty())
      EXPECT_TRUE(e == "Tài khoản admin đang dùng mật khẩu mặc định. Đổi mật khẩu (từ 6 ký tự) trước khi bật truy cập từ xa." ||
                  e == "Tài khoản chu đang dùng mật khẩu mặc định. Đổi mật khẩu (từ 6 ký tự) trước khi bật truy cập từ xa.")
          << e;
    else
      EXPECT_EQ(e, c.error);
  }
  EXPECT_FALSE(stored().enabled);
  setAdminPassword("Mạnh-hơn-1");
  // With one weak administrator left the message is certain, so it can be compared in full.
  EXPECT_EQ(errorOf(put("/api/remote/config", R"({"enabled":true,"mode":"quick"})")),
            "Tài khoản chu đang dùng mật khẩu mặc định. Đổi mật khẩu (từ 6 ký tự) trước khi bật truy cập từ xa.");
  {
    // A deactivated administrator no longer blocks enabling, although the weak password is
    // unchanged; the accepted save further down depends on this.
    std::lock_guard<StoreLock> g(gLock);
    for (auto& [id, u] : db().users)
      if (u.username == "chu") u.active = false;
  }
  // A stored authtoken without a domain is not enough.
  ASSERT_EQ(put("/api/remote/config", R"({"enabled":false,"mode":"ngrok","ngrokToken":"tokA1"})")->status, 200);
  EXPECT_EQ(errorOf(put("/api/remote/config", R"({"enabled":true,"mode":"ngrok"})")),
            "Nhập Authtoken và tên miền cố định ngrok");
  // Accepted: stored, and the tunnel of the new mode starts (its download
  // is refused by the local stand-in).
  auto ok = put("/api/remote/config", R"({"enabled":true,"mode":"quick"})");
  ASSERT_EQ(ok->status, 200) << ok->body;
  EXPECT_TRUE(stored().enabled);
  // The reply comes before the download has failed, so the error has to be polled for.
  EXPECT_TRUE(proc::waitUntil([] { return tunnelSnapshot().error == "tải công cụ kết nối lỗi 404"; }, 10s));
  // Exactly one request: the earlier saves with enabled false fetched nothing.
  EXPECT_EQ(tools.hits("/cloudflared"), 1);
  // The reconnect button starts it again.
  EXPECT_EQ(post("/api/remote/restart", "")->body, "{\"ok\":true}\n");
  // The error text would be the same after a second failure, so the hit count is what proves the
  // new attempt.
  EXPECT_TRUE(proc::waitUntil([&] { return tools.hits("/cloudflared") == 2; }, 10s));
}

TEST_F(RemoteRoutes, StatusIsTheTunnelStateWithTheToolEachModeWouldRun) {
  // Remote access is off, so no tool is run, but a start still works out which copy or release
  // each mode would use.
  startTunnel();
  auto tool = [](const std::string& name, const std::string& version, const std::string& path) {
    return fmt::format(
        R"({{"enteredSha256":"","enteredVersion":"","path":"{}","source":"build","text":"Tải {} phiên bản {}, chỉ )"
        R"(chạy khi mã SHA-256 khớp mã có sẵn trong phần mềm.","version":"{}"}})",
        path, name, version, version);
  };
  EXPECT_EQ(get("/api/remote/status")->body,
            fmt::format(R"({{"error":"","port":{},"progress":0,"status":"off","tools":{{"cloudflared":{},"ngrok":{}}},)"
                        R"("url":""}})"
                        "\n",
                        remotePort(), tool("cloudflared", "2024.12.2", cloudflaredPath()),
                        tool("ngrok", "3.19.0", ngrokPath())));
}

TEST_F(RemoteRoutes, ThePinnedReleasesAreStoredAndOlderRecordsLoadWithout) {
  std::string digest = sha256Hex("owner's");
  // ngrok gets a version and a digest, cloudflared only a version, so one save covers both a
  // complete and a half-entered release.
  ASSERT_EQ(put("/api/remote/config", R"({"enabled":false,"mode":"ngrok","ngrokVersion":"3.20.0","ngrokSha256":")" +
                                          digest + R"(","cloudflaredVersion":"2025.1.1"})")
                ->status,
            200);
  RemoteCfg c = stored();
  EXPECT_EQ(c.ngrokVersion, "3.20.0");
  EXPECT_EQ(c.ngrokSha256, digest);
  EXPECT_EQ(c.cloudflaredVersion, "2025.1.1");
  EXPECT_EQ(c.cloudflaredSha256, "");
  // The save started the tunnel again: the status shows what was entered.
  ToolState ngrok = tunnelSnapshot().tools.ngrok;
  EXPECT_EQ(ngrok.source, ToolState::kOwner);
  EXPECT_EQ(ngrok.enteredSha256, digest);
  // A version without a digest yields no usable tool; the gap isn't filled from the release that
  // the build pins.
  EXPECT_EQ(tunnelSnapshot().tools.cloudflared.source, ToolState::kNone);

  RemoteCfg old;
  json::decode(R"({"enabled":true,"mode":"quick","ngrokDomain":"","publicUrl":""})", old);
  EXPECT_TRUE(old.enabled);
  // The joined text is empty only if all four fields are.
  EXPECT_EQ(old.ngrokVersion + old.ngrokSha256 + old.cloudflaredVersion + old.cloudflaredSha256, "");
  // Unset, they stay out of the file.
  EXPECT_EQ(json::encode(old), R"({"enabled":true,"mode":"quick","ngrokDomain":"","publicUrl":""})");
}

}  // namespace
}  // namespace vorda
