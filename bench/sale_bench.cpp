// Sale-path benchmark: serves the synthetic store from the real server
// binary on 127.0.0.1 and measures, with concurrent keep-alive clients, the
// latency of a sale (POST /api/invoices of a 5-line cart for a named
// customer), of the request pipeline alone (GET /api/me) and of the product
// list (GET /api/products), against Node's JSON.stringify of the same
// product-list reply, and of the dashboard and the reminders against the
// product list. The product list's bytes on the wire with gzip against
// without, and the time of its compressed reply and of its 304. In this
// process, on the same store: checkOut of a 20-line document, one sale
// through createInvoice and one save's encoding.
//
// The journal: the sales' p50 and sales per second against the same sales
// on the same data served by a second server started with
// VORDA_BENCH_NO_JOURNAL=1; db.journal's largest size seen between two
// saves; and the start (to the first login answered) on a db.json that
// lacks 10,000 journaled sales, against the same start without the journal.
//
//   bench_sale [-rounds N] [-clients N] [-reps N] [-tmp DIR] [-mixed SECONDS]
//   bench_sale -profile N [-invoices N]
//
// After the sales, a mixed load: 64 keep-alive connections for -mixed
// seconds (default 60), half of them selling and half reading (GET
// /api/me, the product list, the newest 20 invoices, the customers and a
// product's detail in turn), against GET /api/me alone over 64 connections.
// -rounds: sales and GET /api/me per client (default 200; the product list
// gets a tenth of that, at least 5). The server is build/vorda of this build,
// or the program named by VORDA_BIN.
//
// -profile N builds the store and posts N sales of each kind (paid, by a
// walk-in customer, on debt, with a serial line, with a batch line) through
// createInvoice in this process, with timings of the walks a sale makes;
// under valgrind's callgrind with --instr-atstart=no only those sales are
// instrumented. -invoices builds the store with that many invoices instead
// of 100,000: what a sale costs when walks over them cost nothing.
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/productlist.h"
#include "json/json.h"
#include "json/parallel.h"
#include "platform/files.h"
#include "sales/debt.h"
#include "sales/invoice.h"
#include "sales/spend.h"
#include "server/http.h"
#include "server/wire.h"
#include "stock/stock.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/change.h"
#include "store/journal.h"
#include "store/journal_writer.h"
#include "store/persist.h"
#include "store/snapshot_policy.h"
#include "figures.h"
#include "program.h"
#include "synth.h"

extern char** environ;

namespace vorda::bench {
namespace {

constexpr const char* kBranch = "CN1";
constexpr const char* kAdminPassword = "banhang-2024";

// Nearest rank: the smallest value with at least share p of the values at or
// below it.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = size_t(std::ceil(p * double(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// Milliseconds with three significant digits or so.
std::string msText(double v) { return fixed(v, v < 1 ? 3 : v < 10 ? 2 : v < 100 ? 1 : 0); }

// ------------------------------------------------------------ the carts

// A sale line as the POS sends it.
struct PosLine {
  std::string productId;
  std::string name;
  std::string unit;
  double rate = 1;
  double qty = 0;
  double price = 0;
  double listPrice = 0;
  double discount = 0;
  bool vat = false;
  double vatRate = 0;
  std::vector<std::string> serials;
  std::string note;
  bool gift = false;
};
JSON_FIELDS(PosLine, JF(productId), JF(name), JF(unit), JF(rate), JF(qty), JF(price), JF(listPrice), JF(discount),
            JF(vat), JF(vatRate), JF(serials), JF(note), JF(gift))

// A sale as the POS sends it: every request field, no delivery.
struct PosSale {
  std::string branchId;
  std::string customerId;
  std::vector<PosLine> lines;
  double discount = 0;
  double pointsUsed = 0;
  double payCash = 0;
  double payBank = 0;
  double payCard = 0;
  std::string dueDate;
  std::string orderId;
  const Delivery* delivery = nullptr;
  std::string note;
  std::string promoNote;
  bool force = false;
  std::string voucherCode;
  std::string repairId;
  std::string qrCode;
};
JSON_FIELDS(PosSale, JF(branchId), JF(customerId), JF(lines), JF(discount), JF(pointsUsed), JF(payCash), JF(payBank),
            JF(payCard), JF(dueDate), JF(orderId), JF(delivery), JF(note), JF(promoNote), JF(force), JF(voucherCode),
            JF(repairId), JF(qrCode))

// What the carts are drawn from.
struct Goods {
  std::vector<const Product*> plain;                            // no serials, no batches, ample stock in the branch
  std::vector<const Customer*> named;                           // every customer
  std::vector<const Customer*> limited;                         // with a credit limit and room under it
  std::vector<std::pair<const Product*, std::string>> serials;  // a serial in stock in the branch
  std::vector<const Product*> batched;                          // batch-tracked, stock in the branch
};

double branchStock(const Product& p) {
  if (p.stock.isNull()) return 0;
  auto it = p.stock.get().find(kBranch);
  return it == p.stock.get().end() ? 0 : it->second;
}

Goods pickGoods(const DB& d) {
  Goods g;
  for (const auto& [id, p] : d.products) {
    if (p.type != "normal" || !p.active) continue;
    if (!p.trackSerial && !p.trackBatch && branchStock(p) >= 300) g.plain.push_back(&p);
    if (p.trackBatch && branchStock(p) >= 50) g.batched.push_back(&p);
  }
  const auto debts = customerDebts();
  for (const auto& [id, c] : d.customers) {
    g.named.push_back(&c);
    if (c.creditLimit > 0) {
      const CustomerDebt& debt = debts.at(id);
      if (debt.company + debt.cash + 5000000 < c.creditLimit) g.limited.push_back(&c);
    }
  }
  for (const auto& [id, s] : d.serials) {
    if (s.status != "in" || s.branchId != kBranch) continue;
    auto it = d.products.find(s.productId);
    if (it != d.products.end() && it->second.active && it->second.type == "normal" && it->second.trackSerial)
      g.serials.emplace_back(&it->second, s.serial);
  }
  return g;
}

PosLine posLine(const Product& p, double qty) {
  PosLine l;
  l.productId = p.id;
  l.name = p.name;
  l.unit = p.unit;
  l.qty = qty;
  l.price = l.listPrice = p.price;
  return l;
}

// The cart's total as the server reckons it (no reductions, no delivery):
// its own line arithmetic on the lines as it decodes them.
double cartTotal(const PosSale& s) {
  InvoiceReq req;
  json::decode(json::encode(s), req);
  PreparedLines prepared = prepLines(req.lines);
  return prepared.subtotal + prepared.vatTotal;
}

// Five different plain products, one to three of each, now and then below
// the list price, some on the VAT invoice; paid in cash, rounded up to the
// next 50,000 đồng.
PosSale paidCart(Rng& r, const Goods& g) {
  PosSale s;
  s.branchId = kBranch;
  s.customerId = r.pick(g.named)->id;
  std::vector<const Product*> picked;
  while (picked.size() < 5) {
    const Product* p = r.pick(g.plain);
    if (std::find(picked.begin(), picked.end(), p) == picked.end()) picked.push_back(p);
  }
  for (const Product* p : picked) {
    PosLine l = posLine(*p, double(r.range(1, 3)));
    if (r.chance(0.2)) {
      l.discount = std::round(p->price * 0.05 / 500) * 500;
      l.price -= l.discount;
    }
    if (r.chance(0.4)) {
      l.vat = true;
      l.vatRate = p->vatRate;
    }
    s.lines.push_back(std::move(l));
  }
  s.payCash = std::ceil(cartTotal(s) / 50000) * 50000;
  return s;
}

// ------------------------------------------------------------ processes

// The server child; an interrupted benchmark takes it down with it.
std::atomic<pid_t> gServerPid{0};

void onInterrupt(int sig) {
  pid_t pid = gServerPid.load();
  if (pid > 0) ::kill(pid, SIGKILL);
  ::_exit(128 + sig);
}

class Server {
 public:
  // Starts the binary on the data folder, with extraEnv ("NAME=value") on
  // top of this process's environment; its output goes to logPath.
  Server(const std::string& bin, const std::string& dataDir, int port, const std::string& logPath,
         const std::vector<std::string>& extraEnv = {})
      : log_(logPath) {
    std::vector<std::string> args = {bin, "-server", "-nobrowser", "-data", dataDir, "-port", std::to_string(port)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VORDA_ADMIN_PASSWORD=", 21) != 0) env.emplace_back(*e);
    env.push_back(std::string("VORDA_ADMIN_PASSWORD=") + kAdminPassword);
    env.push_back("VORDA_LISTEN_ADDR=127.0.0.1");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}: {}", bin, std::strerror(rc)));
    pid_ = pid;
    gServerPid = pid;
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      gServerPid = 0;
      return false;
    }
    return true;
  }

  // SIGKILL: what it would save is not needed.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    gServerPid = 0;
  }

  // SIGTERM (the server saves and exits), then SIGKILL after the grace time.
  void stop(double graceSeconds = 60) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto until = Clock::now() + std::chrono::duration<double>(graceSeconds);
    int status = 0;
    while (Clock::now() < until) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        gServerPid = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "the server did not stop on SIGTERM; killing it\n");
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    gServerPid = 0;
  }

  // Its output so far.
  std::string log() const {
    std::FILE* f = std::fopen(log_.c_str(), "rb");
    if (!f) return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }
  // The end of its output, for error messages.
  std::string logTail() const {
    std::string s = log();
    return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
  }

 private:
  pid_t pid_ = 0;
  std::string log_;
};

int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) ::close(s);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool hasBackup(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.starts_with("db-") && n.ends_with(".json")) return true;
  }
  return false;
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::unique_ptr<httplib::Client> client(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_keep_alive(true);
  c->set_tcp_nodelay(true);
  c->set_connection_timeout(5, 0);
  c->set_read_timeout(300, 0);
  c->set_write_timeout(60, 0);
  return c;
}

struct TokenReply {
  std::string token;
};
JSON_FIELDS(TokenReply, JF(token))

// A server started on a data folder and logged in to as the administrator.
struct Serving {
  std::unique_ptr<Server> server;
  int port = 0;
  std::string token;
  double startSeconds = 0;  // from the process's start to its first login answered
};

// Starts the server and waits for its first login; throws when it did not
// serve one.
Serving serve(const std::string& bin, const std::string& dataDir, const std::string& logPath,
              const std::vector<std::string>& extraEnv = {}) {
  Serving s;
  s.port = freePort();
  auto started = Clock::now();
  s.server = std::make_unique<Server>(bin, dataDir, s.port, logPath, extraEnv);
  auto cli = client(s.port);
  bool up = waitUntil(
      [&] {
        if (!s.server->running()) return true;
        json::Object body;
        body.set("username", std::string("admin")).set("password", std::string(kAdminPassword));
        auto res = cli->Post("/api/login", json::encode(body), "application/json");
        if (!res || res->status != 200) return false;
        TokenReply t;
        json::decode(res->body, t);
        s.token = t.token;
        return true;
      },
      300);
  s.startSeconds = msBetween(started, Clock::now()) / 1000;
  if (!up || s.token.empty())
    throw std::runtime_error("the server did not serve a login:\n" + s.server->logTail());
  return s;
}

// The start-up backup, and without a journal the save after the login,
// take the global lock for a whole encoding each: waits for them before
// anything is measured. With a journal the login's change waits in it for
// a snapshot the policy spaces.
void settle(const std::string& dataDir, ino_t written, bool journaled) {
  if (!waitUntil([&] { return hasBackup(dataDir + "/backups"); }, 120))
    fmt::print("warning: no start-up backup seen\n");
  if (!journaled && !waitUntil([&] { return inodeOf(dataDir + "/db.json") != written; }, 120))
    fmt::print("warning: no save after the login seen\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// ------------------------------------------------------------ on the wire

struct WireFigures {
  size_t identityBytes = 0, gzipBytes = 0;
  double identityMs = 0, gzipFirstMs = 0, gzipKeptMs = 0, notModifiedMs = 0, wholeGzipMs = 0;
  std::string error;
};

// A process's resident size and its peak so far, in bytes (0 when
// /proc cannot tell).
struct Resident {
  size_t now = 0, peak = 0;
};
Resident residentOf(pid_t pid) {
  Resident r;
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    size_t* to = line.starts_with("VmRSS:") ? &r.now : line.starts_with("VmHWM:") ? &r.peak : nullptr;
    if (to) *to = size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  }
  return r;
}

// One whole compression of bytes at zlib's default level, in this process.
double wholeGzipMs(const std::string& bytes) {
  std::string out(compressBound(uLong(bytes.size())), '\0');
  uLongf outSize = uLongf(out.size());
  auto t0 = Clock::now();
  compress2(reinterpret_cast<Bytef*>(out.data()), &outSize, reinterpret_cast<const Bytef*>(bytes.data()),
            uLong(bytes.size()), 6);
  return msBetween(t0, Clock::now());
}

// GET /api/products as sent, identity and gzip (the client decompresses
// nothing), its 304, and one whole compression of the same bytes for
// reference.
WireFigures wireFigures(int port, const std::string& token) {
  WireFigures w;
  auto kept = client(port);
  // This client reads a 304 to the connection's end, so the 304s go each
  // on a connection of its own, which the server closes after the reply.
  auto closing = client(port);
  closing->set_keep_alive(false);
  for (auto* c : {kept.get(), closing.get()}) c->set_decompress(false);
  // The reply's body and headers when it came with the status, else nothing.
  auto timed = [&](const httplib::Headers& h, int status, std::optional<httplib::Response>& out) {
    auto t0 = Clock::now();
    auto res = (status == 304 ? closing : kept)->Get("/api/products", h);
    const double ms = msBetween(t0, Clock::now());
    if (res && res->status == status) out = *res;
    return ms;
  };
  const httplib::Headers identity = {{"X-Token", token}, {"Accept-Encoding", "identity"}};
  const httplib::Headers gzip = {{"X-Token", token}, {"Accept-Encoding", "gzip, deflate, br"}};
  std::optional<httplib::Response> plain, gz, notModified;
  w.gzipFirstMs = timed(gzip, 200, gz);
  std::vector<double> identityMs, keptMs, notModifiedMs;
  for (int i = 0; i < 5; ++i) {
    identityMs.push_back(timed(identity, 200, plain));
    keptMs.push_back(timed(gzip, 200, gz));
  }
  if (!plain || !gz || gz->get_header_value("Content-Encoding") != "gzip") {
    w.error = "GET /api/products: no identity and gzip replies";
    return w;
  }
  const httplib::Headers again = {{"X-Token", token}, {"Accept-Encoding", "gzip, deflate, br"},
                                  {"If-None-Match", gz->get_header_value("ETag")}};
  for (int i = 0; i < 5; ++i) notModifiedMs.push_back(timed(again, 304, notModified));
  if (!notModified) {
    w.error = "GET /api/products with its ETag: no 304";
    return w;
  }
  w.identityBytes = plain->body.size();
  w.gzipBytes = gz->body.size();
  w.identityMs = median(identityMs);
  w.gzipKeptMs = median(keptMs);
  w.notModifiedMs = median(notModifiedMs);
  w.wholeGzipMs = wholeGzipMs(plain->body);
  return w;
}

// The bytes a process has caused to be written to disk so far
// (/proc/PID/io's write_bytes; 0 when /proc cannot tell).
uint64_t writeBytesOf(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/io", pid));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("write_bytes:")) return std::strtoull(line.c_str() + 12, nullptr, 10);
  return 0;
}

// ------------------------------------------------------------ load

// Latencies of one endpoint under load.
struct Phase {
  std::string name;
  int clients = 0;
  std::vector<double> ms;
  // The same times by the kind of request, where a phase sends several.
  std::map<std::string, std::vector<double>> byKind;
  double wallMs = 0;
  int errors = 0;
  std::string firstError;
};

using Send = std::function<httplib::Result(httplib::Client&, int client, int round)>;
using KindOf = std::function<std::string(int client, int round)>;

// Each client first sends warmup untimed requests on its own connection,
// then all start together and send rounds timed ones, one at a time; or,
// when seconds is above 0, as many as they can until that time is up.
Phase runPhase(const std::string& name, int port, int clients, int warmup, int rounds, const Send& send,
               double seconds = 0, const KindOf& kindOf = nullptr) {
  Phase ph;
  ph.name = name;
  ph.clients = clients;
  std::vector<std::vector<double>> ms(static_cast<size_t>(clients));
  std::vector<std::map<std::string, std::vector<double>>> byKind(static_cast<size_t>(clients));
  std::vector<int> errors(size_t(clients), 0);
  std::vector<std::string> firstError(static_cast<size_t>(clients));
  std::latch ready(clients + 1), go(1);
  Clock::time_point until;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto cli = client(port);
      auto check = [&](const httplib::Result& res) {
        if (res && res->status == 200) return;
        if (errors[size_t(c)]++ == 0)
          firstError[size_t(c)] =
              res ? fmt::format("HTTP {}: {}", res->status, res->body.substr(0, 300)) : httplib::to_string(res.error());
      };
      for (int i = 0; i < warmup; ++i) check(send(*cli, c, -1 - i));
      ready.count_down();
      go.wait();
      ms[size_t(c)].reserve(seconds > 0 ? 4096 : size_t(rounds));
      for (int i = 0; seconds > 0 ? Clock::now() < until : i < rounds; ++i) {
        auto a = Clock::now();
        httplib::Result res = send(*cli, c, i);
        auto b = Clock::now();
        check(res);
        ms[size_t(c)].push_back(msBetween(a, b));
        if (kindOf) byKind[size_t(c)][kindOf(c, i)].push_back(msBetween(a, b));
      }
    });
  }
  ready.arrive_and_wait();
  auto a = Clock::now();
  until = a + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go.count_down();
  for (auto& t : threads) t.join();
  ph.wallMs = msBetween(a, Clock::now());
  for (int c = 0; c < clients; ++c) {
    ph.ms.insert(ph.ms.end(), ms[size_t(c)].begin(), ms[size_t(c)].end());
    for (auto& [kind, v] : byKind[size_t(c)]) ph.byKind[kind].insert(ph.byKind[kind].end(), v.begin(), v.end());
    ph.errors += errors[size_t(c)];
    if (ph.firstError.empty()) ph.firstError = firstError[size_t(c)];
  }
  return ph;
}

// ------------------------------------------------------------ in process

// Median milliseconds of reps calls of f.
double timeMedian(int reps, const std::function<void()>& f) {
  std::vector<double> v;
  for (int i = 0; i < reps; ++i) {
    auto a = Clock::now();
    f();
    v.push_back(msBetween(a, Clock::now()));
  }
  return median(v);
}

// A document of n different plain products, one of each, the first
// serialLines of them replaced by a product sold with a serial in stock.
// Serial lookups walk the serials in store order until they find the number:
// these lie halfway (odd places, which the profile's sales leave alone).
std::vector<Line> document(const Goods& g, size_t n, size_t serialLines) {
  std::vector<Line> lines;
  for (size_t i = 0; i < n; ++i) {
    Line l;
    if (i < serialLines && (g.serials.size() / 2 | 1) + 2 * i < g.serials.size()) {
      const auto& [p, number] = g.serials[(g.serials.size() / 2 | 1) + 2 * i];
      l.productId = p->id;
      l.name = p->name;
      l.serials.make().push_back(number);
    } else {
      const Product& p = *g.plain[(i * 7919) % g.plain.size()];
      l.productId = p.id;
      l.name = p.name;
    }
    l.unit = db().products[l.productId].unit;
    l.rate = 1;
    l.qty = 1;
    lines.push_back(std::move(l));
  }
  return lines;
}

User& adminUser() {
  for (auto& [id, u] : db().users)
    if (u.username == "admin") return u;
  throw std::runtime_error("the synthetic store has no admin");
}

// Posts one sale in this process as the handler does: the body decoded,
// createInvoice under the global lock with the user in the slot.
// The hold's end takes the sale's journal entry when a journal runs in
// this process, and tells the saver.
void postInProcess(User& admin, const std::string& body) {
  InvoiceReq req;
  json::decode(body, req);
  std::lock_guard<StoreLock> g(gLock);
  CurrentUserScope scope(&admin);
  createInvoice(admin, req);
}

// The product list compressed in this process as the server does it after
// the lock: every chunk at the first reply, then after each of a few sales
// only the chunks the sale changed and those whose window reaches into
// them; against one whole compression of the same bytes at zlib's default
// level.
struct ListGzipFigures {
  double firstMs = 0, afterSaleMs = 0, wholeMs = 0;
  size_t plainBytes = 0, gzipBytes = 0;
};

// The product list's reply to the administrator with gzip taken, and the
// time of its compression after the lock.
Response listReply(User& admin, double& compressMs) {
  Request req;
  req.method = "GET";
  req.headers = {{"Accept-Encoding", "gzip"}};
  Response res;
  Reply r;
  {
    std::lock_guard<StoreLock> g(gLock);
    CurrentUserScope scope(&admin);
    r = handleListProducts(req, res, admin);
  }
  r.shared.literal("\n");
  res.setParts(std::move(r.shared), kJSONType);
  auto t0 = Clock::now();
  finishReply(req, res);
  compressMs = msBetween(t0, Clock::now());
  return res;
}

ListGzipFigures listGzipInProcess(User& admin, const std::vector<std::string>& sales) {
  ListGzipFigures f;
  std::string plain;
  {
    std::lock_guard<StoreLock> g(gLock);
    Request req;
    Response res;
    plain = handleListProducts(req, res, admin).shared.joined() + "\n";
  }
  f.plainBytes = plain.size();
  f.gzipBytes = listReply(admin, f.firstMs).body.size();
  std::vector<double> after;
  for (const std::string& body : sales) {
    postInProcess(admin, body);
    listReply(admin, after.emplace_back());
  }
  f.afterSaleMs = median(after);
  f.wholeMs = wholeGzipMs(plain);
  return f;
}

// A data folder for the server: db.json and a configuration that makes
// the program a server.
void writeDataFolder(const std::string& dir, std::string_view doc) {
  std::filesystem::create_directories(dir);
  Status e = platform::writeFileAtomic(dir + "/db.json", doc, 0600);
  if (e.ok()) e = platform::writeFileAtomic(dir + "/cauhinh.json", "{\n \"mode\": \"server\",\n \"server\": \"\"\n}", 0644);
  if (!e.ok()) throw std::runtime_error(e.text());
}

// A second data folder holding the same data: db.json linked, so that it
// stays as it is when the first folder's server replaces its own; and, as
// a link keeps the file's identity, a journal that follows the one follows
// the other.
void linkDataFolder(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(to);
  std::filesystem::create_hard_link(from + "/db.json", to + "/db.json");
  std::filesystem::copy_file(from + "/cauhinh.json", to + "/cauhinh.json");
}

// A journal of n sales that db.json lacks, written by the journal itself:
// the store as it is now saved to dir, the journal started on it, the sales
// made in this process as the server makes them and never saved. Gives the
// journal's bytes.
uint64_t journalOfSales(const Goods& g, const std::string& dir, int n, int* sold = nullptr) {
  writeDataFolder(dir, json::encode(db(), 1 << 20));
  setDataDir(dir);
  startJournal();
  if (!journal::active()) throw std::runtime_error("no journal in this process (VORDA_BENCH_NO_JOURNAL is set)");
  User& admin = adminUser();
  Rng r(31);
  std::vector<std::string> bodies;
  for (int i = 0; i < 1000; ++i) bodies.push_back(json::encode(paidCart(r, g)));
  // The sales' entries are this Change's, waited for at once; n 0: sold
  // until the journal reaches the snapshot policy's bound.
  Change sales{Change::NoLock{}};
  int count = 0;
  for (;; ++count) {
    if (n > 0 ? count >= n : count % 100 == 0 && journal::bytesToReplay() >= snapshotPolicy().journalBound) break;
    postInProcess(admin, bodies[size_t(count) % bodies.size()]);
    if (count % 100 == 99 && n <= 0)
      if (Status s = sales.durable(); !s.ok()) throw std::runtime_error("journal: " + s.text());
  }
  if (Status s = sales.durable(); !s.ok()) throw std::runtime_error("journal: " + s.text());
  if (sold) *sold = count;
  return journal::bytesToReplay();
}

std::string describeStore(const DB& d) {
  return fmt::format(
      "{} invoices, {} stock moves, {} cash entries, {} products, {} customers, {} serials, {} batches, {} audit "
      "entries",
      d.invoices.size(), d.moves.size(), d.cash.size(), d.products.size(), d.customers.size(), d.serials.size(),
      d.batches.size(), d.audit.size());
}

void buildSynthetic(const SynthSize& size = SynthSize{}) {
  auto t0 = Clock::now();
  gStore = std::make_unique<DB>();
  buildStore(db(), size, 20240101);
  setPassword(adminUser(), kAdminPassword);
  fmt::print("synthetic store built in {:.1f} s: {}\n", msBetween(t0, Clock::now()) / 1000, describeStore(db()));
}

// ------------------------------------------------------------ profile

int profile(int n, int invoices) {
  SynthSize size;
  if (invoices > 0) {
    size.invoices = invoices;
    size.moves = std::min(size.moves, 5 * invoices);  // at most five stock lines a sale
  }
  buildSynthetic(size);
  const Goods g = pickGoods(db());
  fmt::print(
      "goods: {} plain products, {} customers with room under a credit limit, {} serials in stock, {} "
      "batch-tracked products\n",
      g.plain.size(), g.limited.size(), g.serials.size(), g.batched.size());
  if (g.limited.empty() || g.serials.size() < 4 * size_t(n) || g.batched.empty()) {
    std::fprintf(stderr, "the synthetic store lacks goods for the sale kinds\n");
    return 1;
  }
  User& admin = adminUser();
  Rng r(7);
  // The bodies, drawn before anything is timed.
  std::vector<std::string> paid, walkIn, debt, serial, batch;
  for (int i = 0; i < n; ++i) {
    paid.push_back(json::encode(paidCart(r, g)));
    PosSale s = paidCart(r, g);
    s.customerId.clear();
    walkIn.push_back(json::encode(s));
    s = paidCart(r, g);
    s.customerId = r.pick(g.limited)->id;
    s.payCash = std::round(cartTotal(s) / 2);
    debt.push_back(json::encode(s));
    s = paidCart(r, g);
    // Spread over the store order, so that the lookups walk half the
    // serials on average; even places only (see document()).
    const auto& [sp, number] = g.serials[size_t(i) * g.serials.size() / size_t(n) & ~size_t(1)];
    s.lines.back() = posLine(*sp, 1);
    s.lines.back().serials = {number};
    s.payCash = std::ceil(cartTotal(s) / 50000) * 50000;
    serial.push_back(json::encode(s));
    s = paidCart(r, g);
    s.lines.back() = posLine(*r.pick(g.batched), 1);
    s.payCash = std::ceil(cartTotal(s) / 50000) * 50000;
    batch.push_back(json::encode(s));
  }

  std::vector<std::vector<std::string>> rows = {{"in process, under the global lock", "median ms", "min ms"}};
  auto row = [&](const std::string& what, const std::vector<double>& v) {
    rows.push_back({what, msText(median(v)), msText(*std::min_element(v.begin(), v.end()))});
  };
  auto timeEach = [&](const std::vector<std::string>& bodies) {
    std::vector<double> v;
    for (const std::string& b : bodies) {
      auto a = Clock::now();
      postInProcess(admin, b);
      v.push_back(msBetween(a, Clock::now()));
    }
    return v;
  };
  CALLGRIND_START_INSTRUMENTATION;
  auto vPaid = timeEach(paid);
  auto vWalkIn = timeEach(walkIn);
  auto vDebt = timeEach(debt);
  auto vSerial = timeEach(serial);
  auto vBatch = timeEach(batch);
  CALLGRIND_STOP_INSTRUMENTATION;
  row("createInvoice: 5 lines, paid in cash", vPaid);
  row("createInvoice: 5 lines, paid in cash, walk-in customer", vWalkIn);
  row("createInvoice: 5 lines, half on debt (credit limit)", vDebt);
  row("createInvoice: 5 lines, one with a serial", vSerial);
  row("createInvoice: 5 lines, one batch-tracked", vBatch);

  // The walks one at a time, on the same store.
  std::lock_guard<StoreLock> lock(gLock);
  const DB& d = db();
  const Customer& c = *g.limited.front();
  std::vector<double> v;
  auto reps = [&](int k, const std::function<void()>& f) {
    v.clear();
    for (int i = 0; i < k; ++i) {
      auto a = Clock::now();
      f();
      v.push_back(msBetween(a, Clock::now()));
    }
    return v;
  };
  volatile double sink = 0;
  row("customerSpend (every invoice and return)", reps(20, [&] { sink = sink + customerSpend(c.id); }));
  row("customerDebt (every invoice)", reps(20, [&] {
        CustomerDebt x = customerDebt(c);
        sink = sink + x.company + x.cash;
      }));
  row("every invoice's code compared once", reps(20, [&] {
        size_t hits = 0;
        for (const auto& [id, inv] : d.invoices) hits += inv.code == "HD999999";
        sink = sink + double(hits);
      }));
  row("findSerial of a number not in stock (every serial)",
      reps(20, [&] { sink = sink + (findSerial(g.serials.front().first->id, "000") != nullptr); }));
  std::vector<Line> five = document(g, 5, 0), twenty = document(g, 20, 0), twentySerial = document(g, 20, 2);
  row("checkOut: 5 plain lines", reps(200, [&] { checkOut(five, kBranch); }));
  row("checkOut: 20 plain lines", reps(200, [&] { checkOut(twenty, kBranch); }));
  row("checkOut: 20 lines, 2 with a serial", reps(50, [&] { checkOut(twentySerial, kBranch); }));
  size_t bytes = 0;
  row("product list rows (GET /api/products, no branch)", reps(5, [&] { bytes += productRows("", true).size(); }));
  auto rowsNow = productRows("", true);
  row("product list encoding", reps(5, [&] { bytes += json::encode(rowsNow, 1 << 20).size(); }));
  row("product list encoding on several threads", reps(5, [&] { bytes += json::encodeParallel(rowsNow).size(); }));
  fmt::print("\n{} sales of each kind on {}\n", n, describeStore(d));
  printTable(rows);
  return 0;
}

// ------------------------------------------------------------ benchmark

struct NodeFigures {
  std::vector<double> stringifyMs;
  int64_t inputBytes = 0;
  int64_t outputBytes = 0;
  std::string node;
};
JSON_FIELDS(NodeFigures, JF(stringifyMs), JF(inputBytes), JF(outputBytes), JF(node))

int usage() {
  std::fprintf(stderr,
               "usage: bench_sale [-rounds N] [-clients N] [-reps N] [-tmp DIR] [-mixed SECONDS] | -profile N "
               "[-invoices N]\n");
  return 2;
}

int run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 200, clients = 8, reps = 9, profileSales = 0, invoices = 0;
  double mixedSeconds = 60;
  constexpr int kMixedConnections = 64;
  // Sales at one till selling every 2 s.
  constexpr int kPacedSales = 30;
  std::string tmpBase;
  if (const char* t = std::getenv("TMPDIR"); t && *t) tmpBase = t;
  if (tmpBase.empty()) tmpBase = "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "-rounds")
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "-clients")
      clients = std::max(1, std::atoi(argv[++i]));
    else if (a == "-reps")
      reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "-tmp")
      tmpBase = argv[++i];
    else if (a == "-profile")
      profileSales = std::max(1, std::atoi(argv[++i]));
    else if (a == "-invoices")
      invoices = std::max(1, std::atoi(argv[++i]));
    else if (a == "-mixed")
      mixedSeconds = std::max(1.0, std::atof(argv[++i]));
    else
      return usage();
  }
  if (profileSales > 0) return profile(profileSales, invoices);
  std::string bin = VORDA_BENCH_SERVER;
  if (const char* b = std::getenv("VORDA_BIN"); b && *b) bin = b;
  if (::access(bin.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "no server program at %s (build it, or set VORDA_BIN)\n", bin.c_str());
    return 1;
  }

  // ------------------------------------------------------------ the store
  buildSynthetic();
  const Goods goods = pickGoods(db());
  if (goods.plain.size() < 100 || goods.serials.size() < 2) {
    std::fprintf(stderr, "the synthetic store has too few goods to sell\n");
    return 1;
  }
  char tmpl[4096];
  std::snprintf(tmpl, sizeof tmpl, "%s/vorda-salebench-XXXXXX", tmpBase.c_str());
  if (!::mkdtemp(tmpl)) {
    std::fprintf(stderr, "cannot make a temporary folder in %s: %s\n", tmpBase.c_str(), std::strerror(errno));
    return 1;
  }
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{tmpl};
  const std::string dataDir = cleanup.dir + "/data";
  std::filesystem::create_directories(dataDir);
  const std::string dbPath = dataDir + "/db.json";
  size_t docBytes = 0;
  {
    const std::string doc = json::encode(db(), 1 << 20);
    docBytes = doc.size();
    writeDataFolder(dataDir, doc);
  }
  fmt::print("data folder: {} (db.json {:.1f} MB)\n", dataDir, double(docBytes) / 1e6);
  // The same sales on the same data without a journal, for reference.
  const std::string offDir = cleanup.dir + "/data-nojournal";
  linkDataFolder(dataDir, offDir);

  // The bodies of every client's sales, drawn before anything is timed.
  std::vector<std::vector<std::string>> sales(static_cast<size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    Rng r(1000 + uint64_t(c));
    for (int i = 0; i < rounds + 2; ++i) sales[size_t(c)].push_back(json::encode(paidCart(r, goods)));
  }

  // The mixed load's sellers cycle through carts of their own.
  constexpr int kMixedCarts = 300;
  std::vector<std::vector<std::string>> mixedSales(kMixedConnections / 2);
  for (size_t c = 0; c < mixedSales.size(); ++c) {
    Rng r(5000 + c);
    for (int i = 0; i < kMixedCarts; ++i) mixedSales[c].push_back(json::encode(paidCart(r, goods)));
  }
  const std::string detailPath = "/api/products/" + goods.plain[goods.plain.size() / 2]->id + "/detail";

  // ------------------------------------------------------------ in process
  // On the store the server is about to load, before it runs.
  double checkOut20 = 0, checkOut20Serial = 0, saleInProcess = 0, saveEncode = 0;
  ListGzipFigures listGzip;
  {
    std::vector<Line> twenty = document(goods, 20, 0), twentySerial = document(goods, 20, 2);
    std::lock_guard<StoreLock> g(gLock);
    checkOut20 = timeMedian(200, [&] { checkOut(twenty, kBranch); });
    checkOut20Serial = timeMedian(50, [&] { checkOut(twentySerial, kBranch); });
    saveEncode = timeMedian(std::min(reps, 3), [&] {
      Result<SaveJob> job = encodeForSave();
      if (!job.ok()) throw std::runtime_error("the store cannot be encoded");
    });
  }
  {
    User& admin = adminUser();
    Rng r(99);
    std::vector<std::string> bodies;
    for (int i = 0; i < 50; ++i) bodies.push_back(json::encode(paidCart(r, goods)));
    size_t k = 0;
    saleInProcess = timeMedian(int(bodies.size()), [&] { postInProcess(admin, bodies[k++]); });
    std::vector<std::string> more;
    for (int i = 0; i < 15; ++i) more.push_back(json::encode(paidCart(r, goods)));
    listGzip = listGzipInProcess(admin, more);
  }
  // The start with a journal of sales, against the same start without it.
  // The journal at its bound: as many sales as the snapshot policy lets
  // the journal hold before db.json is written.
  int replaySales = 0;
  const std::string replayDir = cleanup.dir + "/data-replay", replayOffDir = cleanup.dir + "/data-replay-nojournal";
  const uint64_t replayBytes = journalOfSales(goods, replayDir, 0, &replaySales);
  linkDataFolder(replayDir, replayOffDir);
  fmt::print("in process: a journal of {} sales, {:.1f} MB, that db.json in {} lacks\n", replaySales,
             double(replayBytes) / 1e6, replayDir);
  fmt::print(
      "in process: checkOut of 20 lines {} ms (2 of them with serials: {} ms), a sale {} ms, a save's "
      "encoding {} ms\n",
      msText(checkOut20), msText(checkOut20Serial), msText(saleInProcess), msText(saveEncode));
  fmt::print("in process: the product list compressed {:.2f} MB of {:.2f} MB, every chunk in {} ms, after a sale in {} ms\n",
             double(listGzip.gzipBytes) / 1e6, double(listGzip.plainBytes) / 1e6, msText(listGzip.firstMs),
             msText(listGzip.afterSaleMs));
  gStore.reset();

  // ------------------------------------------------------------ the server
  ::signal(SIGINT, onInterrupt);
  ::signal(SIGTERM, onInterrupt);
  ::signal(SIGHUP, onInterrupt);
  const ino_t written = inodeOf(dbPath);
  Serving on = serve(bin, dataDir, cleanup.dir + "/server.log");
  Server& server = *on.server;
  const int port = on.port;
  const std::string token = on.token;
  fmt::print("server on 127.0.0.1:{} serving after {:.1f} s\n", port, on.startSeconds);
  settle(dataDir, written, true);
  // What the server holds with the store loaded, its first saves done.
  const Resident loaded = residentOf(server.pid());

  const httplib::Headers auth = {{"X-Token", token}};
  std::vector<Phase> phases;
  phases.push_back(runPhase("GET /api/me", port, clients, 5, rounds,
                            [&](httplib::Client& c, int, int) { return c.Get("/api/me", auth); }));
  const int listRounds = std::max(5, rounds / 10);
  phases.push_back(runPhase("GET /api/products", port, clients, 1, listRounds,
                            [&](httplib::Client& c, int, int) { return c.Get("/api/products", auth); }));
  phases.push_back(runPhase("GET /api/products", port, 1, 1, listRounds,
                            [&](httplib::Client& c, int, int) { return c.Get("/api/products", auth); }));
  // The dashboard and the reminders walk every invoice: measured one at a
  // time, like the product list they are held against.
  phases.push_back(runPhase("GET /api/dashboard", port, 1, 1, listRounds,
                            [&](httplib::Client& c, int, int) { return c.Get("/api/dashboard", auth); }));
  phases.push_back(runPhase("GET /api/reminders", port, 1, 1, listRounds,
                            [&](httplib::Client& c, int, int) { return c.Get("/api/reminders", auth); }));
  phases.push_back(runPhase("GET /api/invoices?limit=20", port, clients, 5, rounds, [&](httplib::Client& c, int, int) {
    return c.Get("/api/invoices?limit=20", auth);
  }));
  // Sales last: each one makes the saver encode the store under the lock.
  // The saves written meanwhile are counted by db.json being replaced.
  // The journal's size is watched too: each save leaves it with only what
  // came after.
  std::atomic<bool> selling{true};
  int savesWhileSelling = 0;
  std::atomic<uint64_t> journalLargest{0};
  std::thread watcher([&] {
    ino_t last = inodeOf(dbPath);
    const std::string journalPath = dataDir + "/db.journal";
    while (selling) {
      if (ino_t now = inodeOf(dbPath); now != 0 && now != last) {
        last = now;
        ++savesWhileSelling;
      }
      struct stat st {};
      if (::stat(journalPath.c_str(), &st) == 0 && uint64_t(st.st_size) > journalLargest)
        journalLargest = uint64_t(st.st_size);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Every client's own sales, the same on the server without a journal.
  auto sell = [&](const httplib::Headers& h) {
    return [&, h](httplib::Client& c, int k, int i) {
      const std::string& body = sales[size_t(k)][size_t(i < 0 ? rounds - 1 - i : i)];
      return c.Post("/api/invoices", h, body, "application/json");
    };
  };
  // One till selling every 2 s: each sale's latency, and what the server
  // wrote to disk meanwhile.
  const uint64_t pacedBefore = writeBytesOf(server.pid());
  const int pacedSaves = savesWhileSelling;
  Phase paced;
  paced.name = "POST /api/invoices, one till every 2 s";
  paced.clients = 1;
  {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPacedSales; ++i) {
      std::this_thread::sleep_until(start + std::chrono::seconds(2 * i));
      const auto t0 = std::chrono::steady_clock::now();
      auto res = c.Post("/api/invoices", auth, sales[0][size_t(i) % sales[0].size()], "application/json");
      paced.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!res || res->status != 200) {
        if (!paced.errors++) paced.firstError = res ? res->body : "no reply";
      }
    }
    paced.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const uint64_t pacedWritten = writeBytesOf(server.pid()) - pacedBefore;
  const int pacedRewrites = savesWhileSelling - pacedSaves;
  const double pacedMinutes = paced.wallMs / 60000;
  phases.push_back(paced);
  const uint64_t flatBefore = writeBytesOf(server.pid());
  const int flatSaves = savesWhileSelling;
  phases.push_back(runPhase("POST /api/invoices", port, clients, 2, rounds, sell(auth)));
  const uint64_t flatWritten = writeBytesOf(server.pid()) - flatBefore;
  const int flatRewrites = savesWhileSelling - flatSaves;
  const uint64_t journalLargestSales = journalLargest;
  // The mixed load, saves running all along; GET /api/me alone over as many
  // connections first.
  phases.push_back(runPhase("GET /api/me", port, kMixedConnections, 5, rounds,
                            [&](httplib::Client& c, int, int) { return c.Get("/api/me", auth); }));
  // What the engine serves without the request wrapper: an embedded page.
  phases.push_back(runPhase("GET /login.html", port, kMixedConnections, 5, rounds,
                            [&](httplib::Client& c, int, int) { return c.Get("/login.html"); }));
  const char* reads[] = {"/api/me", "/api/products", "/api/invoices?limit=20", "/api/customers", detailPath.c_str()};
  auto mixedRead = [&](int k, int i) { return reads[(size_t(i < 0 ? -i : i) + size_t(k)) % std::size(reads)]; };
  phases.push_back(runPhase(
      "mixed: sales and reads", port, kMixedConnections, 2, 0,
      [&](httplib::Client& c, int k, int i) {
        size_t n = size_t(i < 0 ? -i : i);
        if (k < kMixedConnections / 2) {
          const auto& carts = mixedSales[size_t(k)];
          return c.Post("/api/invoices", auth, carts[n % carts.size()], "application/json");
        }
        return c.Get(mixedRead(k, i), auth);
      },
      mixedSeconds,
      [&](int k, int i) {
        return k < kMixedConnections / 2 ? std::string("POST /api/invoices")
                                         : i >= 0 && mixedRead(k, i) == detailPath ? std::string("GET a product's detail")
                                                                                   : "GET " + std::string(mixedRead(k, i));
      }));
  selling = false;
  watcher.join();
  // Failed requests fail the benchmark, but the tables still show what the
  // others measured.
  bool failures = false;
  auto noteFailures = [&](const std::vector<Phase>& done) {
    for (const Phase& ph : done)
      if (ph.errors) {
        std::fprintf(stderr, "%s: %d failed requests, the first: %s\n", ph.name.c_str(), ph.errors,
                     ph.firstError.c_str());
        failures = true;
      }
  };
  noteFailures(phases);

  // One product-list reply for Node.
  const std::string listPath = cleanup.dir + "/products.json";
  size_t listBytes = 0;
  {
    auto res = client(port)->Get("/api/products", auth);
    if (!res || res->status != 200) {
      std::fprintf(stderr, "GET /api/products failed\n");
      return 1;
    }
    listBytes = res->body.size();
    if (Status e = platform::writeFileAtomic(listPath, res->body, 0644); !e.ok()) {
      std::fprintf(stderr, "%s\n", e.text().c_str());
      return 1;
    }
  }
  // The product list on the wire: as it is and compressed. The first
  // compressed reply after the sales above compresses again only the chunks
  // the sales changed; the next one is all kept.
  WireFigures wire = wireFigures(port, token);
  if (!wire.error.empty()) {
    std::fprintf(stderr, "%s\n", wire.error.c_str());
    return 1;
  }
  const Resident afterLoad = residentOf(server.pid());
  server.stop();

  // The server without a journal on the same data, the same sales after
  // GET /api/me from as many clients.
  std::vector<Phase> offPhases;
  {
    const ino_t offWritten = inodeOf(offDir + "/db.json");
    Serving off = serve(bin, offDir, cleanup.dir + "/server-nojournal.log", {"VORDA_BENCH_NO_JOURNAL=1"});
    settle(offDir, offWritten, false);
    const httplib::Headers offAuth = {{"X-Token", off.token}};
    offPhases.push_back(runPhase("GET /api/me, journal off", off.port, clients, 5, rounds,
                                 [&](httplib::Client& c, int, int) { return c.Get("/api/me", offAuth); }));
    offPhases.push_back(runPhase("POST /api/invoices, journal off", off.port, clients, 2, rounds, sell(offAuth)));
    off.server->stop();
  }
  noteFailures(offPhases);
  // From the process's start to its first login answered, on a db.json
  // that lacks the journal's sales, with the journal and without.
  Serving replayOn = serve(bin, replayDir, cleanup.dir + "/server-replay.log");
  const bool replayedAll = replayOn.server->log().find(fmt::format("đã áp dụng {} mục", replaySales)) != std::string::npos;
  replayOn.server->kill();
  Serving replayOff = serve(bin, replayOffDir, cleanup.dir + "/server-replay-nojournal.log", {"VORDA_BENCH_NO_JOURNAL=1"});
  replayOff.server->kill();
  if (!replayedAll) {
    std::fprintf(stderr, "the server did not replay the journal's %d entries:\n%s\n", replaySales,
                 replayOn.server->logTail().c_str());
    failures = true;
  }

  std::string nodeErr;
  const std::optional<NodeFigures> node =
      runJSON<NodeFigures>({"node", "--expose-gc", VORDA_BENCH_NODE_SCRIPT, listPath, std::to_string(reps)}, nodeErr);
  if (!node) fmt::print("node: {}\n", nodeErr);

  // ------------------------------------------------------------ tables
  fmt::print("\n{} rounds per client; the product list {} per client; {} saves written during the sales\n", rounds,
             listRounds, savesWhileSelling);
  const auto perSecond = [](const Phase& ph) { return double(ph.ms.size()) / (ph.wallMs / 1000); };
  std::vector<std::vector<std::string>> lat = {
      {"request", "clients", "requests", "p50 ms", "p99 ms", "max ms", "requests/s"}};
  for (const std::vector<Phase>* done : {&phases, &offPhases})
    for (const Phase& ph : *done)
      lat.push_back({ph.name, std::to_string(ph.clients), std::to_string(ph.ms.size()),
                     msText(percentile(ph.ms, 0.5)), msText(percentile(ph.ms, 0.99)),
                     msText(*std::max_element(ph.ms.begin(), ph.ms.end())), fixed(perSecond(ph), 0)});
  printTable(lat);
  // What the mixed load's requests cost, kind by kind.
  std::vector<std::vector<std::string>> kinds = {{"mixed load: request", "requests", "p50 ms", "p99 ms", "max ms"}};
  for (const auto& [kind, v] : phases.back().byKind)
    kinds.push_back({kind, std::to_string(v.size()), msText(percentile(v, 0.5)), msText(percentile(v, 0.99)),
                     msText(*std::max_element(v.begin(), v.end()))});
  fmt::print("\n");
  printTable(kinds);

  const Phase &me = phases[0], &list = phases[1], &list1 = phases[2], &dash = phases[3], &remind = phases[4],
              &invoices20 = phases[5], &pacedSale = phases[6], &sale = phases[7], &me64 = phases[8],
              &page64 = phases[9], &mixed = phases[10];
  const double saleP99 = percentile(sale.ms, 0.99), meP99 = percentile(me.ms, 0.99);
  std::vector<std::vector<std::string>> goals = {
      {"measure", "ours", "reference", "ref. value", "ratio", "goal", "result"}};
  auto ratioRow = [&](const std::string& what, double ours, const std::string& ref, std::optional<double> refValue,
                      double goal) {
    std::vector<std::string> r = {
        what, msText(ours) + " ms", ref, "n/a", "n/a", fmt::format("<= {:.0f}x", goal), "not measured"};
    if (refValue && *refValue > 0) {
      double ratio = ours / *refValue;
      r[3] = msText(*refValue) + " ms";
      r[4] = fixed(ratio, 2) + "x";
      r[6] = ratio <= goal ? "met" : "not met";
    }
    goals.push_back(r);
  };
  ratioRow(fmt::format("sale p99, journal on ({} clients, saves running)", clients), saleP99, "GET /api/me p99",
           meP99, 2);
  ratioRow(fmt::format("sale p99, one till every 2 s ({} sales)", kPacedSales), percentile(pacedSale.ms, 0.99),
           "GET /api/me p99", meP99, 2);
  const double pacedPerSale = double(pacedWritten) / kPacedSales;
  goals.push_back({"written to disk per sale, one till every 2 s", fmt::format("{:.1f} KB", pacedPerSale / 1e3),
                   "", "", "", "<= 50 KB", pacedPerSale <= 50e3 ? "met" : "not met"});
  goals.push_back({fmt::format("written to disk per sale, {} tills flat out", clients),
                   fmt::format("{:.1f} KB", double(flatWritten) / double(sale.ms.size()) / 1e3), "", "", "", "",
                   ""});
  goals.push_back({"db.json rewrites per minute, one till every 2 s", fixed(pacedRewrites / pacedMinutes, 1), "", "",
                   "", "", ""});
  goals.push_back({fmt::format("db.json rewrites per minute, {} tills flat out", clients),
                   fixed(flatRewrites / (sale.wallMs / 60000), 1), "", "", "", "", ""});
  // The journal against the same sales on the same data without it.
  const Phase& offSale = offPhases[1];
  const double saleP50 = percentile(sale.ms, 0.5), offSaleP50 = percentile(offSale.ms, 0.5);
  goals.push_back({fmt::format("sale p50, journal on ({} clients)", clients), msText(saleP50) + " ms",
                   "journal off, same sales", msText(offSaleP50) + " ms", fixed(saleP50 / offSaleP50, 2) + "x", "",
                   ""});
  const double salesShare = perSecond(sale) / perSecond(offSale);
  goals.push_back({fmt::format("sales/s, journal on ({} clients)", clients), fixed(perSecond(sale), 0) + "/s",
                   "journal off, same sales", fixed(perSecond(offSale), 0) + "/s", fixed(salesShare, 2) + "x",
                   ">= 0.80x", salesShare >= 0.8 ? "met" : "not met"});
  auto kb = [](uint64_t b) { return fmt::format("{:.1f} KB", double(b) / 1e3); };
  goals.push_back({fmt::format("db.journal, largest seen between saves ({} clients selling)", clients),
                   kb(journalLargestSales), "", "", "", "", ""});
  goals.push_back({fmt::format("db.journal, largest seen between saves (then {} connections)", kMixedConnections),
                   kb(journalLargest), "", "", "", "", ""});
  const uint64_t entryBytes = replayBytes / uint64_t(replaySales);
  goals.push_back({fmt::format("db.journal per 5-line sale ({} sales in process)", replaySales),
                   fmt::format("{} B", entryBytes), "", "", "", "<= 3072 B", entryBytes <= 3072 ? "met" : "not met"});
  goals.push_back({fmt::format("start to first login, journal at its bound ({} sales, {:.0f} MB)", replaySales,
                               double(replayBytes) / 1e6),
                   fixed(replayOn.startSeconds, 2) + " s", "same start, journal off",
                   fixed(replayOff.startSeconds, 2) + " s", fixed(replayOn.startSeconds / replayOff.startSeconds, 2) + "x",
                   "<= +2 s", replayOn.startSeconds - replayOff.startSeconds <= 2 ? "met" : "not met"});
  std::optional<double> nodeMs;
  if (node && !node->stringifyMs.empty()) nodeMs = median(node->stringifyMs);
  ratioRow(fmt::format("product list median ({} clients)", clients), percentile(list.ms, 0.5), "Node JSON.stringify",
           nodeMs, 2);
  ratioRow("product list median (1 client)", percentile(list1.ms, 0.5), "Node JSON.stringify", nodeMs, 2);
  const double list1Median = percentile(list1.ms, 0.5);
  ratioRow("dashboard median (1 client)", percentile(dash.ms, 0.5), "GET /api/products", list1Median, 3);
  ratioRow("reminders median (1 client)", percentile(remind.ms, 0.5), "GET /api/products", list1Median, 3);
  ratioRow(fmt::format("GET /api/invoices?limit=20 median ({} clients)", clients), percentile(invoices20.ms, 0.5),
           "GET /api/me median", percentile(me.ms, 0.5), 3);
  ratioRow(fmt::format("mixed p99 ({} connections, {:.0f} s, {} errors)", kMixedConnections, mixedSeconds,
                       mixed.errors),
           percentile(mixed.ms, 0.99), fmt::format("GET /api/me p99 ({})", kMixedConnections),
           percentile(me64.ms, 0.99), 3);
  // The request wrapper's cost: GET /api/me against an embedded page, both
  // over as many connections, in requests per second (higher is better).
  const double wrapperShare = perSecond(me64) / perSecond(page64);
  goals.push_back({fmt::format("GET /api/me requests/s ({} connections)", kMixedConnections),
                   fixed(perSecond(me64), 0) + "/s", "GET /login.html", fixed(perSecond(page64), 0) + "/s",
                   fixed(wrapperShare, 2) + "x", ">= 0.50x", wrapperShare >= 0.5 ? "met" : "not met"});
  goals.push_back({fmt::format("mixed requests/s ({} connections)", kMixedConnections),
                   fixed(perSecond(mixed), 0) + "/s", "", "", "", "", ""});
  ratioRow(fmt::format("longest sale ({} clients, saves running)", clients),
           *std::max_element(sale.ms.begin(), sale.ms.end()), "bound on a save's wait", 100, 1);
  goals.push_back({"checkOut, 20 lines (in process)", msText(checkOut20) + " ms", "", "", "", "", ""});
  goals.push_back({"checkOut, 20 lines, 2 serials (in process)", msText(checkOut20Serial) + " ms", "", "", "", "", ""});
  goals.push_back({"a sale, createInvoice (in process)", msText(saleInProcess) + " ms", "", "", "", "", ""});
  goals.push_back({"a save's encoding under the lock (in process)", msText(saveEncode) + " ms", "", "", "", "", ""});
  const double wireRatio = double(wire.gzipBytes) / double(wire.identityBytes);
  goals.push_back({"product list on the wire, gzip", fmt::format("{:.2f} MB", double(wire.gzipBytes) / 1e6),
                   "identity", fmt::format("{:.2f} MB", double(wire.identityBytes) / 1e6), fixed(wireRatio, 3) + "x",
                   "<= 0.15x", wireRatio <= 0.15 ? "met" : "not met"});
  goals.push_back({"product list, gzip, first after the sales (1 client)", msText(wire.gzipFirstMs) + " ms",
                   "identity", msText(wire.identityMs) + " ms", fixed(wire.gzipFirstMs / wire.identityMs, 2) + "x", "",
                   ""});
  goals.push_back({"product list, gzip, kept (1 client, median of 5)", msText(wire.gzipKeptMs) + " ms", "identity",
                   msText(wire.identityMs) + " ms", fixed(wire.gzipKeptMs / wire.identityMs, 2) + "x", "", ""});
  goals.push_back({"product list, 304 to its ETag (1 client, new connection, median of 5)", msText(wire.notModifiedMs) + " ms",
                   "identity", msText(wire.identityMs) + " ms", fixed(wire.notModifiedMs / wire.identityMs, 2) + "x",
                   "", ""});
  goals.push_back({"whole product list gzip at once (zlib level 6, in process)", msText(wire.wholeGzipMs) + " ms",
                   "", "", "", "", ""});
  goals.push_back({"product list gzip, every chunk (in process)", msText(listGzip.firstMs) + " ms",
                   "whole list at level 6", msText(listGzip.wholeMs) + " ms",
                   fixed(listGzip.firstMs / listGzip.wholeMs, 2) + "x", "", ""});
  goals.push_back({"product list gzip after one sale (in process, median of 15)", msText(listGzip.afterSaleMs) + " ms",
                   "whole list at level 6", msText(listGzip.wholeMs) + " ms",
                   fixed(listGzip.afterSaleMs / listGzip.wholeMs, 3) + "x", "", ""});
  auto mb = [](size_t b) { return fmt::format("{:.0f} MB", double(b) / 1e6); };
  goals.push_back({"server resident, store loaded", mb(loaded.now), "db.json", mb(docBytes),
                   fixed(double(loaded.now) / double(docBytes), 2) + "x", "", ""});
  goals.push_back({"server resident after the load (peak)", mb(afterLoad.now) + " (" + mb(afterLoad.peak) + ")",
                   "db.json", mb(docBytes), fixed(double(afterLoad.peak) / double(docBytes), 2) + "x", "", ""});
  fmt::print("\nproduct list reply {:.1f} MB", double(listBytes) / 1e6);
  if (node)
    fmt::print("; node {} stringify: median of {} after one untimed round, its output {:.1f} MB", node->node,
               node->stringifyMs.size(), double(node->outputBytes) / 1e6);
  fmt::print("\n");
  printTable(goals);
  return failures ? 1 : 0;
}

}  // namespace
}  // namespace vorda::bench

int main(int argc, char** argv) {
  try {
    return vorda::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sale: %s\n", e.what());
    return 1;
  }
}
