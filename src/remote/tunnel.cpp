#include "remote/tunnel.h"

#include <zip.h>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/child.h"
#include "platform/files.h"
#include "remote/remote.h"
#include "server/http.h"
#include "server/httpclient.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/log.h"

#ifndef VORDA_CLOUDFLARED_URL
#define VORDA_CLOUDFLARED_URL ""
#endif
#ifndef VORDA_CLOUDFLARED_VERSION
#define VORDA_CLOUDFLARED_VERSION ""
#endif
#ifndef VORDA_CLOUDFLARED_SHA256
#define VORDA_CLOUDFLARED_SHA256 ""
#endif
#ifndef VORDA_NGROK_URL
#define VORDA_NGROK_URL ""
#endif
#ifndef VORDA_NGROK_VERSION
#define VORDA_NGROK_VERSION ""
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
TunnelStatus gState{"", 0, 0, TunnelStatus::kOff, {}, ""};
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
void setError(uint64_t gen, const std::string& error) { setIf(gen, TunnelStatus::kError, "", error); }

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

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The tool check: the file's SHA-256 digest is the pinned one. An unset
// digest admits nothing.
bool passesCheck(const std::string& path, const std::string& digest) {
  if (digest.empty()) return false;
  Result<std::string> bytes = platform::readFile(path);
  return bytes.ok() && sha256Hex(*bytes) == lower(digest);
}

// One tool: its name, the build's source, the owner's fields and the file
// a download becomes.
struct Tool {
  const char* name;
  ToolSource TunnelConfig::*source;
  std::string RemoteCfg::*version;
  std::string RemoteCfg::*sha256;
  std::string (*downloaded)();
  const char* digestOf;   // which file the digest is taken of, for the advice
  const char* installHow; // how the system installs it, for the advice
};
const Tool kCloudflared{"cloudflared", &TunnelConfig::cloudflared, &RemoteCfg::cloudflaredVersion,
                        &RemoteCfg::cloudflaredSha256, cloudflaredPath, "file cloudflared-linux-amd64",
                        "kho phần mềm của Cloudflare (ví dụ: sudo apt install cloudflared)"};
const Tool kNgrok{"ngrok", &TunnelConfig::ngrok, &RemoteCfg::ngrokVersion, &RemoteCfg::ngrokSha256, ngrokPath,
                  "file ngrok trong file nén ngrok-v3-<phiên bản>-linux-amd64.zip",
                  "kho phần mềm của ngrok (ví dụ: sudo apt install ngrok)"};

// The copy of a tool a run uses: its state, and for a download where from
// and the digest it must have.
struct Resolved {
  ToolState state;
  std::string url, digest;
};

bool isDigest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A version names one release: letters, digits, dots, dashes and
// underscores (nothing that changes the address it is put into), and never
// a moving name.
bool isPinnedVersion(const std::string& v) {
  if (v.empty() || v.size() > 40 || !std::isalnum(static_cast<unsigned char>(v.front()))) return false;
  for (char c : v)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return !equalFold(v, "latest") && !equalFold(v, "stable");
}

std::string withVersion(std::string url, const std::string& version) {
  constexpr std::string_view mark = "{version}";
  for (size_t at = url.find(mark); at != std::string::npos; at = url.find(mark, at + version.size()))
    url.replace(at, mark.size(), version);
  return url;
}

std::string howToProvide(const Tool& t, const std::string& exampleVersion) {
  std::string example = exampleVersion.empty() ? "" : " (ví dụ " + exampleVersion + ")";
  return fmt::format(
      "Làm một trong hai cách: (1) cài {0} vào máy chủ từ {1}, rồi bấm \"Kết nối lại\"; (2) nhập phiên bản {0}{2} "
      "và mã SHA-256 của {3} ghi trong trang phát hành của phiên bản đó, rồi bấm \"Lưu\".",
      t.name, t.installHow, example, t.digestOf);
}

// Which copy of the tool runs: one the system installed on the search
// path, else a download of the release the owner pinned, else of the one
// the build pinned; none without a version and a digest.
Resolved resolveTool(const Tool& t, const TunnelConfig& tc, const RemoteCfg& rc) {
  Resolved r;
  ToolState& st = r.state;
  st.enteredVersion = rc.*t.version;
  st.enteredSha256 = rc.*t.sha256;
  const std::string name = t.name;
  if (std::string found = platform::findProgram(name, tc.searchPath); !found.empty()) {
    st.source = ToolState::kInstalled;
    st.path = found;
    st.text = "Dùng " + name + " đã cài trên máy (" + found + "), không cần tải về.";
    return r;
  }
  const ToolSource& built = tc.*t.source;
  std::string version = trimSpace(st.enteredVersion), digest = lower(trimSpace(st.enteredSha256));
  std::string problem;
  if (!version.empty() || !digest.empty()) {
    if (!isPinnedVersion(version))
      problem = "Phiên bản " + name + " đã nhập không hợp lệ: cần số phiên bản cụ thể (chữ, số, dấu chấm, gạch ngang), "
                "không dùng \"latest\". ";
    else if (!isDigest(digest))
      problem = "Mã SHA-256 đã nhập cho " + name + " không hợp lệ: cần đúng 64 ký tự 0-9, a-f. ";
    else
      st.source = ToolState::kOwner;
  } else if (isPinnedVersion(built.version) && isDigest(built.sha256)) {
    st.source = ToolState::kBuild;
    version = built.version;
    digest = lower(built.sha256);
  }
  if (st.source.empty()) {
    st.source = ToolState::kNone;
    st.text = (problem.empty() ? "Chưa có " + name + " để kết nối: máy chưa cài và chưa có phiên bản kèm mã SHA-256 để tải. "
                               : problem) +
              howToProvide(t, built.version);
    return r;
  }
  st.version = version;
  st.path = t.downloaded();
  st.text = "Tải " + name + " phiên bản " + version + ", chỉ chạy khi mã SHA-256 khớp " +
            (st.source == ToolState::kOwner ? "mã đã nhập." : "mã có sẵn trong phần mềm.");
  r.url = withVersion(built.url, version);
  r.digest = digest;
  return r;
}

bool usable(const std::string& path, int64_t minSize, const std::string& digest) {
  Result<int64_t> size = platform::regularFileSize(path);
  return size.ok() && *size > minSize && passesCheck(path, digest);
}

const char* kCheckFailed = "công cụ tải về không qua kiểm tra an toàn (mã SHA-256 không khớp), đã xoá file tải về";

// The temporary file a tool is written to, readable by the owner only
// until it passes its check.
Result<platform::Handle> createTemp(const std::string& tmp) { return platform::createFile(tmp, 0600); }

// Writes data to the temporary file; a failure names the file.
Status writeTemp(const platform::Handle& f, const std::string& tmp, std::string_view data) {
  Status written = f.writeAll(data);
  if (written.ok()) return written;
  return Status::error("write " + tmp + ": " + written.text(), written.code());
}

// The checked temporary file becomes the tool: made executable only now,
// then renamed into place. A file that fails the check is deleted.
Status install(const std::string& tmp, const std::string& path, const std::string& digest) {
  if (!passesCheck(tmp, digest)) {
    (void)platform::removeFile(tmp);
    return Status::error(kCheckFailed);
  }
  return platform::installFile(tmp, path, 0755);
}

// An HTTP GET of url, redirects followed, at most ten minutes in all. The
// body reaches sink in chunks of 256 KiB (after begin has run on the 200
// reply); progress is written after each chunk when the length is known.
struct Fetch {
  std::string url;
  const char* connectMsg;  // with the failure
  const char* statusMsg;   // with the status
  std::function<Status()> begin;
  std::function<Status(std::string_view)> sink;
};

Status fetch(const Fetch& f) {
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
  Status failure;  // from begin or sink
  auto flush = [&]() -> bool {
    if (buf.empty()) return true;
    failure = f.sink(buf);
    done += int64_t(buf.size());
    buf.clear();
    if (!failure.ok()) return false;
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
                    return failure.ok();
                  },
                  [&](std::string_view piece) {
                    buf.append(piece);
                    return buf.size() < kChunk || flush();
                  }};
  HttpStreamed end = httpGetStream(call, to);
  if (!failure.ok()) return failure;
  if (!end.replied) return Status::error(std::string(f.connectMsg) + end.read.text());
  if (end.status != 200) return Status::error(fmt::sprintf(f.statusMsg, end.status));
  if (end.late) return Status::error("tải bị gián đoạn: hết thời gian tải");
  if (!end.read.ok()) return Status::error("tải bị gián đoạn: " + end.read.text());
  if (!flush()) return failure;
  return {};
}

Status fetchCloudflared(uint64_t gen, const Resolved& tool) {
  std::string path = tool.state.path, tmp = path + ".tai";
  if (usable(path, kCloudflaredMin, tool.digest)) return {};
  setIf(gen, TunnelStatus::kDownloading);
  platform::Handle file;
  Fetch f{tool.url, "không tải được công cụ kết nối (kiểm tra Internet): ", "tải công cụ kết nối lỗi %d",
          {}, {}};
  f.begin = [&]() -> Status {
    if (Status made = platform::makeDirs(toolsDir()); !made.ok()) return made;
    Result<platform::Handle> created = createTemp(tmp);
    if (!created.ok()) return created.status();
    file = std::move(*created);
    return {};
  };
  f.sink = [&](std::string_view data) { return writeTemp(file, tmp, data); };
  Status fetched = fetch(f);
  const bool made = file.isOpen();
  (void)file.close();
  if (!fetched.ok()) {
    if (made) (void)platform::removeFile(tmp);
    return fetched;
  }
  return install(tmp, path, tool.digest);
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

Status fetchNgrok(uint64_t gen, const Resolved& tool) {
  std::string path = tool.state.path, tmp = path + ".tai";
  std::string name = path.substr(path.rfind('/') + 1);
  if (usable(path, kNgrokMin, tool.digest)) return {};
  setIf(gen, TunnelStatus::kDownloading);
  std::string archive;
  Fetch f{tool.url, "không tải được ngrok (kiểm tra Internet): ", "tải ngrok lỗi %d", [] { return Status(); },
          [&](std::string_view data) {
            archive.append(data);
            return Status();
          }};
  if (Status fetched = fetch(f); !fetched.ok()) return fetched;

  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &ze);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (!z) {
    if (src) zip_source_free(src);
    return Status::error("file ngrok lỗi: " + zipError(&ze));
  }
  zip_error_fini(&ze);
  std::unique_ptr<zip_t, int (*)(zip_t*)> zipGuard(z, zip_close);
  auto index = toolEntry(z, name);
  if (!index) return Status::error("không tìm thấy " + name + " trong file tải về");
  zip_stat_t zs;
  zip_stat_init(&zs);
  if (zip_stat_index(z, *index, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE) && zs.size > kMaxUnpacked)
    return Status::error("file ngrok lỗi: " + name + " quá lớn");
  zip_file_t* entry = zip_fopen_index(z, *index, 0);
  if (!entry) return Status::error(std::string("open ") + name + ": " + zip_strerror(z));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entryGuard(entry, zip_fclose);
  if (Status made = platform::makeDirs(toolsDir()); !made.ok()) return made;
  Result<platform::Handle> file = createTemp(tmp);
  if (!file.ok()) return file.status();
  std::string buf(kChunk, '\0');
  zip_uint64_t total = 0;
  Status copied;
  for (;;) {
    zip_int64_t n = zip_fread(entry, buf.data(), buf.size());
    if (n < 0) {
      copied = Status::error(std::string("read ") + name + ": " + zip_file_strerror(entry));
      break;
    }
    if (n == 0) break;
    total += zip_uint64_t(n);
    if (total > kMaxUnpacked) {
      copied = Status::error("file ngrok lỗi: " + name + " quá lớn");
      break;
    }
    copied = writeTemp(*file, tmp, std::string_view(buf.data(), size_t(n)));
    if (!copied.ok()) break;
  }
  (void)file->close();
  if (!copied.ok()) return copied;
  return install(tmp, path, tool.digest);
}

using Fetcher = Status (*)(uint64_t, const Resolved&);

// Makes the resolved copy of a tool ready for run gen: an installed one is
// ready as it is; a download runs after any download of the same tool that
// another run has under way; none gives what to do.
Status obtain(uint64_t gen, const Resolved& tool, std::mutex& mu, Fetcher fetcher) {
  if (tool.state.source == ToolState::kNone) return Status::error(tool.state.text);
  if (tool.state.source == ToolState::kInstalled) return {};
  std::unique_lock<std::mutex> lk(mu, std::try_to_lock);
  if (!lk.owns_lock()) {
    setIf(gen, TunnelStatus::kDownloading);
    lk.lock();
  }
  if (!isCurrent(gen)) return {};
  return fetcher(gen, tool);
}

// A copy the system installed may be serving others (a system service of
// its own): only the tools folder's copies are ours to stop when stale.
void killStaleCopy(const Resolved& tool) {
  if (tool.state.source != ToolState::kInstalled) platform::killStale(tool.state.path);
}

// Reads the stream line by line until it ends, however long a line is: a
// line over 64 KiB is skipped, and reading goes on, so the tool never
// blocks on a full pipe.
void readLines(const platform::Handle& in, const std::function<void(std::string_view)>& onLine) {
  std::string pending;
  bool skipping = false;
  char buf[16384];
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    onLine(line);
  };
  for (;;) {
    Result<size_t> n = in.read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    std::string_view chunk(buf, *n);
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
      readLines(child->output(), [&](std::string_view line) {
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
      if (!addr.empty() && setIf(gen, TunnelStatus::kOnline, addr)) logLine("Truy cập từ xa: " + addr);
    } else if (line.find("Registered tunnel connection") != std::string_view::npos) {
      setIf(gen, TunnelStatus::kOnline, cfg.publicUrl);
    }
  });
}

void runCloudflared(RemoteCfg cfg, Resolved tool, uint64_t gen) {
  Status fetched = obtain(gen, tool, cloudflaredDownload, fetchCloudflared);
  if (!isCurrent(gen)) return;
  if (!fetched.ok()) return setError(gen, fetched.text());
  setIf(gen, TunnelStatus::kStarting);
  TunnelConfig tc = tunnelConfig();
  platform::ChildSpec spec;
  spec.path = tool.state.path;
  spec.read = platform::ChildSpec::Read::Stderr;
  if (cfg.mode == "token" && !cfg.token.empty()) {
    // cloudflared takes the token from TUNNEL_TOKEN when --token is absent.
    spec.args = {"tunnel", "--no-autoupdate", "run"};
    spec.env = {{"TUNNEL_TOKEN", cfg.token}};
  } else {
    spec.args = {"tunnel", "--no-autoupdate", "--url", fmt::format("http://127.0.0.1:{}", remotePort())};
  }
  killStaleCopy(tool);
  Result<std::shared_ptr<Child>> started = Child::start(spec);
  if (!started.ok()) return setError(gen, "Không chạy được công cụ kết nối: " + started.status().text());
  std::shared_ptr<Child> child = *started;
  if (!adopt(gen, child, Forwarder::Cloudflared)) return;
  LogReader log = scanCloudflaredLog(child, cfg, gen, tc.quickDomain);
  std::string end = child->wait();
  log.close();
  {
    std::lock_guard<std::mutex> g(tunnelMu);
    if (gen != gGeneration) return;
    gState.error = "Mất kết nối (" + end + "), đang thử lại...";
    gState.status = TunnelStatus::kError;
    gState.url.clear();
  }
  if (waitStillCurrent(gen, tc.cloudflaredRestart)) startTunnel();
}

void runNgrok(RemoteCfg cfg, Resolved tool, uint64_t gen) {
  Status fetched = obtain(gen, tool, ngrokDownload, fetchNgrok);
  if (!isCurrent(gen)) return;
  if (!fetched.ok()) return setError(gen, fetched.text());
  setIf(gen, TunnelStatus::kStarting);
  TunnelConfig tc = tunnelConfig();
  platform::ChildSpec spec;
  spec.path = tool.state.path;
  spec.read = platform::ChildSpec::Read::Stdout;
  // ngrok takes the authtoken from NGROK_AUTHTOKEN when --authtoken is
  // absent.
  spec.args = {"http", fmt::format("127.0.0.1:{}", remotePort()), "--url=https://" + cfg.ngrokDomain, "--log=stdout",
               "--log-format=logfmt"};
  spec.env = {{"NGROK_AUTHTOKEN", cfg.ngrokToken}};
  killStaleCopy(tool);
  Result<std::shared_ptr<Child>> started = Child::start(spec);
  if (!started.ok()) return setError(gen, "Không chạy được ngrok: " + started.status().text());
  std::shared_ptr<Child> child = *started;
  auto conflict = std::make_shared<std::atomic<bool>>(false);
  if (!adopt(gen, child, Forwarder::Ngrok)) return;
  std::weak_ptr<Child> self = child;
  LogReader log(child, [cfg, gen, conflict, self](std::string_view line) {
    NgrokLine r = readNgrokLine(line, cfg.ngrokDomain);
    switch (r.kind) {
      case NgrokLine::Online:
        if (setIf(gen, TunnelStatus::kOnline, r.text)) gConflicts = 0;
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
    gState.error = text;
    gState.status = TunnelStatus::kError;
    gState.url.clear();
  }
  if (waitStillCurrent(gen, delay)) startTunnel();
}

// The copy of each tool the stored settings give.
Status downloadTool(const Tool& t, std::mutex& mu, Fetcher fetcher) {
  RemoteCfg rc = underLock([] { return cdb().remote; });
  return obtain(kAnyRun, resolveTool(t, tunnelConfig(), rc), mu, fetcher);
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
                     envOr("VORDA_CLOUDFLARED_VERSION", VORDA_CLOUDFLARED_VERSION),
                     envOr("VORDA_CLOUDFLARED_SHA256", VORDA_CLOUDFLARED_SHA256)};
    c.ngrok = {envOr("VORDA_NGROK_URL", VORDA_NGROK_URL), envOr("VORDA_NGROK_VERSION", VORDA_NGROK_VERSION),
               envOr("VORDA_NGROK_SHA256", VORDA_NGROK_SHA256)};
    c.searchPath = envOr("PATH", "");
    gConfig = c;
  }
  return *gConfig;
}

void TEST_setTunnelConfig(const TunnelConfig& c) {
  std::lock_guard<std::mutex> g(cfgMu);
  gConfig = c;
}

std::string toolsDir() { return dataDir() + "/TruyCapTuXa"; }
std::string cloudflaredPath() { return toolsDir() + "/cloudflared"; }
std::string ngrokPath() { return toolsDir() + "/ngrok"; }

Status downloadCloudflared() { return downloadTool(kCloudflared, cloudflaredDownload, fetchCloudflared); }
Status downloadNgrok() { return downloadTool(kNgrok, ngrokDownload, fetchNgrok); }

void stopTunnel() {
  std::shared_ptr<Child> old;
  {
    std::lock_guard<std::mutex> g(tunnelMu);
    old = std::move(gCurrent);
    gCurrent.reset();
    ++gGeneration;
    gState.status = TunnelStatus::kOff;
    gState.url.clear();
    gState.error.clear();
    setForwarder(Forwarder::None);
  }
  tunnelCv.notify_all();
  if (old) old->kill();
}

void startTunnel() {
  stopTunnel();
  RemoteCfg cfg = underLock([] { return cdb().remote; });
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
  TunnelConfig tc = tunnelConfig();
  Resolved cloudflared = resolveTool(kCloudflared, tc, cfg), ngrok = resolveTool(kNgrok, tc, cfg);
  {
    std::lock_guard<std::mutex> g(tunnelMu);
    if (gen == gGeneration) gState.tools = {cloudflared.state, ngrok.state};
  }
  if (!cfg.enabled) return;
  if (cfg.mode == "ngrok")
    std::thread(runNgrok, std::move(cfg), std::move(ngrok), gen).detach();
  else
    std::thread(runCloudflared, std::move(cfg), std::move(cloudflared), gen).detach();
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
