// The products import on a store of 20,000 products, through the real
// handler chain on 127.0.0.1: the time of a file of 2,000 rows and of one
// of 20,000 (each row updates a product and counts its stock), and GET
// /api/me's latency from several clients while the large one runs, against
// the same requests with no import running. Then the customers import at
// the same two sizes (rows matched by phone or added, each in a group).
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "app/pipeline.h"
#include "app/routes.h"
#include "figures.h"
#include "server/httpserver.h"
#include "setup/config.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/persist.h"
#include "synth.h"

namespace vorda::bench {
namespace {

constexpr const char* kPassword = "nhap-2024";

struct TokenReply {
  std::string token;
};
JSON_FIELDS(TokenReply, JF(token))

struct ImportReply {
  int64_t added = 0;
  int64_t updated = 0;
  NullableList<std::string> errors;
};
JSON_FIELDS(ImportReply, JF(added), JF(updated), JF(errors))

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// A products file of the first rows products of the store, in code order:
// each one renamed, repriced and counted.
std::string productsFile(const std::vector<std::string>& codes, size_t rows) {
  std::string out = "Mã hàng,Tên hàng,Giá bán,Tồn kho\r\n";
  for (size_t i = 0; i < rows && i < codes.size(); ++i)
    out += fmt::format("{},Hàng nhập {},{},{}\r\n", codes[i], i, 1000 + i % 500, 5 + i % 20);
  return out;
}

// GET /api/me from clients connections, one request after another on
// each, until stop; the milliseconds of each.
std::vector<double> meLatencies(int port, const std::string& token, int clients, const std::atomic<bool>& stop) {
  std::vector<std::vector<double>> ms(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_read_timeout(120, 0);
      const httplib::Headers auth = {{"X-Token", token}};
      while (!stop) {
        auto a = Clock::now();
        auto res = cli.Get("/api/me", auth);
        if (!res || res->status != 200) {
          std::fprintf(stderr, "GET /api/me failed\n");
          std::exit(1);
        }
        ms[size_t(c)].push_back(msBetween(a, Clock::now()));
      }
    });
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : ms) all.insert(all.end(), v.begin(), v.end());
  return all;
}

// A customers file of rows rows from the first: one in ten the phone of a
// stored customer (updated), the others new phones (added); twenty groups.
std::string customersFile(const std::vector<std::string>& phones, size_t first, size_t rows) {
  std::string out = "Tên khách hàng,SĐT,Nhóm\r\n";
  for (size_t i = first; i < first + rows; ++i) {
    const std::string phone = i % 10 == 0 ? phones[i / 10 % phones.size()] : fmt::format("08{:08d}", i);
    out += fmt::format("Khách nhập {},{},Nhóm {}\r\n", i, phone, i % 20);
  }
  return out;
}

int run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int clients = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "-clients")
      clients = std::max(1, std::atoi(argv[i + 1]));
    else if (std::string(argv[i]) != "-tmp" && std::string(argv[i]) != "-reps") {  // taken as the others take them
      std::fprintf(stderr, "usage: bench_import [-clients N] [-reps N] [-tmp DIR]\n");
      return 2;
    }
  }
  initAccentTable();
  auto t0 = Clock::now();
  std::vector<std::string> codes, phones;
  {
    auto d = std::make_unique<DB>();
    SynthSize size;
    size.invoices = 2000;
    size.moves = 8000;
    size.customers = 2000;
    size.audit = 1000;
    buildStore(*d, size, 20240101);
    ensure(*d);
    for (auto& [id, u] : d->users)
      if (u.username == "admin") setPassword(u, kPassword);
    for (const auto& [id, p] : d->products)
      if (p.type == "normal") codes.push_back(p.code);
    std::sort(codes.begin(), codes.end());
    for (const auto& [id, c] : d->customers)
      if (!c.phone.empty()) phones.push_back(c.phone);
    std::lock_guard<StoreLock> g(gLock);
    gStore = std::move(d);
  }
  fmt::print("store of {} products ({} normal), {} customers built in {:.1f} s\n", cdb().products.size(), codes.size(),
             cdb().customers.size(), msBetween(t0, Clock::now()) / 1000);
  if (phones.empty()) {
    std::fprintf(stderr, "no customer with a phone\n");
    return 1;
  }
  TEST_clearDirty();
  setMode(Mode::Server);
  Router router;
  registerAll(router);
  HttpServer server(lanChain(router));
  if (Status bound = server.bind("127.0.0.1", 0); !bound.ok()) {
    std::fprintf(stderr, "bind: %s\n", bound.text().c_str());
    return 1;
  }
  std::thread serving([&] { server.serve(); });
  const int port = server.port();
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(600, 0);
  std::string token;
  for (int i = 0; i < 200 && token.empty(); ++i) {
    json::Object body;
    body.set("username", std::string("admin")).set("password", std::string(kPassword));
    if (auto res = cli.Post("/api/login", json::encode(body), "application/json"); res && res->status == 200) {
      TokenReply t;
      json::decode(res->body, t);
      token = t.token;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (token.empty()) {
    std::fprintf(stderr, "no login\n");
    return 1;
  }
  const httplib::Headers auth = {{"X-Token", token}};

  // The import of a file, timed; the reply checked: rows records taken
  // without a refusal.
  auto importFile = [&](const std::string& name, const std::string& file, size_t rows) {
    auto a = Clock::now();
    auto res = cli.Post("/api/import/" + name, auth, file, "application/octet-stream");
    const double ms = msBetween(a, Clock::now());
    ImportReply r;
    if (res && res->status == 200) json::decode(res->body, r);
    if (!res || res->status != 200 || size_t(r.added + r.updated) != rows || !r.errors.isNull()) {
      std::fprintf(stderr, "the %s import of %zu rows failed: %s\n", name.c_str(), rows,
                   res ? res->body.substr(0, 300).c_str() : "no reply");
      std::exit(1);
    }
    return ms;
  };
  auto importProducts = [&](size_t rows) {
    return importFile("products", productsFile(codes, rows), std::min(rows, codes.size()));
  };

  // GET /api/me alone, as long as a large import runs below.
  std::atomic<bool> stop = false;
  std::thread timer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
  });
  const std::vector<double> alone = meLatencies(port, token, clients, stop);
  timer.join();

  const size_t small = 2000, large = 20000;
  const double smallMs = importProducts(small);
  stop = false;
  std::vector<double> during;
  std::latch started(1);
  double largeMs = 0;
  std::thread importer([&] {
    started.count_down();
    largeMs = importProducts(large);
    stop = true;
  });
  started.wait();
  during = meLatencies(port, token, clients, stop);
  importer.join();
  const double customersSmallMs = importFile("customers", customersFile(phones, 0, small), small);
  const double customersLargeMs = importFile("customers", customersFile(phones, small, large), large);
  server.stop();
  serving.join();

  const size_t largeRows = std::min(large, codes.size());
  // Rows per second at two sizes: the same when the cost is linear in rows
  // (the small file pays more of what an import costs whatever its size).
  auto perSecond = [](size_t rows, double ms) { return double(rows) / (ms / 1000); };
  auto linearRow = [&](const std::string& what, size_t smallRows, double smallMs, size_t largeRows, double largeMs) {
    const double a = perSecond(smallRows, smallMs), b = perSecond(largeRows, largeMs);
    return std::vector<std::string>{fmt::format("  {}: rows/s at {} rows", what, largeRows), fixed(b, 0),
                                    fmt::format("{} rows", smallRows), fixed(a, 0), fixed(b / a, 2) + "x",
                                    ">= 0.5x (linear)", b >= 0.5 * a ? "met" : "not met"};
  };
  std::vector<std::vector<std::string>> rows = {{"measure", "ours", "reference", "ref. value", "ratio", "goal", "result"}};
  rows.push_back({fmt::format("products import, {} rows onto {} products", largeRows, cdb().products.size()),
                  fixed(largeMs / 1000, 2) + " s", "", "", "", "<= 3 s", largeMs <= 3000 ? "met" : "not met"});
  rows.push_back(linearRow("products", small, smallMs, largeRows, largeMs));
  const double p99 = percentile(during, 0.99), p99Alone = percentile(alone, 0.99);
  rows.push_back({fmt::format("GET /api/me p99 during it ({} clients, {} requests, max {} ms)", clients, during.size(),
                              fixed(during.empty() ? 0 : *std::max_element(during.begin(), during.end()), 1)),
                  fixed(p99, 2) + " ms", "no import running", fixed(p99Alone, 2) + " ms",
                  fixed(p99Alone > 0 ? p99 / p99Alone : 0, 1) + "x", "<= 100 ms", p99 <= 100 ? "met" : "not met"});
  rows.push_back({fmt::format("customers import, {} rows (one in ten matched by phone), 20 groups", large),
                  fixed(customersLargeMs / 1000, 2) + " s", "", "", "", "", ""});
  rows.push_back(linearRow("customers", small, customersSmallMs, large, customersLargeMs));
  printTable(rows);
  return largeMs <= 3000 && p99 <= 100 ? 0 : 1;
}

}  // namespace
}  // namespace vorda::bench

int main(int argc, char** argv) { return vorda::bench::run(argc, argv); }
