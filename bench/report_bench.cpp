// Report benchmark: on the synthetic store (a year of 100,000 invoices with
// their stock moves and cash entries), with the purchases behind its goods
// receipts, a return for one sale in fifty, purchase returns and weekly
// stock takes added, times every named report for one day and for the
// whole year in the same run and prints the ratio. A report whose period
// bounds what it reads should take at most a twentieth of the year's time
// for one day; the stock report (every product, and the moves after the
// day), the stock tax book, the cash-and-bank book (every entry before the
// day opens it) and the debts (no period) are shown without that goal.
//
//   bench_report [-reps N] [-day YYYY-MM-DD] [-only REPORT] [-tmp DIR]
//
// Each figure is the median of N rounds (default 5) after the first call of
// every report has built the lookups it uses, in processor time (which the
// goal is judged on: it holds on a busy machine) and on the clock. The
// reports run as the route runs them, under the global lock, and their
// replies are encoded.
#include <fmt/format.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "reports/report.h"
#include "store/db.h"
#include "store/helpers.h"
#include "figures.h"
#include "synth.h"

namespace vorda::bench {
namespace {

// The documents the synthetic store leaves out, made from what it has: a
// purchase for each goods receipt in the stock moves, returns, purchase
// returns and stock takes. Stored directly, as a loaded store holds them.
void addDocuments(DB& d, Rng& r) {
  std::vector<const Supplier*> suppliers;
  for (const auto& [id, s] : d.suppliers) suppliers.push_back(&s);
  std::map<std::string, Purchase> receipts;  // by code
  for (const StockMove& m : d.moves) {
    if (m.type != "Nhập hàng") continue;
    Purchase& p = receipts[m.refCode];
    if (p.id.empty()) {
      const Supplier& s = *r.pick(suppliers);
      p.id = r.hex(8);
      p.code = m.refCode;
      p.branchId = m.branchId;
      p.userName = "Nguyễn Thị Minh Anh";
      p.supplierId = s.id;
      p.supplierName = s.name;
      p.time = m.time;
      p.dueDate = addDays(m.time, 30);
      p.status = "done";
    }
    Line l;
    l.productId = m.productId;
    l.qty = m.qty;
    l.rate = 1;
    l.price = l.cost = m.cost;
    l.amount = std::round(m.qty * m.cost);
    p.subtotal += l.amount;
    p.lines.make().push_back(std::move(l));
  }
  int n = 0;
  for (auto& [code, p] : receipts) {
    p.total = p.subtotal;
    p.paid = r.chance(0.5) ? p.total : std::round(p.total * 0.3);
    p.remain = p.total - p.paid;
    if (++n % 20 == 0) {
      const Line& l = p.lines.get().front();
      PReturn pr;
      pr.id = r.hex(8);
      pr.code = fmt::format("THN{:06d}", n / 20);
      pr.branchId = p.branchId;
      pr.purchaseId = p.id;
      pr.purchaseCode = p.code;
      pr.supplierId = p.supplierId;
      pr.supplierName = p.supplierName;
      pr.time = p.time.addSeconds(2 * 86400);
      Line back = l;
      back.qty = 1;
      back.amount = l.price;
      pr.lines.make().push_back(back);
      pr.total = pr.debtReduced = back.amount;
      pr.status = "done";
      d.pReturns[pr.id] = std::move(pr);
    }
    std::string id = p.id;
    d.purchases[id] = std::move(p);
  }
  n = 0;
  for (const auto& [id, inv] : d.invoices) {
    if (++n % 50 != 0 || inv.status != "done") continue;
    const Line& l = inv.lines.get().front();
    Return ret;
    ret.id = r.hex(8);
    ret.code = fmt::format("TH{:06d}", n / 50);
    ret.branchId = inv.branchId;
    ret.userName = inv.userName;
    ret.invoiceId = inv.id;
    ret.invoiceCode = inv.code;
    ret.customerId = inv.customerId;
    ret.customerName = inv.customerName;
    ret.time = inv.time.addSeconds(3600);
    Line back = l;
    back.qty = 1;
    back.amount = l.price;
    ret.lines.make().push_back(back);
    ret.subtotal = ret.total = back.amount;
    ret.refund = ret.total;
    ret.status = "done";
    d.returns[ret.id] = std::move(ret);
  }
  std::vector<std::string> branches;
  for (const auto& [id, b] : d.branches) branches.push_back(id);
  for (int week = 0; week < 52; ++week)
    for (const std::string& b : branches) {
      StockTake t;
      t.id = r.hex(8);
      t.code = fmt::format("KK{:06d}", d.stockTakes.size() + 1);
      t.branchId = b;
      t.time = Time::local(2024, 1, 7 + 7 * week, 21);
      t.valueDiff = double(r.range(-50000, 20000));
      t.status = "balanced";
      d.stockTakes[t.id] = std::move(t);
    }
}

// One report as asked for: its name and extra query.
struct Case {
  std::string label;
  std::string name;
  std::string extra;  // "&group=hour", ...
  bool bounded;       // its period bounds what it reads
};

Reply ask(const Case& c, const std::string& from, const std::string& to) {
  Request req;
  req.method = "GET";
  req.setTarget("/api/report/" + c.name + "?from=" + from + "&to=" + to + c.extra);
  // The shop's owner, who sees every figure.
  User owner;
  owner.role = "admin";
  std::lock_guard<StoreLock> g(gLock);
  return report(c.name, req, owner);
}

// Milliseconds of processor time this process has used, on all its
// threads: unlike the time on the clock, it does not count the turns that
// other work on a shared machine takes.
double cpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The medians of reps calls, on the clock and in processor time, and the
// size of the reply.
struct Timing {
  double wall = 0;
  double cpu = 0;
  size_t bytes = 0;
};
Timing timeOf(const Case& c, const std::string& from, const std::string& to, int reps) {
  std::vector<double> wall, cpu;
  Timing t;
  for (int i = 0; i < reps; ++i) {
    auto a = Clock::now();
    double c0 = cpuMs();
    Reply rep = ask(c, from, to);
    cpu.push_back(cpuMs() - c0);
    wall.push_back(msBetween(a, Clock::now()));
    t.bytes = rep.json.size();
  }
  t.wall = median(wall);
  t.cpu = median(cpu);
  return t;
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string size(size_t bytes) {
  return bytes >= 1000000 ? fixed(double(bytes) / 1e6, 1) + " MB" : fixed(double(bytes) / 1e3, 1) + " kB";
}

int usage() {
  std::fprintf(stderr, "usage: bench_report [-reps N] [-day YYYY-MM-DD] [-only REPORT] [-tmp DIR]\n");
  return 2;
}

int run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int reps = 5;
  std::string day = "2024-07-01";
  std::string only;  // one report's label, or all
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-reps" && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "-day" && i + 1 < argc)
      day = argv[++i];
    else if (a == "-only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "-tmp" && i + 1 < argc)
      ++i;  // taken as the other benchmarks take it; this one writes no file
    else
      return usage();
  }
  initAccentTable();
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int mine = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  fmt::print("load average at start: {} ({} processors, {} of them for this run)\n", loadAverage(),
             std::thread::hardware_concurrency(), mine);
  auto t0 = Clock::now();
  gStore = std::make_unique<DB>();
  buildStore(db(), SynthSize{}, 20240101);
  Rng r(20240102);
  addDocuments(db(), r);
  const DB& d = db();
  fmt::print("synthetic store built in {:.1f} s: {} invoices, {} returns, {} purchases, {} purchase returns,\n"
             "  {} stock takes, {} cash entries, {} stock moves, {} products, {} customers, {} suppliers\n",
             msBetween(t0, Clock::now()) / 1000, d.invoices.size(), d.returns.size(), d.purchases.size(),
             d.pReturns.size(), d.stockTakes.size(), d.cash.size(), d.moves.size(), d.products.size(),
             d.customers.size(), d.suppliers.size());

  std::vector<Case> cases = {
      {"endofday", "endofday", "", true},
      {"sales (by day)", "sales", "", true},
      {"sales (by hour)", "sales", "&group=hour", true},
      {"products", "products", "", true},
      {"customers", "customers", "", true},
      {"staff", "staff", "", true},
      {"pnl", "pnl", "", true},
      {"suppliers", "suppliers", "", true},
      {"hkd (s1a)", "hkd", "&book=s1a", true},
      {"hkd (s2c)", "hkd", "&book=s2c", true},
      {"hkd (s2d)", "hkd", "&book=s2d", false},
      {"hkd (s2e)", "hkd", "&book=s2e", false},
      {"stock", "stock", "", false},
      {"debts", "debts", "", false},
  };
  if (!only.empty())
    std::erase_if(cases, [&](const Case& c) { return c.label != only && c.name != only; });
  const std::string yearFrom = "2024-01-01", yearTo = "2024-12-31";
  // The first call of each builds the lookups it uses; the figures come
  // after.
  auto w = Clock::now();
  for (const Case& c : cases) ask(c, yearFrom, yearTo);
  fmt::print("first call of every report (builds the lookups): {:.0f} ms\n", msBetween(w, Clock::now()));

  std::vector<std::vector<std::string>> rows = {{"report", "one day: cpu (ms)", "clock", "reply", "year: cpu (ms)",
                                                 "clock", "reply", "day / year: cpu", "clock", "goal", "result"}};
  bool allMet = true;
  for (const Case& c : cases) {
    const Timing one = timeOf(c, day, day, reps);
    const Timing year = timeOf(c, yearFrom, yearTo, reps);
    const double ratio = year.cpu > 0 ? one.cpu / year.cpu : 0;
    const bool met = ratio <= 1.0 / 20;
    if (c.bounded && !met) allMet = false;
    rows.push_back({c.label, fixed(one.cpu, 2), fixed(one.wall, 2), size(one.bytes), fixed(year.cpu, 1),
                    fixed(year.wall, 1), size(year.bytes), fixed(ratio, 4),
                    fixed(year.wall > 0 ? one.wall / year.wall : 0, 4), c.bounded ? "<= 0.05" : "(not bounded)",
                    c.bounded ? (met ? "met" : "not met") : "-"});
  }
  fmt::print("\none day: {}; year: {} to {}; median of {} rounds; the goal is judged on processor time\n", day,
             yearFrom, yearTo, reps);
  printTable(rows);
  fmt::print("\nload average at end: {}\n", loadAverage());
  fmt::print("every report bounded by its period: {}\n", allMet ? "met" : "not met");
  return 0;
}

}  // namespace
}  // namespace vorda::bench

int main(int argc, char** argv) {
  vorda::platform::useHugePageHeap(argv);
  return vorda::bench::run(argc, argv);
}
