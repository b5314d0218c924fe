// Store benchmark: builds a large synthetic store, times our encoding and
// decoding of it against Node's JSON.stringify and JSON.parse of the same
// document, and measures how much of a save holds the global lock.
//
//   bench_store [-reps N] [-tmp DIR]
//
// Every figure is the median of N repetitions (default 5); Node runs once as
// a child process over the same file. MB are 10^6 bytes of the document.
#include <fmt/format.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "store/db.h"
#include "store/persist.h"
#include "synth.h"

extern char** environ;

namespace vorda::bench {
namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Pages this process has touched for the first time so far.
double minorFaults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_minflt);
}

// Microseconds that the first touch of one fresh 4 KiB page costs here: on
// some virtual machines this, not the codec, decides how fast a large
// document is written or read.
double freshPageMicros() {
  const size_t n = 64u << 20;
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  auto a = Clock::now();
  for (size_t i = 0; i < n; i += 4096) static_cast<volatile char*>(p)[i] = 1;
  auto b = Clock::now();
  ::munmap(p, n);
  return msBetween(a, b) * 1000 / double(n / 4096);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What the Node script prints.
struct NodeFigures {
  std::vector<double> parseMs;
  std::vector<double> stringifyMs;
  int64_t inputBytes = 0;
  int64_t outputBytes = 0;
  std::string node;
};
JSON_FIELDS(NodeFigures, JF(parseMs), JF(stringifyMs), JF(inputBytes), JF(outputBytes), JF(node))

// Runs a program found on PATH with these arguments (no shell) and gives
// what it wrote to standard output, or an error text.
std::optional<std::string> runProgram(const std::vector<std::string>& args, std::string& err) {
  int fds[2];
  if (::pipe(fds) != 0) {
    err = "pipe failed";
    return std::nullopt;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    err = fmt::format("cannot start {}: {}", args[0], std::strerror(rc));
    return std::nullopt;
  }
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    err = fmt::format("{} failed (status {})", args[0], status);
    return std::nullopt;
  }
  return out;
}

struct Row {
  std::string measure, ours, reference, refValue, ratio, goal, result;
};

void printTable(const std::vector<Row>& rows) {
  Row head{"measure", "ours", "reference", "ref. value", "ratio", "goal", "result"};
  std::vector<size_t> w(7, 0);
  auto cells = [](const Row& r) {
    return std::vector<const std::string*>{&r.measure, &r.ours, &r.reference, &r.refValue,
                                           &r.ratio,   &r.goal, &r.result};
  };
  auto width = [](const std::string& s) {  // code points, for the column widths
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (const Row* r : {&head}) {
    auto c = cells(*r);
    for (size_t i = 0; i < 7; ++i) w[i] = std::max(w[i], width(*c[i]));
  }
  for (const Row& r : rows) {
    auto c = cells(r);
    for (size_t i = 0; i < 7; ++i) w[i] = std::max(w[i], width(*c[i]));
  }
  auto line = [&](const Row& r) {
    auto c = cells(r);
    std::string s;
    for (size_t i = 0; i < 7; ++i) {
      s += *c[i];
      if (i + 1 < 7) s.append(w[i] - width(*c[i]) + 2, ' ');
    }
    fmt::print("{}\n", s);
  };
  line(head);
  size_t total = 0;
  for (size_t x : w) total += x + 2;
  fmt::print("{}\n", std::string(total - 2, '-'));
  for (const Row& r : rows) line(r);
}

std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

int usage() {
  std::fprintf(stderr, "usage: bench_store [-reps N] [-tmp DIR]\n");
  return 2;
}

int run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows while it runs, piped or not
  int reps = 5;
  std::string tmpBase;
  if (const char* t = std::getenv("TMPDIR"); t && *t) tmpBase = t;
  if (tmpBase.empty()) tmpBase = "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-reps" && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "-tmp" && i + 1 < argc)
      tmpBase = argv[++i];
    else
      return usage();
  }

  // ------------------------------------------------------------ the store
  auto t0 = Clock::now();
  gStore = std::make_unique<DB>();
  buildStore(db(), SynthSize{}, 20240101);
  const DB& d = db();
  auto t1 = Clock::now();
  size_t lines = 0;
  for (const auto& [id, inv] : d.invoices) lines += inv.lines.size();
  fmt::print(
      "synthetic store built in {:.1f} s: {} invoices ({} lines), {} stock moves, {} products, {} customers,\n"
      "  {} cash entries, {} audit entries, {} users, {} last prices, {} batches, {} serials\n",
      msBetween(t0, t1) / 1000, d.invoices.size(), lines, d.moves.size(), d.products.size(), d.customers.size(),
      d.cash.size(), d.audit.size(), d.users.size(), d.lastPrices.size(), d.batches.size(), d.serials.size());

  const std::string doc = json::encode(d, 1 << 20);
  const double mb = double(doc.size()) / 1e6;
  fmt::print("document: {:.1f} MB\n", mb);
  if (doc.size() < 100'000'000) fmt::print("warning: the document is smaller than 100 MB\n");

  char tmpl[4096];
  std::snprintf(tmpl, sizeof tmpl, "%s/vorda-bench-XXXXXX", tmpBase.c_str());
  if (!::mkdtemp(tmpl)) {
    std::fprintf(stderr, "cannot make a temporary folder in %s: %s\n", tmpBase.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string tmpDir = tmpl;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{tmpDir};
  const std::string docPath = tmpDir + "/store.json";
  if (std::string e = writeFileAtomic(docPath, doc); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  fmt::print("temporary folder: {}\n", tmpDir);

  // The decoder must give back the very store: its re-encoding is the same
  // document, byte for byte.
  {
    auto back = std::make_unique<DB>();
    json::decode(doc, *back);
    if (json::encode(*back, 1 << 20) != doc) {
      std::fprintf(stderr, "the decoded store does not encode to the same document\n");
      return 1;
    }
  }

  // ------------------------------------------------------------ our codec
  std::vector<double> encodeMs, decodeMs, parseMs, encodeFaults, decodeFaults, parseFaults;
  for (int i = 0; i < reps; ++i) {
    // The save's own encoding, so that its buffer handling counts too.
    std::optional<SaveJob> job;
    double f = minorFaults();
    auto a = Clock::now();
    {
      std::lock_guard<std::mutex> g(gLock);
      job = encodeForSave();
    }
    auto b = Clock::now();
    encodeFaults.push_back(minorFaults() - f);
    if (!job || job->bytes != doc) {
      std::fprintf(stderr, "the save's encoding differs from the document\n");
      return 1;
    }
    encodeMs.push_back(msBetween(a, b));
  }
  for (int i = 0; i < reps; ++i) {
    auto fresh = std::make_unique<DB>();
    double f = minorFaults();
    auto a = Clock::now();
    json::decode(doc, *fresh);
    auto b = Clock::now();
    decodeFaults.push_back(minorFaults() - f);
    decodeMs.push_back(msBetween(a, b));
  }
  for (int i = 0; i < reps; ++i) {
    double f = minorFaults();
    auto a = Clock::now();
    json::Document parsed = json::Document::parse(doc);
    auto b = Clock::now();
    parseFaults.push_back(minorFaults() - f);
    parseMs.push_back(msBetween(a, b));
  }
  const double encMs = median(encodeMs), decMs = median(decodeMs), prsMs = median(parseMs);
  fmt::print(
      "ours: encode {:.0f} ms ({:.0f}k fresh pages), decode {:.0f} ms ({:.0f}k fresh pages); syntax parse alone "
      "{:.0f} ms ({:.0f}k fresh pages)\n",
      encMs, median(encodeFaults) / 1000, decMs, median(decodeFaults) / 1000, prsMs, median(parseFaults) / 1000);
  fmt::print("this machine: {:.2f} us to touch a fresh 4 KiB page\n", freshPageMicros());

  // ------------------------------------------------------------ Node
  std::optional<NodeFigures> node;
  {
    std::string err;
    auto out = runProgram(
        {"node", "--expose-gc", "--max-old-space-size=8192", VORDA_BENCH_NODE_SCRIPT, docPath, std::to_string(reps)},
        err);
    if (!out) {
      fmt::print("node: {}\n", err);
    } else {
      try {
        NodeFigures f;
        json::decode(*out, f);
        node = f;
        fmt::print("node {}: parse {:.0f} ms, stringify {:.0f} ms (its output {:.1f} MB)\n", f.node, median(f.parseMs),
                   median(f.stringifyMs), double(f.outputBytes) / 1e6);
      } catch (const std::exception& e) {
        fmt::print("node: unreadable output: {}\n", e.what());
      }
    }
  }

  // ------------------------------------------------------------ saves
  // The saver's own steps: encode under the global lock, write outside it.
  setDataDir(tmpDir + "/data");
  std::filesystem::create_directories(tmpDir + "/data");
  std::vector<double> lockMs, saveMs, share;
  uint64_t written = savesWritten();
  for (int i = 0; i < reps; ++i) {
    auto a = Clock::now();
    std::optional<SaveJob> job;
    std::unique_lock<std::mutex> l(gLock);
    auto locked = Clock::now();
    job = encodeForSave();
    l.unlock();
    auto unlocked = Clock::now();
    if (!job) return 1;
    writeSave(*job);
    job.reset();
    auto b = Clock::now();
    lockMs.push_back(msBetween(locked, unlocked));
    saveMs.push_back(msBetween(a, b));
    share.push_back(lockMs.back() / saveMs.back());
  }
  if (savesWritten() - written != uint64_t(reps)) {
    std::fprintf(stderr, "a save was not written\n");
    return 1;
  }
  const double lkMs = median(lockMs), svMs = median(saveMs), lkShare = median(share);
  fmt::print("save: lock held {:.0f} ms, whole save {:.0f} ms (write and flush {:.0f} ms)\n", lkMs, svMs, svMs - lkMs);

  // ------------------------------------------------------------ table
  std::vector<Row> rows;
  auto codecRow = [&](const char* measure, double ourMs, const char* ref, const std::vector<double>* refMs,
                      double goal) {
    Row r{measure, fixed(mb / (ourMs / 1000), 1), ref, "n/a", "n/a", fmt::format(">= {:.1f}x", goal), "not measured"};
    if (refMs && !refMs->empty()) {
      double refMed = median(*refMs);
      double ratio = refMed / ourMs;
      r.refValue = fixed(mb / (refMed / 1000), 1);
      r.ratio = fixed(ratio, 2) + "x";
      r.result = ratio >= goal ? "met" : "not met";
    }
    rows.push_back(r);
  };
  codecRow("encode (MB/s)", encMs, "Node JSON.stringify", node ? &node->stringifyMs : nullptr, 3.0);
  codecRow("decode (MB/s)", decMs, "Node JSON.parse", node ? &node->parseMs : nullptr, 1.5);
  rows.push_back(Row{"lock held per save (ms)", fixed(lkMs, 0), "whole save (ms)", fixed(svMs, 0), fixed(lkShare, 2),
                     "< 0.50", lkShare < 0.5 ? "met" : "not met"});
  fmt::print("\nmedians of {} runs, document {:.1f} MB\n", reps, mb);
  printTable(rows);
  return 0;
}

}  // namespace
}  // namespace vorda::bench

int main(int argc, char** argv) { return vorda::bench::run(argc, argv); }
