#include "setup/servercheck.h"

#include <httplib.h>

#include <stdexcept>

#include "json/json.h"

namespace vorda {

std::map<std::string, std::string> checkServer(const std::string& address) {
  std::string unreachable =
      "Không kết nối được " + address + ". Kiểm tra máy chủ đã bật phần mềm và cùng mạng WiFi/LAN.";
  httplib::Client cli(address);
  // 2.5 s in all: connecting, then asking.
  cli.set_connection_timeout(2, 0);
  cli.set_read_timeout(0, 500000);
  cli.set_write_timeout(0, 500000);
  auto res = cli.Get("/api/whoami");
  if (!res) throw std::runtime_error(unreachable);
  std::map<std::string, std::string> reply;
  try {
    json::decodeFirst(std::string_view(res->body).substr(0, 4096), reply);
  } catch (const json::DecodeError&) {
    throw std::runtime_error(address + " không phải máy chủ Vorda Bán Lẻ");
  }
  if (reply["app"] != "vorda-banle") throw std::runtime_error(address + " không phải máy chủ Vorda Bán Lẻ");
  if (reply["mode"] != "server")
    throw std::runtime_error(address + " chưa phải máy chủ (đang là máy con hoặc chưa chọn chế độ)");
  return reply;
}

}  // namespace vorda
