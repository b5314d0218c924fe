// A server killed outright at any moment, while several tills sell and
// snapshots of the store keep happening, loses no sale it acknowledged: after every restart
// the sales answered before the kill are there, and at the end the store
// loads, every acknowledged sale is in it and the stock is the sum of its
// moves.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proc_util.h"
#include "store/db.h"

namespace vorda::proc {
namespace {

// How many kills: VORDA_CRASH_KILLS, else enough for a test run.
int killsWanted() {
  const char* v = std::getenv("VORDA_CRASH_KILLS");
  return v && *v ? std::max(1, std::atoi(v)) : 25;
}

struct Sold {
  std::string id, code;
  std::chrono::steady_clock::time_point at;
};

TEST_F(ProcessTest, KilledAtRandomMomentsLosesNoAcknowledgedSale) {
  // A store of a few megabytes, so that a save takes long enough for kills
  // to land inside it.
  writeShop(data_, 20000);
  // Snapshots spaced by the journal, as in a shop: db.json is written
  // whenever the journal has passed 256 KB (every few dozen sales), so kills
  // land between snapshots, in the middle of one and in the journal's
  // rewrite after it.
  env_ = {"VORDA_JOURNAL_BOUND=262144"};

  auto s = startServing();
  std::atomic<int> port{s.port};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<Sold> sold;  // acknowledged, in the order of their replies
  constexpr int kTills = 4;
  std::vector<std::thread> tills;
  for (int t = 0; t < kTills; ++t)
    tills.emplace_back([&] {
      std::string token;
      int tokenPort = 0;
      while (!stop) {
        const int p = port;
        if (token.empty() || tokenPort != p) {
          token = adminToken(p);
          tokenPort = p;
          if (token.empty()) {
            std::this_thread::sleep_for(5ms);
            continue;
          }
        }
        int status = 0;
        std::optional<Sale> sale = sellOne(p, token, &status);
        if (!sale) {
          if (status == 401) token.clear();
          std::this_thread::sleep_for(2ms);
          continue;
        }
        {
          std::lock_guard<std::mutex> g(mu);
          sold.push_back({sale->id, sale->code, std::chrono::steady_clock::now()});
        }
        // A till's pace, so that the store stays small enough for many kills.
        std::this_thread::sleep_for(10ms);
      }
    });
  struct Join {
    std::atomic<bool>& stop;
    std::vector<std::thread>& t;
    ~Join() {
      stop = true;
      for (auto& x : t) x.join();
    }
  } join{stop, tills};

  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pause(0, 400);

  const int wanted = killsWanted();
  int kills = 0, leftTmp = 0;
  size_t checked = 0;  // sold[0, checked) were asked for after a restart
  int lost = 0;
  while (kills < wanted) {
    std::this_thread::sleep_for(Ms(pause(rng)));
    s.proc->kill();
    const auto killedAt = std::chrono::steady_clock::now();
    ++kills;
    SCOPED_TRACE("kill " + std::to_string(kills));
    for (const char* tmp : {"/db.json.tmp", "/db.journal.tmp"})
      if (exists(data_ + tmp)) ++leftTmp;

    auto again = spawn(stdFlags(port));
    bool serving = false;
    try {
      serving = waitServing(*again, port);
    } catch (const std::runtime_error&) {
      if (again->err().find("đang được dùng") == std::string::npos) throw;
    }
    if (serving) {
      s.proc = std::move(again);
    } else {
      ASSERT_FALSE(again->running()) << "not serving in time\n" << again->describe();
      s = startServing();
      port = s.port;
    }

    // The sales answered since the last check: the youngest, the ones a
    // kill could take.
    std::vector<Sold> fresh;
    {
      std::lock_guard<std::mutex> g(mu);
      fresh.assign(sold.begin() + ptrdiff_t(checked), sold.end());
      checked = sold.size();
    }
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    httplib::Headers auth{{"X-Token", adminToken(port)}};
    for (const Sold& x : fresh) {
      if (x.at > killedAt) continue;  // answered by the new server
      auto res = c.Get("/api/invoices/" + x.id, auth);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200) << "sale " << x.code << " acknowledged "
                                  << std::chrono::duration<double>(killedAt - x.at).count()
                                  << " s before the kill is gone";
      if (res->status != 200) ++lost;
    }
    // A long run (VORDA_CRASH_KILLS) tells how far it got.
    if (std::getenv("VORDA_CRASH_KILLS") && kills % 25 == 0)
      std::fprintf(stderr, "kills %d, acknowledged sales %zu, lost %d\n", kills, checked, lost);
  }
  stop = true;
  for (auto& t : tills)
    if (t.joinable()) t.join();
  tills.clear();

  // Stopped, the store saved and loaded whole: every acknowledged sale,
  // each under its own code, and stock that is the sum of its moves.
  s.proc->signal(SIGTERM);
  ASSERT_TRUE(s.proc->waitExit());
  DB d;
  ASSERT_NO_THROW(json::decode(readFile(db()), d));
  for (const Sold& x : sold) {
    auto it = d.invoices.find(x.id);
    ASSERT_NE(it, d.invoices.end()) << "sale " << x.code << " lost";
    EXPECT_EQ(it->second.code, x.code);
  }
  double moved = 0;
  for (const StockMove& m : d.moves.get())
    if (m.productId == "p" && m.branchId == "CN1") moved += m.qty;
  EXPECT_EQ(d.products.at("p").stock.get().at("CN1"), moved);
  EXPECT_EQ(kOpeningStock - moved, double(d.invoices.size())) << "one unit a sale";
  // A temporary file a kill left is replaced, never taken for the store.
  EXPECT_FALSE(exists(db() + ".tmp"));
  EXPECT_FALSE(exists(data_ + "/db.journal.tmp"));
  RecordProperty("killsLeavingTmpFile", leftTmp);
  RecordProperty("kills", kills);
  RecordProperty("acknowledgedSales", int(sold.size()));
  EXPECT_GT(int(sold.size()), kills) << "too few sales were made to test anything";
}

}  // namespace
}  // namespace vorda::proc
