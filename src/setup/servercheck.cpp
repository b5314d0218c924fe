/*
 * Brings a typed address into one canonical form and asks the machine behind it whether it is a
 * server of this system. normServer() only works on text, without touching the network.
 * checkServer() does not normalise: it appends the path to the address as given, so it relies on a
 * result without a trailing slash. Both refuse by throwing an ApiErr.
 */
#include "setup/servercheck.h"

#include <chrono>

#include "json/json.h"
#include "platform/platform.h"
#include "server/httpclient.h"
#include "store/access.h"
#include "store/helpers.h"

namespace vorda {

namespace {

constexpr int kDefaultPort = 8899;
constexpr size_t kWhoamiBytes = 4096;

bool isSchemeChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// A host name or IPv4 address as it may stand in an address: letters,
// digits, '.', '-', '_' and '~'.
bool plainHost(std::string_view h) {
  if (h.empty()) return false;
  for (char c : h)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_' || c == '~'))
      return false;
  return true;
}

}  // namespace

std::string normServer(const std::string& text) {
  std::string url = trimSpace(text);
  if (url.empty()) throw fail("Chưa nhập địa chỉ máy chủ");
  const ApiErr invalid("Địa chỉ máy chủ không hợp lệ");
  // Added first, so that the steps below can count on finding "://".
  if (url.find("://") == std::string::npos) url = "http://" + url;
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) throw invalid;

  size_t sep = url.find("://");
  // The loop below would run zero times for an empty scheme and let "://pc" pass.
  if (sep == 0) throw invalid;
  for (size_t i = 0; i < sep; ++i)
    if (!isSchemeChar(url[i], i == 0)) throw invalid;
  std::string_view rest = std::string_view(url).substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user part: "a@b@pc" leaves "pc".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  auto hp = splitHostPort(authority);
  if (!hp) throw invalid;
  std::string host = hp->host;
  // Brackets are accepted only around an IPv6 literal; anything else must be a plain host.
  if (hp->bracketed ? !platform::isIPv6Literal(host) : !plainHost(host)) throw invalid;
  int portNo = portNumber(*hp, kDefaultPort);
  // 0 marks a port that cannot be used.
  if (portNo == 0) throw invalid;
  // A colon in the host means IPv6, which needs its brackets again to keep the port apart: "::1"
  // becomes "[::1]".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(portNo);
}

std::map<std::string, std::string> checkServer(const std::string& address) {
  const ApiErr unreachable("Không kết nối được " + address +
                                       ". Kiểm tra máy chủ đã bật phần mềm và cùng mạng WiFi/LAN.");
  const ApiErr foreign(address + " không phải máy chủ Vorda Bán Lẻ");
  // Connecting, then asking, all within the overall time; the body is read
  // only as far as it is decoded.
  HttpCall call;
  call.base = address;
  call.target = "/api/whoami";
  call.limit = std::chrono::milliseconds(2500);
  call.connectLimit = std::chrono::seconds(2);
  call.maxReply = kWhoamiBytes;
  call.keepHead = true;
  Result<HttpAnswer> out = httpGet(call);
  if (!out.ok()) throw unreachable;
  const std::string& body = out->body;
  std::map<std::string, std::string> reply;
  try {
    json::decodeFirst(body, reply);
  } catch (const json::DecodeError&) {
    throw foreign;
  }
  // A missing key reads as an empty text and so is refused too. The app is tested before the mode,
  // so that a foreign program is not reported as a machine in the wrong mode.
  if (reply["app"] != "vorda-banle") throw foreign;
  if (reply["mode"] != "server")
    throw fail(address + " chưa phải máy chủ (đang là máy con hoặc chưa chọn chế độ)");
  return reply;
}

}  // namespace vorda
