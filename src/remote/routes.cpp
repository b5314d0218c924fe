#include "remote/routes.h"

#include <mutex>

#include "remote/remote.h"
#include "remote/tunnel.h"
#include "store/access.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/persist.h"

namespace vorda {

namespace {

// What a browser sees of the settings: never the secrets themselves.
struct RemoteConfigView {
  bool enabled = false;
  bool hasNgrok = false;
  bool hasToken = false;
  bool local = false;
  std::string mode;
  std::string ngrokDomain;
  int port = 0;
  std::string publicUrl;
};
JSON_FIELDS(RemoteConfigView, JF(enabled), JF(hasNgrok), JF(hasToken), JF(local), JF(mode), JF(ngrokDomain), JF(port),
            JF(publicUrl))

RemoteConfigView remoteConfigView(const Request& req) {
  const RemoteCfg& c = cdb().remote;
  return {c.enabled,      !c.ngrokToken.empty(), !c.token.empty(), isLocal(req), c.mode.empty() ? "quick" : c.mode,
          c.ngrokDomain, remotePort(),          c.publicUrl};
}

// An administrator or a user with the permission "settings"; otherwise the
// refusal is written and false given. Caller holds gLock.
bool requireSettingsUser(const Request& req, Response& res) {
  User* u = currentUser(req);
  if (!u) {
    writeErr(res, 401, "Vui lòng đăng nhập");
    return false;
  }
  if (!can(*u, "settings")) {
    writeErr(res, 403, "Tài khoản không có quyền thiết lập");
    return false;
  }
  return true;
}

std::string stripPrefix(std::string s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.erase(0, prefix.size());
  return s;
}
std::string stripTrailingSlash(std::string s) {
  if (s.ends_with('/')) s.pop_back();
  return s;
}

// Why enabling must wait; empty when it may go ahead. Caller holds gLock.
std::string enableRefusal(const RemoteCfg& c) {
  std::string msg;
  for (const auto& [id, u] : cdb().users) {
    if (!u.active || u.role != "admin") continue;
    for (const std::string& weak : {initialAdminPassword(), std::string("907390")})
      if (u.passHash == hashPw(u.salt, weak))
        msg = "Tài khoản " + u.username + " đang dùng mật khẩu mặc định. Đổi mật khẩu (từ 6 ký tự) trước khi bật truy cập từ xa.";
  }
  if (c.mode == "ngrok" && (c.ngrokToken.empty() || c.ngrokDomain.empty()))
    msg = "Nhập Authtoken và tên miền cố định ngrok";
  if (c.mode == "token" && (c.token.empty() || c.publicUrl.empty()))
    msg = "Nhập mã kết nối Cloudflare và địa chỉ công khai";
  return msg;
}

}  // namespace

void handleGetRemoteConfig(Request& req, Response& res) {
  std::lock_guard<std::mutex> g(gLock);
  if (!requireSettingsUser(req, res)) return;
  writeJSON(res, remoteConfigView(req));
}

void handleSaveRemoteConfig(Request& req, Response& res) {
  RemoteCfg c;
  try {
    readJSON(req, c);
  } catch (const ApiErr& e) {
    return writeErr(res, 400, e.what());
  }
  RemoteConfigView view;
  {
    std::lock_guard<std::mutex> g(gLock);
    if (!requireSettingsUser(req, res)) return;
    if (!isLocal(req)) return writeErr(res, 403, "Chỉ bật/tắt truy cập từ xa trên chính máy chủ tại cửa hàng");
    c.ngrokDomain = stripTrailingSlash(stripPrefix(stripPrefix(trimSpace(c.ngrokDomain), "https://"), "http://"));
    c.publicUrl = stripTrailingSlash(trimSpace(c.publicUrl));
    const RemoteCfg& stored = cdb().remote;
    if (c.ngrokToken.empty()) c.ngrokToken = stored.ngrokToken;
    if (c.token.empty()) c.token = stored.token;
    if (c.mode != "ngrok" && c.mode != "token") c.mode = "quick";
    if (c.enabled) {
      std::string refusal = enableRefusal(c);
      if (!refusal.empty()) return writeErr(res, 400, refusal);
    }
    db().remote = c;
    audit("Sửa truy cập từ xa", "", std::string(c.enabled ? "Bật" : "Tắt") + " - " + c.mode);
    markDirty();
    view = remoteConfigView(req);
  }
  startTunnel();
  writeJSON(res, view);
}

void handleRemoteStatus(Request& req, Response& res) {
  {
    std::lock_guard<std::mutex> g(gLock);
    if (!requireSettingsUser(req, res)) return;
  }
  writeJSON(res, tunnelSnapshot());
}

void handleRestartTunnel(Request& req, Response& res) {
  {
    std::lock_guard<std::mutex> g(gLock);
    if (!requireSettingsUser(req, res)) return;
    if (!isLocal(req)) return writeErr(res, 403, "Chỉ bật/tắt được trên máy chủ tại cửa hàng");
  }
  startTunnel();
  writeJSONText(res, 200, R"({"ok":true})");
}

void remoteAPI(Router& r) {
  r.handle("GET /api/remote/config", handleGetRemoteConfig, Guard::OwnUser);
  r.handle("PUT /api/remote/config", handleSaveRemoteConfig, Guard::OwnUser);
  r.handle("GET /api/remote/status", handleRemoteStatus, Guard::OwnUser);
  r.handle("POST /api/remote/restart", handleRestartTunnel, Guard::OwnUser);
}

}  // namespace vorda
