// Store benchmark: builds a large synthetic store, times our encoding and
// decoding of it against Node's JSON.stringify and JSON.parse of the same
// document, and measures how much of a save holds the global lock.
//
//   bench_store [-reps N] [-tmp DIR]
//   bench_store -write FILE   (the document alone, written to FILE)
//   bench_store -load FILE    (one cold load of FILE, step by step, as JSON)
//
// Each figure is taken in a first (cold) round and N more (default 5), on
// our side and on Node's alike; the goals are judged on the median of those
// N (warm), and both are shown. Node runs once as a child process over the
// same file. The cold load is taken apart from those: three times in a
// fresh process of ours (-load) and three times in a fresh Node, in turn,
// the medians compared. MB are 10^6 bytes of the document.
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
#include "json/parallel.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/persist.h"
#include "figures.h"
#include "program.h"
#include "synth.h"

namespace vorda::bench {
namespace {

// Pages this process has touched for the first time so far.
double minorFaults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_minflt);
}


// What the Node script prints.
struct NodeFigures {
  double parseColdMs = 0;
  double stringifyColdMs = 0;
  std::vector<double> parseMs;
  std::vector<double> stringifyMs;
  int64_t inputBytes = 0;
  int64_t outputBytes = 0;
  std::string node;
};
JSON_FIELDS(NodeFigures, JF(parseColdMs), JF(stringifyColdMs), JF(parseMs), JF(stringifyMs), JF(inputBytes),
            JF(outputBytes), JF(node))

// One figure of a first (cold) round and of the rounds after it (warm).
struct Rounds {
  double cold = 0;
  double coldFaults = 0;
  std::vector<double> warmRounds;
  std::vector<double> warmFaults;
  double warm() const { return median(warmRounds); }
};

// Runs round() once cold and reps times warm; round gives its figure.
template <class F>
Rounds measure(int reps, F&& round) {
  Rounds r;
  for (int i = 0; i <= reps; ++i) {
    double f = minorFaults();
    double v = round();
    double faults = minorFaults() - f;
    if (i == 0) {
      r.cold = v;
      r.coldFaults = faults;
    } else {
      r.warmRounds.push_back(v);
      r.warmFaults.push_back(faults);
    }
  }
  return r;
}

std::string describe(double cold, const std::vector<double>& warm, int decimals = 0, const char* unit = " ms") {
  if (warm.empty()) return "n/a";
  auto [lo, hi] = std::minmax_element(warm.begin(), warm.end());
  return fmt::format("{:.{}f}{} | {:.{}f}{} ({:.{}f}-{:.{}f})", cold, decimals, unit, median(warm), decimals, unit,
                     *lo, decimals, *hi, decimals);
}

std::string describe(const Rounds& r, int decimals = 0) {
  if (decimals > 0) return describe(r.cold, r.warmRounds, decimals, "");
  return describe(r.cold, r.warmRounds) +
         fmt::format(", fresh pages {:.0f}k | {:.0f}k", r.coldFaults / 1000, median(r.warmFaults) / 1000);
}

// What a burst of sales changes between two saves, as createInvoice does
// for a 5-line sale to a named customer: a new invoice and cash receipt,
// five products' stock, the customer, five stock moves and last prices, an
// audit entry.
constexpr int kBurstSales = 100;
class SaleBurst {
 public:
  SaleBurst(const DB& d, uint64_t seed) : r_(seed) {
    for (const auto& [id, p] : d.products) products_.push_back(id);
    for (const auto& [id, c] : d.customers) customers_.push_back(id);
    invoice_ = d.invoices.begin()->second;
    cash_ = d.cash.begin()->second;
    move_ = d.moves.get().back();
    audit_ = d.audit.get().back();
  }
  void sell(DB& d, int sales) {
    for (int i = 0; i < sales; ++i) {
      const std::string& customer = r_.pick(customers_);
      Invoice inv = invoice_;
      inv.id = r_.hex(8);
      inv.customerId = customer;
      d.invoices[inv.id] = inv;
      d.customers[customer].points += 1;
      for (int k = 0; k < 5; ++k) {
        const std::string& product = r_.pick(products_);
        d.products[product].stock.make()["CN1"] -= 1;
        move_.productId = product;
        d.moves.make().push_back(move_);
        d.lastPrices[customer + "|" + product + "|Cái"] = double(r_.range(1, 500)) * 1000;
      }
      d.cash[r_.hex(8)] = cash_;
      d.audit.make().push_back(audit_);
    }
  }

 private:
  Rng r_;
  std::vector<std::string> products_, customers_;
  Invoice invoice_;
  CashEntry cash_;
  StockMove move_;
  AuditEntry audit_;
};

// What the Node script prints of a cold parse alone.
struct NodeCold {
  double parseColdMs = 0;
  double readColdMs = 0;
};
JSON_FIELDS(NodeCold, JF(parseColdMs), JF(readColdMs))
constexpr int kColdLoads = 3;

int usage() {
  std::fprintf(stderr, "usage: bench_store [-reps N] [-tmp DIR] | -write FILE | -load FILE\n");
  return 2;
}

// A start's load of the store, step by step, in a process of its own that
// has done nothing before (as the server's start, and as Node's cold parse
// is taken): each step's time and the fresh pages it touched.
struct LoadStep {
  std::string step;
  double ms = 0;
  double faults = 0;
};
JSON_FIELDS(LoadStep, JF(step), JF(ms), JF(faults))
struct LoadFigures {
  std::vector<LoadStep> steps;
  int64_t bytes = 0;
};
JSON_FIELDS(LoadFigures, JF(steps), JF(bytes))

// The steps of loadDB, each timed: the file read, parsed, decoded into
// the records, the parsed document let go, the store completed; then the
// saver's first encoding of every slice, which a start does right after.
int loadChild(const std::string& path) {
  LoadFigures f;
  auto step = [&](const char* name, auto&& work) {
    const double before = minorFaults();
    auto a = Clock::now();
    work();
    auto b = Clock::now();
    f.steps.push_back({name, msBetween(a, b), minorFaults() - before});
  };
  std::string bytes;
  std::optional<json::Document> parsed;
  auto loaded = std::make_unique<DB>();
  step("read", [&] {
    Result<std::string> r = platform::readFile(path, json::kPadding);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.status().text().c_str());
      std::exit(1);
    }
    bytes = std::move(*r);
  });
  f.bytes = int64_t(bytes.size());
  step("parse", [&] { parsed.emplace(json::Document::parsePadded(bytes)); });
  step("decode", [&] { json::decodeDocumentParallel(*parsed, *loaded, json::Bounds::None); });
  step("free text", [&] {
    parsed.reset();
    bytes = std::string();
  });
  step("ensure", [&] { ensure(*loaded); });
  gStore = std::move(loaded);
  step("first encoding", [&] {
    if (!encodeForSaveInSteps().ok()) std::exit(1);
  });
  const std::string out = json::encode(f);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows while it runs, piped or not
  int reps = 5;
  std::string tmpBase, writeTo;
  if (const char* t = std::getenv("TMPDIR"); t && *t) tmpBase = t;
  if (tmpBase.empty()) tmpBase = "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-reps" && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "-tmp" && i + 1 < argc)
      tmpBase = argv[++i];
    else if (a == "-load" && i + 1 < argc)
      return loadChild(argv[++i]);
    else if (a == "-write" && i + 1 < argc)
      writeTo = argv[++i];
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
  if (!writeTo.empty()) {
    // The document alone, for a look at one step with other tools.
    Status e = platform::writeFileAtomic(writeTo, doc, 0600);
    if (!e.ok()) std::fprintf(stderr, "%s\n", e.text().c_str());
    return e.ok() ? 0 : 1;
  }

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
  if (Status e = platform::writeFileAtomic(docPath, doc, 0600); !e.ok()) {
    std::fprintf(stderr, "%s\n", e.text().c_str());
    return 1;
  }
  fmt::print("temporary folder: {}\n", tmpDir);

  // ------------------------------------------------------------ our codec
  // Like Node's, our figures are the median of the rounds after a first
  // one; that first (cold) round is reported too. It pays for fresh memory,
  // as the first save of a running server does, or the load at its start.
  //
  // The encoder over the whole store, into a buffer kept between rounds:
  // the reference for Node's JSON.stringify.
  std::string encodeBuffer;
  const Rounds encode = measure(reps, [&] {
    auto a = Clock::now();
    encodeBuffer = json::encodeParallel(d, std::move(encodeBuffer));
    auto b = Clock::now();
    if (encodeBuffer != doc) {
      std::fprintf(stderr, "the parallel encoding differs from the document\n");
      std::exit(1);
    }
    return msBetween(a, b);
  });
  encodeBuffer = std::string();

  // Saves take the saver's own steps: the changed slices encoded under the
  // global lock in holds of at most kStepBudget, the file written outside
  // it. The first save encodes every slice (the server does so right after
  // its load, before the first change); each later one follows a burst of
  // sales (SaleBurst) such as 8 tills make in the saver's 200 ms and more.
  setDataDir(tmpDir + "/data");
  std::filesystem::create_directories(tmpDir + "/data");
  std::vector<double> maxHoldMs, saveMs, holds, encodedMB;
  uint64_t written = TEST_savesWritten();
  SaleBurst burst(db(), 7);
  const Rounds share = measure(reps, [&] {
    if (!maxHoldMs.empty()) {
      std::lock_guard<StoreLock> g(gLock);
      burst.sell(db(), kBurstSales);
    }
    EncodeSteps steps;
    auto a = Clock::now();
    Result<SaveJob> job = encodeForSaveInSteps(&steps);
    if (!job.ok()) std::exit(1);
    if (!writeSave(*job).ok()) std::exit(1);
    auto b = Clock::now();
    std::string whole;
    {
      std::lock_guard<StoreLock> g(gLock);
      whole = json::encodeParallel(db());
    }
    if (job->parts.firstDifference(whole) != std::string_view::npos) {
      std::fprintf(stderr, "the save's encoding differs from the store's whole encoding\n");
      std::exit(1);
    }
    job->parts = {};  // its buffers go before the next round
    maxHoldMs.push_back(*std::max_element(steps.holdsMs.begin(), steps.holdsMs.end()));
    holds.push_back(double(steps.holdsMs.size()));
    encodedMB.push_back(double(steps.bytesEncoded) / 1e6);
    saveMs.push_back(msBetween(a, b));
    return maxHoldMs.back() / saveMs.back();
  });
  if (TEST_savesWritten() - written != uint64_t(reps + 1)) {
    std::fprintf(stderr, "a save was not written\n");
    return 1;
  }
  const Rounds hold{maxHoldMs[0], 0, {maxHoldMs.begin() + 1, maxHoldMs.end()}, {}};
  const double svMs = median({saveMs.begin() + 1, saveMs.end()});
  double cacheMB = 0;
  {
    std::lock_guard<StoreLock> g(gLock);
    cacheMB = double(TEST_storeCacheBytes()) / 1e6;
  }

  // The load's own path: the text read into a buffer with room after it.
  std::string padded;
  json::reserveLarge(padded, doc.size() + json::kPadding);
  padded.assign(doc);
  const Rounds decode = measure(reps, [&] {
    auto fresh = std::make_unique<DB>();
    auto a = Clock::now();
    json::decodePaddedParallel(padded, *fresh);
    auto b = Clock::now();
    return msBetween(a, b);
  });
  const Rounds parse = measure(reps, [&] {
    auto a = Clock::now();
    json::Document parsed = json::Document::parsePadded(padded);
    auto b = Clock::now();
    return msBetween(a, b);
  });
  fmt::print("ours, cold | warm (median of {}, min-max):\n", reps);
  fmt::print("  encode (whole)      {}\n", describe(encode));
  fmt::print("  decode (a load's)   {}\n", describe(decode));
  fmt::print("  syntax parse alone  {}\n", describe(parse));
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  fmt::print("this machine: {:.2f} us to touch a fresh 4 KiB page; the heap {} huge pages\n",
             platform::freshPageMicros(64u << 20),
             tunables && std::strstr(tunables, "glibc.malloc.hugetlb=1") ? "takes" : "does not take");

  // The decoder must give back the very store: its re-encoding is the same
  // document, byte for byte. So must the decoder of a text without room
  // after it.
  for (bool inPlace : {true, false}) {
    auto back = std::make_unique<DB>();
    if (inPlace)
      json::decodePaddedParallel(padded, *back);
    else
      json::decode(doc, *back);
    if (json::encode(*back, 1 << 20) != doc) {
      std::fprintf(stderr, "the decoded store does not encode to the same document\n");
      return 1;
    }
  }
  padded = std::string();

  // ------------------------------------------------------------ Node
  std::string nodeErr;
  const std::optional<NodeFigures> node = runJSON<NodeFigures>(
      {"node", "--expose-gc", "--max-old-space-size=8192", VORDA_BENCH_NODE_SCRIPT, docPath, std::to_string(reps)},
      nodeErr);
  if (!node) {
    fmt::print("node: {}\n", nodeErr);
  } else {
    fmt::print("node {}, cold | warm (median of {}, min-max), its output {:.1f} MB:\n", node->node, reps,
               double(node->outputBytes) / 1e6);
    fmt::print("  JSON.parse          {}\n", describe(node->parseColdMs, node->parseMs));
    fmt::print("  JSON.stringify      {}\n", describe(node->stringifyColdMs, node->stringifyMs));
  }

  // ------------------------------------------------------------ cold loads
  // Each in a process of its own, ours and Node's in turn, so that both
  // meet the machine alike; the medians of kColdLoads are compared.
  std::vector<LoadFigures> loads;
  std::vector<NodeCold> nodeColds;
  Result<std::string> self = platform::programPath();
  for (int i = 0; i < kColdLoads && self.ok(); ++i) {
    std::string err;
    if (auto l = runJSON<LoadFigures>({*self, "-load", docPath}, err))
      loads.push_back(*l);
    else
      fmt::print("cold load: {}\n", err);
    if (auto n = runJSON<NodeCold>({"node", VORDA_BENCH_NODE_SCRIPT, docPath, "1", "cold"}, err))
      nodeColds.push_back(*n);
    else
      fmt::print("node, cold: {}\n", err);
  }
  auto loadMs = [&](std::initializer_list<const char*> steps) {
    std::vector<double> v;
    for (const LoadFigures& l : loads) {
      double ms = 0;
      for (const LoadStep& s : l.steps)
        for (const char* name : steps)
          if (s.step == name) ms += s.ms;
      v.push_back(ms);
    }
    return v;
  };
  const std::vector<double> coldDecode = loadMs({"parse", "decode"});
  const std::vector<double> coldStart = loadMs({"read", "parse", "decode", "free text", "ensure"});
  std::vector<double> nodeParse, nodeReadParse;
  for (const NodeCold& n : nodeColds) {
    nodeParse.push_back(n.parseColdMs);
    nodeReadParse.push_back(n.readColdMs + n.parseColdMs);
  }
  if (!loads.empty()) {
    fmt::print("cold loads, each in a fresh process (median of {}; fresh pages):\n", loads.size());
    for (size_t k = 0; k < loads[0].steps.size(); ++k) {
      std::vector<double> ms, faults;
      for (const LoadFigures& l : loads) {
        ms.push_back(l.steps[k].ms);
        faults.push_back(l.steps[k].faults);
      }
      fmt::print("  {:<20}{:.0f} ms ({:.0f}-{:.0f}), {:.0f}k\n", loads[0].steps[k].step, median(ms),
                 *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
                 median(faults) / 1000);
    }
  }
  if (!nodeColds.empty())
    fmt::print("node, cold, each in a fresh process (median of {}): read {:.0f} ms, JSON.parse {:.0f} ms ({:.0f}-{:.0f})\n",
               nodeColds.size(), median(nodeReadParse) - median(nodeParse), median(nodeParse),
               *std::min_element(nodeParse.begin(), nodeParse.end()),
               *std::max_element(nodeParse.begin(), nodeParse.end()));

  fmt::print(
      "save, cold | warm (after {} sales): longest hold of the lock {:.1f} | {:.1f} ms in {:.0f} | {:.0f} holds, "
      "{:.1f} | {:.1f} MB encoded, whole save {:.0f} | {:.0f} ms, lock's share {}\n",
      kBurstSales, hold.cold, hold.warm(), holds[0], median({holds.begin() + 1, holds.end()}), encodedMB[0],
      median({encodedMB.begin() + 1, encodedMB.end()}), saveMs[0], svMs, describe(share, 2));
  fmt::print("kept encoding: {:.1f} MB for a document of {:.1f} MB\n", cacheMB, mb);

  // ------------------------------------------------------------ table
  // The goals are judged on the warm figures, as Node's are taken.
  std::vector<std::vector<std::string>> rows = {{"measure", "ours", "ours cold", "reference", "ref. warm | cold",
                                                  "ratio", "cold ratio", "goal (warm)", "result"}};
  auto codecRow = [&](const char* measure, const Rounds& ours, const char* ref, const std::vector<double>* refMs,
                      double refColdMs, double goal) {
    std::vector<std::string> r = {measure, fixed(mb / (ours.warm() / 1000), 1), fixed(mb / (ours.cold / 1000), 1),
                                  ref, "n/a", "n/a", "n/a", fmt::format(">= {:.1f}x", goal), "not measured"};
    if (refMs && !refMs->empty()) {
      double refMed = median(*refMs);
      double ratio = refMed / ours.warm();
      r[4] = fixed(mb / (refMed / 1000), 1) + " | " + fixed(mb / (refColdMs / 1000), 1);
      r[5] = fixed(ratio, 2) + "x";
      r[6] = fixed(refColdMs / ours.cold, 2) + "x";
      r[8] = ratio >= goal ? "met" : "not met";
    }
    rows.push_back(r);
  };
  codecRow("encode (MB/s)", encode, "Node JSON.stringify", node ? &node->stringifyMs : nullptr,
           node ? node->stringifyColdMs : 0, 3.0);
  codecRow("decode (MB/s)", decode, "Node JSON.parse", node ? &node->parseMs : nullptr, node ? node->parseColdMs : 0,
           1.5);
  rows.push_back({"lock's share of a save", fixed(share.warm(), 2), fixed(share.cold, 2), "whole save (ms)",
                  fixed(svMs, 0) + " | " + fixed(saveMs[0], 0), fixed(share.warm(), 2), fixed(share.cold, 2),
                  "< 0.50", share.warm() < 0.5 ? "met" : "not met"});
  if (!loads.empty() && !nodeColds.empty()) {
    auto coldRow = [&](const char* measure, const std::vector<double>& ours, const char* ref,
                       const std::vector<double>& refMs) {
      const double ratio = median(refMs) / median(ours);
      rows.push_back({measure, "", fixed(mb / (median(ours) / 1000), 1), ref,
                      "n/a | " + fixed(mb / (median(refMs) / 1000), 1), "", fixed(ratio, 2) + "x", ">= 2.5x cold",
                      ratio >= 2.5 ? "met" : "not met"});
    };
    coldRow("cold load, fresh process (parse+decode, MB/s)", coldDecode, "Node JSON.parse, fresh", nodeParse);
    coldRow("cold start's load (read..ensure, MB/s)", coldStart, "Node read+JSON.parse, fresh", nodeReadParse);
  }
  const double lockMax = *std::max_element(maxHoldMs.begin(), maxHoldMs.end());
  rows.push_back({"lock held per save (ms)", fixed(hold.warm(), 1), fixed(hold.cold, 1), "bound (ms)", "100",
                  fixed(hold.warm() / 100, 2), fixed(hold.cold / 100, 2), "<= 100 ms, every save",
                  lockMax <= 100 ? "met" : "not met"});
  rows.push_back({"memory of the kept encoding (MB)", fixed(cacheMB, 1), "", "document (MB)", fixed(mb, 1),
                  fixed(cacheMB / mb, 2), "", "", ""});
  fmt::print("\nwarm: median of {} rounds after a first one; cold: that first round. Document {:.1f} MB\n", reps, mb);
  printTable(rows);
  return 0;
}

}  // namespace
}  // namespace vorda::bench

int main(int argc, char** argv) {
  // As the server runs: its load and saves are what is measured.
  vorda::platform::useHugePageHeap(argv);
  return vorda::bench::run(argc, argv);
}
