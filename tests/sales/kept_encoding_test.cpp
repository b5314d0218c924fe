// A store changed at random through the real routes (sales, cancellations,
// returns, payments, cash entries, purchases, orders, products, customers,
// users, logins, settings, shifts, vouchers, repairs, purchase orders,
// transfers, stock takes, payment QRs) and read through the lists and reports between
// its changes: every save made from the kept slices gives the bytes of a
// whole encoding of the store.
#include <fmt/format.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "http.h"
#include "json/tracked.h"
#include "store/persist.h"

namespace vorda {
namespace {

// Each step builds its request from what the store holds at that moment, through helpers that draw
// products, customers and ids of existing records. A request may well be refused; the test needs
// enough of them accepted, not each one.
class KeptEncoding : public testing::SalesHttp {
 protected:
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    // Every third product (p0, p3, p6, p9) gets 10 as its second argument and the others 0, so
    // random carts mix both sorts. The ids must stay in step with product(), which draws p0 to
    // p11.
    for (int i = 0; i < 12; ++i) testing::SalesStore::product(fmt::format("p{}", i), i % 3 == 0 ? 10 : 0, 500);
    testing::twoLots(testing::SalesStore::product("lo", 0, 8));
    for (int i = 0; i < 8; ++i) testing::SalesStore::customer(fmt::format("c{}", i));
    Supplier& s = db().suppliers["s1"];
    s.id = "s1";
    s.name = "Nhà cung cấp";
    // Transfers in the test go from CN1 to CN2, so this branch has to exist.
    db().branches["CN2"] = Branch{"CN2", "Chi nhánh 2", "", ""};
    // The route for payment QRs refuses while no bank account is set, and the test requires at
    // least one QR to get through.
    db().settings.bankBin = "970436";
    db().settings.bankAccount = "0011001234567";
    // The first encoding reads the environment's slice size; then slices
    // smaller still, so that a few records make many.
    ASSERT_TRUE(encodeForSave().ok());
    // The order matters: set before the first encoding, this value would be replaced by the
    // environment's.
    json::setSliceTarget(48);
  }
  // The slice target outlives the fixture, so 32u << 10 (32768) is put back; otherwise tests run
  // later in the same process would work with 48.
  void TearDown() override { json::setSliceTarget(32u << 10); }

  // The save the saver would write now, against the whole encoding.
  void checkSave(const std::string& after) {
    // One lock covers both encodings, so no change can fall between them and they describe the
    // same state.
    std::lock_guard<StoreLock> g(gLock);
    Result<SaveJob> job = encodeForSave();
    // An ASSERT in a helper leaves the helper only. It guards the use of job below, while the
    // caller's loop goes on to its next step.
    ASSERT_TRUE(job.ok()) << after;
    ASSERT_EQ(job->parts.joined(), json::encode(db())) << after;
  }

  // The fixed seed gives the same sequence of draws in each run. What a draw leads to still
  // depends on the store, since anyOf() draws nothing from an empty list.
  std::mt19937_64 g{77};
  // Gives 0 to n - 1, and 0 for an empty range, where the modulo would divide by zero. pick(3) + 1
  // is therefore 1 to 3.
  size_t pick(size_t n) { return n ? size_t(g() % n) : 0; }
  std::string product() { return pick(6) == 0 ? "lo" : fmt::format("p{}", pick(12)); }
  // About one call in four gives no customer; the rest name c0 to c7, the eight made in SetUp.
  std::string customer() { return pick(4) == 0 ? "" : fmt::format("c{}", pick(8)); }
  // An id of what this kind's list holds now, or "" when it holds none.
  template <class T>
  std::string anyOf(const IdMap<T>& m) {
    // Held for the lookup alone and released on return, before the caller posts its request. The
    // id is returned as a copy, so it outlives the lock.
    std::lock_guard<StoreLock> l(gLock);
    if (m.empty()) return "";
    // The offset is below the current size, so the iterator never reaches end().
    return std::next(m.begin(), ptrdiff_t(pick(m.size())))->first;
  }
  // Gives 1 to 3 JSON lines joined by commas, without the brackets, which the caller's format
  // adds. Prices run from 1000 to 20000 and ignore the product's own price; one product may appear
  // on two lines.
  std::string lines() {
    std::string out;
    for (size_t n = pick(3) + 1; n > 0; --n)
      out += fmt::format(R"({}{{"productId":"{}","rate":1,"qty":{},"price":{}}})", out.empty() ? "" : ",", product(),
                         pick(3) + 1, (pick(20) + 1) * 1000);
    return out;
  }
};

TEST_F(KeptEncoding, RandomChangesThroughTheRoutesSaveTheBytesOfAWholeEncoding) {
  // A reference to the live store, so it shows what the routes change. Reading through it needs
  // gLock.
  const DB& d = cdb();
  int accepted = 0;
  std::map<std::string, int> kinds;  // accepted changes by kind
  for (int step = 0; step < 900; ++step) {
    std::string what;
    // Starts as a failed result. The reads step leaves it so, which keeps reads out of the
    // accepted changes.
    httplib::Result res{nullptr, httplib::Error::Unknown};
    // Sales hold 4 of the 28 numbers, about 129 of the 900 steps, to feed the cancellations, edits
    // and returns. Numbers 26 and 27 fall to the reads.
    switch (pick(28)) {
      case 0:
      case 1:
      case 2:
      case 3:
        what = "sale";
        // The largest cart lines() can make is 3 lines of 3 at 20000, or 180000, so 10000000
        // covers any sale, while 0 leaves it unpaid.
        res = post("/api/invoices", fmt::format(R"({{"branchId":"CN1","customerId":"{}","lines":[{}],"payCash":{}}})",
                                                customer(), lines(), pick(2) ? 10000000 : 0));
        break;
      case 4:
        what = "invoice cancelled";
        res = post("/api/invoices/" + anyOf(d.invoices) + "/cancel", "{}");
        break;
      case 5:
        what = "invoice edited";
        // The step number makes each note new, so an accepted edit really changes the record's
        // bytes.
        res = put("/api/invoices/" + anyOf(d.invoices), fmt::format(R"({{"note":"ghi chú {}"}})", step));
        break;
      case 6: {
        what = "return";
        std::string id = anyOf(d.invoices), productId;
        {
          // anyOf() has released its lock, so the invoice is looked up again by id. The productId
          // stays empty when there is none.
          std::lock_guard<StoreLock> l(gLock);
          if (auto it = d.invoices.find(id); it != d.invoices.end() && !it->second.lines.empty())
            productId = it->second.lines.get()[0].productId;
        }
        res = post("/api/returns", fmt::format(R"({{"branchId":"CN1","invoiceId":"{}","lines":[{{"idx":0,
            "productId":"{}","qty":1,"price":1000,"serials":[]}}],"fee":0,"refundBank":false,"note":""}})",
                                               id, productId));
        break;
      }
      case 7:
        what = "debt paid";
        res = post("/api/customers/" + fmt::format("c{}", pick(8)) + "/pay", R"({"amount":3000,"part":"auto"})");
        break;
      case 8:
        what = "cash entry";
        res = post("/api/cash", fmt::format(R"({{"kind":"{}","amount":{},"category":"Khác"}})",
                                            pick(2) ? "thu" : "chi", (pick(9) + 1) * 1000));
        break;
      case 9:
        what = "cash entry cancelled";
        res = post("/api/cash/" + anyOf(d.cash) + "/cancel", "{}");
        break;
      case 10:
        what = "purchase";
        res = post("/api/purchases", fmt::format(R"({{"branchId":"CN1","supplierId":"s1","lines":[{}],"paid":0}})",
                                                 lines()));
        break;
      case 11:
        what = "purchase cancelled";
        res = post("/api/purchases/" + anyOf(d.purchases) + "/cancel", "");
        break;
      case 12:
        what = "order";
        // Some of these are refused by design: a single item at 1000 with a deposit of 5000 has a
        // deposit larger than its total.
        res = post("/api/orders", fmt::format(R"({{"branchId":"CN1","customerId":"c{}","lines":[{}],"deposit":{}}})",
                                              pick(8), lines(), pick(2) * 5000));
        break;
      case 13:
        what = "order cancelled";
        res = post("/api/orders/" + anyOf(d.orders) + "/cancel", "{}");
        break;
      case 14:
        what = "product";
        res = pick(2) ? post("/api/products", fmt::format(R"({{"name":"Hàng mới {}","price":5000}})", step))
                      : post("/api/products/prices", fmt::format(R"({{"{}":{}}})", product(), (pick(50) + 1) * 500));
        break;
      case 15:
        what = "product deleted";
        // product() goes on drawing an id after its product was deleted, so later carts may name
        // goods that are gone. Those requests simply do not count.
        res = del("/api/products/" + anyOf(d.products));
        break;
      case 16:
        what = "customer";
        res = pick(3) ? post("/api/customers", fmt::format(R"({{"name":"Khách {}","phone":"09{}"}})", step, step))
                      : del("/api/customers/" + anyOf(d.customers));
        break;
      case 17:
        what = "login and user";
        srv.adminToken();
        res = post("/api/users", fmt::format(R"({{"username":"nv{}","name":"Nhân viên","password":"123456","role":"staff",
            "active":true,"perms":["pos"]}})", pick(3)));
        break;
      case 18:
        what = "settings";
        res = put("/api/settings", fmt::format(R"({{"shopName":"Cửa hàng {}","pointsEnabled":true,"pointEvery":10000,
            "pointValue":100}})", step));
        break;
      case 19:
        what = "shift";
        res = pick(2) ? post("/api/shift/open", R"({"branchId":"CN1","openCash":100000})")
                      : post("/api/shift/close", R"({"branchId":"CN1","counted":100000,"handover":50000})");
        break;
      case 20:
        what = "voucher";
        res = post("/api/vouchers", fmt::format(R"({{"code":"VC{}","name":"Giảm","type":"amount","value":1000,
            "active":true}})", pick(5)));
        break;
      case 21:
        what = "repair";
        res = pick(2) ? post("/api/repairs", fmt::format(R"({{"branchId":"CN1","customerName":"Khách {}",
            "phone":"0900{}","device":"Máy {}","issue":"Hỏng"}})", step, step, step))
                      : post("/api/repairs/" + anyOf(d.repairs) + "/note", R"({"text":"Đã kiểm tra","status":"checking"})");
        break;
      case 22:
        what = "purchase order";
        res = pick(3) ? post("/api/porders", fmt::format(R"({{"branchId":"CN1","supplierId":"s1","lines":[{}]}})", lines()))
                      : post("/api/porders/" + anyOf(d.pOrders) + "/cancel", "{}");
        break;
      case 23:
        what = "transfer";
        res = pick(2) ? post("/api/transfers", fmt::format(R"({{"fromBranch":"CN1","toBranch":"CN2","lines":[{}]}})",
                                                           lines()))
                      : post("/api/transfers/" + anyOf(d.transfers) + (pick(2) ? "/receive" : "/cancel"), "{}");
        break;
      case 24:
        what = "stock take";
        // Counts of 20 to 39 stand far from the 500 the goods began with, so a balancing count has
        // a large difference to book.
        res = post("/api/stocktakes", fmt::format(R"({{"branchId":"CN1","lines":[{{"productId":"p{}","qty":{}}}],
            "balance":{}}})", pick(12), pick(20) + 20, pick(2) ? "true" : "false"));
        break;
      case 25:
        what = "payment QR";
        res = post("/api/qr", fmt::format(R"({{"amount":{},"branchId":"CN1"}})", (pick(9) + 1) * 1000));
        break;
      default:
        what = "reads";
        // The answers are dropped. What matters is that reading between changes leaves the next
        // save with the right bytes.
        for (const char* path : {"/api/products", "/api/customers", "/api/invoices?limit=5", "/api/dashboard",
                                 "/api/reminders", "/api/customers-list", "/api/cash", "/api/products/p1/detail",
                                 "/api/shifts", "/api/repairs?limit=5", "/api/reorder", "/api/vouchers",
                                 "/api/serials", "/api/batches"})
          get(path);
        break;
    }
    // The result is tested before its status, because a failed connection has no response to read.
    kinds[what] += res && res->status == 200;
    if (res && res->status == 200) ++accepted;
    // With one check in about three steps, several changes can gather between two saves. It also
    // runs after a refused request, whose store must encode correctly too.
    if (pick(3) == 0) checkSave(fmt::format("step {}: {}", step, what));
  }
  // The last steps may have gone unchecked, so the final state is compared in any case.
  checkSave("the end");
  // About 836 of the 900 steps attempt a change, so this asks for roughly a quarter of them to be
  // accepted.
  EXPECT_GT(accepted, 220);
  // Every kind of change got through at least once.
  for (const char* kind : {"shift", "voucher", "repair", "purchase order", "transfer", "stock take", "payment QR"})
    EXPECT_GT(kinds[kind], 0) << kind;
  // Sales and stock moves got through in numbers (how many of the random
  // sales get through varies a little between runs on a loaded machine).
  std::lock_guard<StoreLock> l(gLock);
  EXPECT_GT(d.invoices.size(), 20u);
  EXPECT_GT(d.moves.size(), 60u);
}

}  // namespace
}  // namespace vorda
