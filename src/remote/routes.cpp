/*
 * Shows and changes the remote-access settings and controls the tunnel that runs on them. A save
 * merges the sent body with the stored settings, checks the result if access is being enabled,
 * stores it and restarts the tunnel. The settings are read and written under the global lock,
 * which is released around each tunnel call. Reading works from elsewhere too, while save and
 * restart are refused unless the request is local.
 */
#include "remote/routes.h"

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
  // Values are matched to the view's fields by position, so both orders must change together.
  return {c.enabled,      !c.ngrokToken.empty(), !c.token.empty(), isLocal(req), c.mode.empty() ? "quick" : c.mode,
          c.ngrokDomain, remotePort(),          c.publicUrl};
}

std::string stripPrefix(std::string s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.erase(0, prefix.size());
  return s;
}
// Removes one slash at most: "ab//" becomes "ab/".
std::string stripTrailingSlash(std::string s) {
  if (s.ends_with('/')) s.pop_back();
  return s;
}

// Why enabling must wait; empty when it may go ahead.
std::string enableRefusal(const RemoteCfg& c) {
  requireLock();
  std::string msg;
  for (const auto& [id, u] : cdb().users) {
    if (!u.active || u.role != "admin") continue;
    for (const std::string& weak : {initialAdminPassword(), std::string("907390")})
      if (u.passHash == hashPw(u.salt, weak))
        msg = "Tài khoản " + u.username + " đang dùng mật khẩu mặc định. Đổi mật khẩu (từ 6 ký tự) trước khi bật truy cập từ xa.";
  }
  // A later check overwrites msg, so missing tunnel details are reported instead of a default
  // password when both apply.
  if (c.mode == "ngrok" && (c.ngrokToken.empty() || c.ngrokDomain.empty()))
    msg = "Nhập Authtoken và tên miền cố định ngrok";
  if (c.mode == "token" && (c.token.empty() || c.publicUrl.empty()))
    msg = "Nhập mã kết nối Cloudflare và địa chỉ công khai";
  return msg;
}

}  // namespace

Reply handleGetRemoteConfig(Request& req, Response&, User&) { return replyJSON(remoteConfigView(req)); }

Reply handleSaveRemoteConfig(Request& req, Response& res, User&, RemoteCfg& c) {
  if (!isLocal(req)) {
    writeErr(res, 403, "Chỉ bật/tắt truy cập từ xa trên chính máy chủ tại cửa hàng");
    return unchangedReply(rawReply());
  }
  c.ngrokDomain = stripTrailingSlash(stripPrefix(stripPrefix(trimSpace(c.ngrokDomain), "https://"), "http://"));
  c.publicUrl = stripTrailingSlash(trimSpace(c.publicUrl));
  const RemoteCfg& stored = cdb().remote;
  // The browser is told only whether a secret exists, so an empty one means unchanged and cannot
  // clear it.
  if (c.ngrokToken.empty()) c.ngrokToken = stored.ngrokToken;
  if (c.token.empty()) c.token = stored.token;
  // Must precede the check below, which compares exact mode names.
  if (c.mode != "ngrok" && c.mode != "token") c.mode = "quick";
  if (c.enabled) {
    // Judges the merged settings, so an already stored token counts; throwing here leaves the
    // stored settings untouched.
    std::string refusal = enableRefusal(c);
    if (!refusal.empty()) throw fail(refusal);
  }
  db().remote = c;
  // Booked to the system, as it always was, not to the acting user.
  auditAs("Hệ thống", "Sửa truy cập từ xa", "", std::string(c.enabled ? "Bật" : "Tắt") + " - " + c.mode);
  // Built before the lock is released, so it shows this save.
  RemoteConfigView view = remoteConfigView(req);
  // The tool is stopped and started with the lock released.
  withoutLock(startTunnel);
  return replyJSON(view);
}

Reply handleRemoteStatus(Request&, Response&, User&) {
  // The tunnel's own lock is never waited for under the global one.
  return replyJSON(withoutLock(tunnelSnapshot));
}

Reply handleRestartTunnel(Request& req, Response& res, User&) {
  if (!isLocal(req)) {
    writeErr(res, 403, "Chỉ bật/tắt được trên máy chủ tại cửa hàng");
    return rawReply();
  }
  // With remote access disabled this only stops the tunnel, and the reply is still ok.
  withoutLock(startTunnel);
  return okReply();
}

}  // namespace vorda
