#include "remote/tunnel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/child.h"
#include "remote/remote.h"
#include "server/http.h"
#include "server/httpclient.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/log.h"

#ifndef VORDA_CLOUDFLARED_URL
#define VORDA_CLOUDFLARED_URL ""
#endif
#ifndef VORDA_CLOUDFLARED_SHA256
#define VORDA_CLOUDFLARED_SHA256 ""
#endif
#ifndef VORDA_NGROK_URL
#define VORDA_NGROK_URL ""
#endif
#ifndef VORDA_NGROK_SHA256
#define VORDA_NGROK_SHA256 ""
#endif

namespace vorda {

namespace {

using platform::Child;

// A file shorter than this is a failed or foreign download, never the tool.
constexpr int64_t kCloudflaredMin = 5 * 1024 * 1024;
constexpr int64_t kNgrokMin = 1024 * 1024;
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kMaxLine = 64 * 1024;
// The largest tool unpacked from ngrok's archive.
constexpr zip_uint64_t kMaxUnpacked = 512ull * 1024 * 1024;
constexpr auto kDownloadLimit = std::chrono::minutes(10);
// Runs that were not handed a generation of their own (direct calls) may
// write the state at any time.
constexpr uint64_t kAnyRun = UINT64_MAX;

std::mutex cfgMu;
std::optional<TunnelConfig> gConfig;

// The tunnel state. generation grows with every stop and start: a run, its
// log reader and its restart write the state and start again only while
// the generation they were started with is still the current one.
std::mutex tunnelMu;
std::condition_variable tunnelCv;
TunnelStatus gState{"", 0, 0, "off", ""};
std::shared_ptr<Child> gCurrent;
uint64_t gGeneration = 0;
std::atomic<int> gConflicts{0};

// One download at a time per tool, so two runs never write the same
// temporary file.
std::mutex cloudflaredDownload, ngrokDownload;

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

bool setIf(uint64_t gen, const std::string& status, const std::string& url = "", const std::string& error = "") {
  std::lock_guard<std::mutex> g(tunnelMu);
  if (gen != kAnyRun && gen != gGeneration) return false;
  gState.status = status;
  gState.url = url;
  gState.error = error;
  return true;
}
void setError(uint64_t gen, const std::string& error) { setIf(gen, "error", "", error); }

bool isCurrent(uint64_t gen) {
  std::lock_guard<std::mutex> g(tunnelMu);
  return gen == kAnyRun || gen == gGeneration;
}

// Waits out a restart delay; true when no stop or start came meanwhile.
bool waitStillCurrent(uint64_t gen, std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lk(tunnelMu);
  tunnelCv.wait_for(lk, delay, [&] { return gGeneration != gen; });
  return gGeneration == gen;
}

// Makes child the current process of run gen; false (and the child
// killed) when the run was superseded while it started.
bool adopt(uint64_t gen, const std::shared_ptr<Child>& child, Forwarder via) {
  {
    std::lock_guard<std::mutex> g(tunnelMu);
    if (gen == gGeneration) {
      gCurrent = child;
      setForwarder(via);
      return true;
    }
  }
  child->kill();
  child->wait();
  return false;
}

int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The tool check: the file's SHA-256 digest is the configured one. An
// unset digest admits nothing.
bool passesCheck(const std::string& path, const std::string& digest) {
  if (digest.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return sha256Hex(bytes) == lower(digest);
}

bool usable(const std::string& path, int64_t minSize, const std::string& digest) {
  return fileSize(path) > minSize && passesCheck(path, digest);
}

const char* kCheckFailed = "công cụ tải về không qua kiểm tra an toàn (mã SHA-256 không khớp), đã xoá file tải về";

std::string sysErr(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::optional<std::string> makeToolsDir() {
  std::error_code ec;
  std::filesystem::create_directories(toolsDir(), ec);
  if (ec) return "mkdir " + toolsDir() + ": " + ec.message();
  return std::nullopt;
}

int createTemp(const std::string& tmp) { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// The checked temporary file becomes the tool: made executable only now,
// then renamed into place. A file that fails the check is deleted.
std::optional<std::string> install(const std::string& tmp, const std::string& path, const std::string& digest) {
  if (!passesCheck(tmp, digest)) {
    ::unlink(tmp.c_str());
    return kCheckFailed;
  }
  if (::chmod(tmp.c_str(), 0755) != 0) return sysErr("chmod", tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return "rename " + tmp + " " + path + ": " + std::strerror(errno);
  return std::nullopt;
}

// An HTTP GET of url, redirects followed, at most ten minutes in all. The
// body reaches sink in chunks of 256 KiB (after begin has run on the 200
// reply); progress is written after each chunk when the length is known.
struct Fetch {
  std::string url;
  const char* connectMsg;  // with the failure
  const char* statusMsg;   // with the status
  std::function<std::optional<std::string>()> begin;
  std::function<std::optional<std::string>(std::string_view)> sink;
};

std::optional<std::string> fetch(const Fetch& f) {
  size_t scheme = f.url.find("://");
  size_t slash = f.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string origin = f.url.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : f.url.substr(slash);
  HttpCall call;
  call.base = origin;
  call.target = path;
  call.limit = kDownloadLimit;
  call.followRedirects = true;

  int64_t length = 0, done = 0;
  std::string buf;
  std::optional<std::string> failure;  // from begin or sink
  auto flush = [&]() -> bool {
    if (buf.empty()) return true;
    failure = f.sink(buf);
    done += int64_t(buf.size());
    buf.clear();
    if (failure) return false;
    if (length > 0) {
      std::lock_guard<std::mutex> g(tunnelMu);
      gState.progress = done * 100 / length;
    }
    return true;
  };
  HttpReceiver to{[&](int status, int64_t stated) {
                    if (status != 200) return false;
                    length = stated;
                    failure = f.begin();
                    return !failure;
                  },
                  [&](std::string_view piece) {
                    buf.append(piece);
                    return buf.size() < kChunk || flush();
                  }};
  HttpStreamed end = httpGetStream(call, to);
  if (failure) return failure;
  if (!end.replied) return std::string(f.connectMsg) + end.error;
  if (end.status != 200) return fmt::sprintf(f.statusMsg, end.status);
  if (end.late) return std::string("tải bị gián đoạn: hết thời gian tải");
  if (!end.error.empty()) return "tải bị gián đoạn: " + end.error;
  if (!flush()) return failure;
  return std::nullopt;
}

std::optional<std::string> fetchCloudflared(uint64_t gen) {
  std::string path = cloudflaredPath(), tmp = path + ".tai";
  TunnelConfig cfg = tunnelConfig();
  if (usable(path, kCloudflaredMin, cfg.cloudflared.sha256)) return std::nullopt;
  setIf(gen, "downloading");
  int fd = -1;
  Fetch f{cfg.cloudflared.url, "không tải được công cụ kết nối (kiểm tra Internet): ", "tải công cụ kết nối lỗi %d",
          {}, {}};
  f.begin = [&]() -> std::optional<std::string> {
    if (auto e = makeToolsDir()) return e;
    fd = createTemp(tmp);
    if (fd < 0) return sysErr("open", tmp);
    return std::nullopt;
  };
  f.sink = [&](std::string_view data) -> std::optional<std::string> {
    if (!writeAll(fd, data)) return sysErr("write", tmp);
    return std::nullopt;
  };
  auto err = fetch(f);
  if (fd >= 0) ::close(fd);
  if (err) {
    if (fd >= 0) ::unlink(tmp.c_str());
    return err;
  }
  return install(tmp, path, cfg.cloudflared.sha256);
}

std::string zipError(zip_error_t* e) {
  std::string text = zip_error_strerror(e);
  zip_error_fini(e);
  return text;
}

// The tool's entry in ngrok's archive: the first whose base name is the
// tool's, in any case.
std::optional<zip_uint64_t> toolEntry(zip_t* z, const std::string& name) {
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* entry = zip_get_name(z, zip_uint64_t(i), 0);
    if (!entry) continue;
    std::string_view e(entry);
    size_t cut = e.find_last_of("/\\");
    if (equalFold(cut == std::string_view::npos ? e : e.substr(cut + 1), name)) return zip_uint64_t(i);
  }
  return std::nullopt;
}

std::optional<std::string> fetchNgrok(uint64_t gen) {
  std::string path = ngrokPath(), tmp = path + ".tai";
  std::string name = std::filesystem::path(path).filename().string();
  TunnelConfig cfg = tunnelConfig();
  if (usable(path, kNgrokMin, cfg.ngrok.sha256)) return std::nullopt;
  setIf(gen, "downloading");
  std::string archive;
  Fetch f{cfg.ngrok.url, "không tải được ngrok (kiểm tra Internet): ", "tải ngrok lỗi %d",
          [] { return std::optional<std::string>(); },
          [&](std::string_view data) {
            archive.append(data);
            return std::optional<std::string>();
          }};
  if (auto err = fetch(f)) return err;

  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &ze);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (!z) {
    if (src) zip_source_free(src);
    return "file ngrok lỗi: " + zipError(&ze);
  }
  zip_error_fini(&ze);
  std::unique_ptr<zip_t, int (*)(zip_t*)> zipGuard(z, zip_close);
  auto index = toolEntry(z, name);
  if (!index) return "không tìm thấy " + name + " trong file tải về";
  zip_stat_t zs;
  zip_stat_init(&zs);
  if (zip_stat_index(z, *index, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE) && zs.size > kMaxUnpacked)
    return "file ngrok lỗi: " + name + " quá lớn";
  zip_file_t* entry = zip_fopen_index(z, *index, 0);
  if (!entry) return std::string("open ") + name + ": " + zip_strerror(z);
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entryGuard(entry, zip_fclose);
  if (auto e = makeToolsDir()) return e;
  int fd = createTemp(tmp);
  if (fd < 0) return sysErr("open", tmp);
  std::string buf(kChunk, '\0');
  zip_uint64_t total = 0;
  std::optional<std::string> copyErr;
  for (;;) {
    zip_int64_t n = zip_fread(entry, buf.data(), buf.size());
    if (n < 0) {
      copyErr = std::string("read ") + name + ": " + zip_file_strerror(entry);
      break;
    }
    if (n == 0) break;
    total += zip_uint64_t(n);
    if (total > kMaxUnpacked) {
      copyErr = "file ngrok lỗi: " + name + " quá lớn";
      break;
    }
    if (!writeAll(fd, std::string_view(buf.data(), size_t(n)))) {
      copyErr = sysErr("write", tmp);
      break;
    }
  }
  ::close(fd);
  if (copyErr) return copyErr;
  return install(tmp, path, cfg.ngrok.sha256);
}

// Runs the download of one tool for run gen, after any download of the
// same tool that another run has under way.
std::optional<std::string> fetchFor(uint64_t gen, std::mutex& mu, std::optional<std::string> (*fetcher)(uint64_t)) {
  std::unique_lock<std::mutex> lk(mu, std::try_to_lock);
  if (!lk.owns_lock()) {
    setIf(gen, "downloading");
    lk.lock();
  }
  if (!isCurrent(gen)) return std::nullopt;
  return fetcher(gen);
}

// Reads fd line by line until it ends, however long a line is: a line over
// 64 KiB is skipped, and reading goes on, so the tool never blocks on a
// full pipe.
void readLines(int fd, const std::function<void(std::string_view)>& onLine) {
  std::string pending;
  bool skipping = false;
  char buf[16384];
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    onLine(line);
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, size_t(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (!skipping) pending.append(part);
      if (pending.size() > kMaxLine) {
        pending.clear();
        skipping = true;
      }
      if (nl == std::string_view::npos) break;
      if (!skipping) deliver(pending);
      pending.clear();
      skipping = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!skipping && !pending.empty()) deliver(pending);
}

// The log reader in a task of its own. Once the tool has ended (close),
// lines still being read change nothing: the supervisor has already set
// the state of the end.
class LogReader {
 public:
  LogReader(const std::shared_ptr<Child>& child, std::function<void(std::string_view)> onLine)
      : ended_(std::make_shared<std::atomic<bool>>(false)) {
    auto done = std::make_shared<std::promise<void>>();
    done_ = done->get_future();
    std::thread([child, onLine = std::move(onLine), done, ended = ended_] {
      readLines(child->outFd(), [&](std::string_view line) {
        if (!*ended) onLine(line);
      });
      done->set_value();
    }).detach();
  }
  // Waits a little for the last lines the tool wrote, then ignores the rest.
  void close() {
    done_.wait_for(std::chrono::seconds(2));
    *ended_ = true;
  }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
  std::future<void> done_;
};

LogReader scanCloudflaredLog(const std::shared_ptr<Child>& child, const RemoteCfg& cfg, uint64_t gen,
                             const std::string& domain) {
  return LogReader(child, [cfg, gen, domain](std::string_view line) {
    if (cfg.mode != "token") {
      std::string addr = quickTunnelAddress(line, domain);
      if (!addr.empty() && setIf(gen, "online", addr)) logLine("Truy cập từ xa: " + addr);
    } else if (line.find("Registered tunnel connection") != std::string_view::npos) {
      setIf(gen, "online", cfg.publicUrl);
    }
  });
}

void runCloudflared(RemoteCfg cfg, uint64_t gen) {
  auto err = fetchFor(gen, cloudflaredDownload, fetchCloudflared);
  if (!isCurrent(gen)) return;
  if (err) return setError(gen, *err);
  setIf(gen, "starting");
  TunnelConfig tc = tunnelConfig();
  platform::ChildSpec spec;
  spec.path = cloudflaredPath();
  spec.read = platform::ChildSpec::Read::Stderr;
  if (cfg.mode == "token" && !cfg.token.empty()) {
    // cloudflared takes the token from TUNNEL_TOKEN when --token is absent.
    spec.args = {"tunnel", "--no-autoupdate", "run"};
    spec.env = {{"TUNNEL_TOKEN", cfg.token}};
  } else {
    spec.args = {"tunnel", "--no-autoupdate", "--url", fmt::format("http://127.0.0.1:{}", remotePort())};
  }
  platform::killStale(spec.path);
  std::string startErr;
  auto child = Child::start(spec, startErr);
  if (!child) return setError(gen, "Không chạy được công cụ kết nối: " + startErr);
  if (!adopt(gen, child, Forwarder::Cloudflared)) return;
  LogReader log = scanCloudflaredLog(child, cfg, gen, tc.quickDomain);
  std::string end = child->wait();
  log.close();
  {
    std::lock_guard<std::mutex> g(tunnelMu);
    if (gen != gGeneration) return;
    gState = {"Mất kết nối (" + end + "), đang thử lại...", 0, gState.progress, "error", ""};
  }
  if (waitStillCurrent(gen, tc.cloudflaredRestart)) startTunnel();
}

void runNgrok(RemoteCfg cfg, uint64_t gen) {
  auto err = fetchFor(gen, ngrokDownload, fetchNgrok);
  if (!isCurrent(gen)) return;
  if (err) return setError(gen, *err);
  setIf(gen, "starting");
  TunnelConfig tc = tunnelConfig();
  platform::ChildSpec spec;
  spec.path = ngrokPath();
  spec.read = platform::ChildSpec::Read::Stdout;
  // ngrok takes the authtoken from NGROK_AUTHTOKEN when --authtoken is
  // absent.
  spec.args = {"http", fmt::format("127.0.0.1:{}", remotePort()), "--url=https://" + cfg.ngrokDomain, "--log=stdout",
               "--log-format=logfmt"};
  spec.env = {{"NGROK_AUTHTOKEN", cfg.ngrokToken}};
  platform::killStale(spec.path);
  std::string startErr;
  auto child = Child::start(spec, startErr);
  if (!child) return setError(gen, "Không chạy được ngrok: " + startErr);
  auto conflict = std::make_shared<std::atomic<bool>>(false);
  if (!adopt(gen, child, Forwarder::Ngrok)) return;
  std::weak_ptr<Child> self = child;
  LogReader log(child, [cfg, gen, conflict, self](std::string_view line) {
    NgrokLine r = readNgrokLine(line, cfg.ngrokDomain);
    switch (r.kind) {
      case NgrokLine::Online:
        if (setIf(gen, "online", r.text)) gConflicts = 0;
        break;
      case NgrokLine::Conflict:
        *conflict = true;
        setError(gen, ngrokBusyMsg(cfg.ngrokDomain));
        if (auto c = self.lock()) c->kill();
        break;
      case NgrokLine::Error: setError(gen, r.text); break;
      case NgrokLine::Ignore: break;
    }
  });
  std::string end = child->wait();
  // The last lines the tool wrote decide the error shown.
  log.close();
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> g(tunnelMu);
    if (gen != gGeneration) return;
    std::string text = gState.error.empty() ? "ngrok dừng (" + end + ")" : gState.error;
    if (*conflict) {
      int n = ++gConflicts;
      delay = n > 4 ? tc.conflictLongRestart : tc.conflictRestart;
    } else {
      text += " – đang thử lại...";
      delay = tc.ngrokRestart;
    }
    gState = {text, 0, gState.progress, "error", ""};
  }
  if (waitStillCurrent(gen, delay)) startTunnel();
}

}  // namespace

TunnelStatus tunnelSnapshot() {
  std::lock_guard<std::mutex> g(tunnelMu);
  TunnelStatus s = gState;
  s.port = remotePort();
  return s;
}

TunnelConfig tunnelConfig() {
  std::lock_guard<std::mutex> g(cfgMu);
  if (!gConfig) {
    TunnelConfig c;
    c.cloudflared = {envOr("VORDA_CLOUDFLARED_URL", VORDA_CLOUDFLARED_URL),
                     envOr("VORDA_CLOUDFLARED_SHA256", VORDA_CLOUDFLARED_SHA256)};
    c.ngrok = {envOr("VORDA_NGROK_URL", VORDA_NGROK_URL), envOr("VORDA_NGROK_SHA256", VORDA_NGROK_SHA256)};
    gConfig = c;
  }
  return *gConfig;
}

void setTunnelConfig(const TunnelConfig& c) {
  std::lock_guard<std::mutex> g(cfgMu);
  gConfig = c;
}

std::string toolsDir() { return dataDir() + "/TruyCapTuXa"; }
std::string cloudflaredPath() { return toolsDir() + "/cloudflared"; }
std::string ngrokPath() { return toolsDir() + "/ngrok"; }

std::optional<std::string> downloadCloudflared() {
  std::lock_guard<std::mutex> g(cloudflaredDownload);
  return fetchCloudflared(kAnyRun);
}

std::optional<std::string> downloadNgrok() {
  std::lock_guard<std::mutex> g(ngrokDownload);
  return fetchNgrok(kAnyRun);
}

void stopTunnel() {
  std::shared_ptr<Child> old;
  {
    std::lock_guard<std::mutex> g(tunnelMu);
    old = std::move(gCurrent);
    gCurrent.reset();
    ++gGeneration;
    gState.status = "off";
    gState.url.clear();
    gState.error.clear();
    setForwarder(Forwarder::None);
  }
  tunnelCv.notify_all();
  if (old) old->kill();
}

void startTunnel() {
  stopTunnel();
  RemoteCfg cfg;
  {
    std::lock_guard<std::mutex> g(gLock);
    cfg = cdb().remote;
  }
  uint64_t gen;
  std::shared_ptr<Child> old;
  {
    // Claiming the run and clearing the current process are one step, so
    // of two starts at the same moment only the later one runs a tool.
    std::lock_guard<std::mutex> g(tunnelMu);
    old = std::move(gCurrent);
    gCurrent.reset();
    gen = ++gGeneration;
  }
  tunnelCv.notify_all();
  if (old) old->kill();
  if (!cfg.enabled) return;
  if (cfg.mode == "ngrok")
    std::thread(runNgrok, std::move(cfg), gen).detach();
  else
    std::thread(runCloudflared, std::move(cfg), gen).detach();
}

std::string quickTunnelAddress(std::string_view line, std::string_view domain) {
  constexpr std::string_view scheme = "https://";
  for (size_t at = line.find(scheme); at != std::string_view::npos; at = line.find(scheme, at + 1)) {
    size_t i = at + scheme.size(), label = i;
    while (i < line.size() && (std::islower(static_cast<unsigned char>(line[i])) ||
                               std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '-'))
      ++i;
    if (i > label && i < line.size() && line[i] == '.' && line.substr(i + 1).starts_with(domain))
      return std::string(line.substr(at, i + 1 + domain.size() - at));
  }
  return "";
}

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// lvl=eror, lvl=crit, or ERR_NGROK_ followed by a digit.
bool looksLikeError(std::string_view line) {
  if (line.find("lvl=eror") != std::string_view::npos || line.find("lvl=crit") != std::string_view::npos) return true;
  constexpr std::string_view code = "ERR_NGROK_";
  for (size_t at = line.find(code); at != std::string_view::npos; at = line.find(code, at + 1)) {
    size_t d = at + code.size();
    if (d < line.size() && std::isdigit(static_cast<unsigned char>(line[d]))) return true;
  }
  return false;
}
}  // namespace

NgrokLine readNgrokLine(std::string_view line, const std::string& ngrokDomain) {
  if (line.find("started tunnel") != std::string_view::npos) {
    constexpr std::string_view key = "url=https://";
    for (size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
      size_t from = at + 4, end = at + key.size();
      if (end >= line.size() || isBlank(line[end]) || line[end] == '"') continue;
      while (end < line.size() && !isBlank(line[end]) && line[end] != '"') ++end;
      return {NgrokLine::Online, std::string(line.substr(from, end - from))};
    }
    return {NgrokLine::Online, "https://" + ngrokDomain};
  }
  if (line.find("ERR_NGROK_334") != std::string_view::npos || line.find("is already online") != std::string_view::npos)
    return {NgrokLine::Conflict, ""};
  if (looksLikeError(line)) {
    std::string_view text = line;
    size_t err = line.find("err=");
    if (err != std::string_view::npos && !line.substr(err).starts_with("err=nil")) {
      text = line.substr(err + 4);
      while (!text.empty() && text.front() == '"') text.remove_prefix(1);
      while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    }
    return {NgrokLine::Error, "ngrok: " + std::string(text)};
  }
  return {};
}

std::string ngrokBusyMsg(const std::string& ngrokDomain) {
  return "Địa chỉ " + ngrokDomain + " đang được một ngrok khác sử dụng (ERR_NGROK_334). " +
         "Phần mềm đã tắt ngrok cũ trên máy này và sẽ tự thử lại. Nếu vẫn lỗi sau 1-2 phút: " +
         "(1) tắt phần mềm / ngrok trên MÁY KHÁC đang dùng cùng tài khoản ngrok và tên miền này; " + "(2) hoặc vào " +
         tunnelConfig().dashboard + " > Endpoints để xem và dừng endpoint đang chạy; " +
         "(3) mỗi máy chủ cần một tên miền ngrok riêng (tài khoản miễn phí chỉ có 1 tên miền).";
}

}  // namespace vorda
