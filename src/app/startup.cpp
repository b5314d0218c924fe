#include "app/startup.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/pipeline.h"
#include "app/routes.h"
#include "platform/platform.h"
#include "platform/status.h"
#include "server/http.h"
#include "server/httpserver.h"
#include "setup/config.h"
#include "setup/servercheck.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/log.h"
#include "store/persist.h"

namespace vorda {

namespace {

struct FlagDef {
  const char* name;
  const char* type;  // empty for truth flags
  const char* help;
  const char* def;   // shown as "(default …)" when not the zero value
};
constexpr FlagDef kFlags[] = {
    {"data", "string", "thư mục dữ liệu", ""},
    {"nobrowser", "", "không tự mở trình duyệt", ""},
    {"nowindow", "", "chạy nền (dùng cho bản Android, giống bản ZHP)", ""},
    {"port", "int", "cổng web", "8899"},
    {"server", "", "chạy luôn làm máy chủ (bỏ qua màn chọn Máy chủ / Máy con)", ""},
};

bool parseBool(const std::string& s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return out = true, true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return out = false, true;
  return false;
}

// A whole number in decimal, or with a 0x, 0o, 0b or leading-0 (octal)
// prefix; a failure's text is the word the usage error shows.
Result<int> parseInt(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  if (s.size() - i > 1 && s[i] == '0') {
    char p = char(s[i + 1] | 0x20);
    if (p == 'x') base = 16, i += 2;
    else if (p == 'o') base = 8, i += 2;
    else if (p == 'b') base = 2, i += 2;
    else base = 8, i += 1;
  }
  const Status parseError = Status::error("parse error");
  if (i >= s.size()) return parseError;
  long long v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? (c | 0x20) - 'a' + 10 : 99;
    if (c == '_' && base != 10) continue;
    if (d >= base) return parseError;
    v = v * base + d;
    if (v > 2147483647LL + (neg ? 1 : 0)) return Status::error("value out of range");
  }
  return int(neg ? -v : v);
}

}  // namespace

std::string usageText(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& f : kFlags) {
    out += std::string("  -") + f.name;
    if (*f.type) out += std::string(" ") + f.type;
    out += "\n    \t";
    out += f.help;
    if (*f.def) out += std::string(" (default ") + f.def + ")";
    out += "\n";
  }
  return out;
}

ParsedFlags parseFlags(const std::vector<std::string>& args, const std::string& program) {
  ParsedFlags parsed;
  Flags& f = parsed.flags;
  auto error = [&](const std::string& msg) {
    return ParsedFlags{FlagResult::Error, f, msg + "\n" + usageText(program)};
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first non-flag ends the flags
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return error("bad flag syntax: " + a);
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") return ParsedFlags{FlagResult::Help, f, usageText(program)};
    bool* truth = name == "server" ? &f.server : name == "nobrowser" ? &f.nobrowser : name == "nowindow" ? &f.nowindow : nullptr;
    if (truth) {
      if (hasValue && !parseBool(value, *truth))
        return error("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      if (!hasValue) *truth = true;
      continue;
    }
    if (name != "port" && name != "data") return error("flag provided but not defined: -" + name);
    if (!hasValue) {
      if (i + 1 >= args.size()) return error("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (name == "data") {
      f.data = value;
    } else if (Result<int> port = parseInt(value); port.ok()) {
      f.port = *port;
    } else {
      return error("invalid value \"" + value + "\" for flag -port: " + port.status().text());
    }
  }
  return parsed;
}

namespace {

std::string exeDir() {
  Result<std::string> self = platform::programPath();
  if (!self.ok()) return ".";
  const std::string& p = *self;
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

void print(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Saves the store (when the server part runs) and ends the process without
// running exit handlers, which would free what detached threads (tunnel
// downloads, the remote listener) may still be using: with status, or 1
// when the store could not be saved, so that whoever stopped it learns that
// changes were lost.
[[noreturn]] void saveAndExit(int status) {
  Status saved;
  if (serverPartStarted()) {
    std::lock_guard<StoreLock> g(gLock);
    if (storeLoaded()) saved = saveNow();
  }
  if (!saved.ok())
    logLine("Dừng máy chủ mà không lưu được dữ liệu, các thay đổi từ lần lưu cuối bị mất: " + saved.text());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(saved.ok() ? status : 1);
}

// Saves the store on the first stop request and ends the process.
void exitOnSignal() {
  platform::waitForStopRequest();
  saveAndExit(0);
}

}  // namespace

int runMain(int argc, char** argv) {
  platform::holdStopRequests();
  platform::raiseOpenFileLimit();
  initAccentTable();

  ParsedFlags parsed = parseFlags(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
  switch (parsed.result) {
    case FlagResult::Help: std::fputs(parsed.text.c_str(), stderr); return 0;
    case FlagResult::Error: std::fputs(parsed.text.c_str(), stderr); return 2;
    case FlagResult::Ok: break;
  }
  Flags& f = parsed.flags;
  if (f.nowindow) f.nobrowser = true;

  std::string dir = f.data.empty() ? exeDir() + "/data" : f.data;
  makeDir(dir);
  setDataDir(dir);
  setWebPort(f.port);

  loadAppConfig();
  if (f.server && currentMode() != Mode::Server) {
    setAppConfig(AppConfig{"server", ""});
    saveAppConfig();
    setMode(Mode::Server);
  }

  Router router;
  registerAll(router);
  HttpServer server(lanChain(router), lanAdmission(router));

  // The port is opened before the store is loaded, so that a second copy
  // started while the first one runs never touches the data.
  std::string localURL = fmt::format("http://localhost:{}", f.port);
  // The shop's devices reach the server on every interface; tests and
  // benchmarks keep it on 127.0.0.1 through VORDA_LISTEN_ADDR.
  const char* listenOn = std::getenv("VORDA_LISTEN_ADDR");
  setListenAddr(listenOn && *listenOn ? listenOn : "0.0.0.0");
  if (Status bound = server.bind(listenAddr(), f.port); !bound.ok()) {
    if (bound.code() != EADDRINUSE) {
      logf("Không mở được cổng %d: %s", f.port, bound.text());
      return 1;
    }
    logf("Cổng %d đang được dùng - có thể phần mềm đã mở. Mở trình duyệt...", f.port);
    if (!f.nobrowser) platform::openBrowser(localURL);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return 0;
  }

  Mode mode = currentMode();
  if (mode == Mode::Server) startServerPart();

  std::string startURL = localURL;
  if (mode == Mode::Client) {
    std::string addr = appConfig().server;
    print(fmt::format("\n  VORDA BÁN LẺ v{} - MÁY CON của {}\n", kVersion, addr));
    try {
      checkServer(addr);
      startURL = fmt::format("{}/?maycon={}", addr, f.port);
    } catch (const std::exception&) {
      print("  Không kết nối được máy chủ: " + addr + "\n");
      startURL = localURL + "/setup.html?loi=1";
    }
  } else if (mode == Mode::Server) {
    std::string banner = fmt::format("\n  VORDA BÁN LẺ v{} - MÁY CHỦ\n  Dữ liệu: {}\n  Trên máy này:  {}\n", kVersion,
                                     dir, localURL);
    for (const auto& ip : servedIPs())
      banner += fmt::format("  Máy con / điện thoại cùng mạng: http://{}:{}\n", ip, f.port);
    // A store that has just been given its first administrator: whom to
    // log in as, and where the password comes from.
    if (std::string first = takeFirstAdminNotice(); !first.empty()) banner += "\n" + first;
    banner += "\n  Đóng cửa sổ này sẽ tắt máy chủ (máy con mất kết nối).\n";
    print(banner);
  } else {
    print(fmt::format(
        "\n  VORDA BÁN LẺ v{} - lần chạy đầu tiên: chọn Máy chủ hoặc Máy con trong cửa sổ trình duyệt.\n", kVersion));
    startURL = localURL + "/setup.html";
  }

  std::thread(exitOnSignal).detach();
  if (!f.nobrowser) {
    std::thread([startURL] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      platform::openBrowser(startURL);
    }).detach();
  }
  if (mode == Mode::Server) startServerExtras();

  server.serve();
  logLine("Máy chủ web đã dừng");
  saveAndExit(1);
}

}  // namespace vorda
