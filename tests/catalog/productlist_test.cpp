/*
 * Sends HTTP requests for product lists, product details, customer lists and pricing against a
 * store filled by hand, and compares the replies with worked values or with bytes encoded straight
 * from the store. A test seeds or changes records under gLock and lets the lock go before it sends
 * requests, as the server answers from the same store. The list tests also look for stale or mixed
 * replies: after a change, several client threads read the same views at once and their bodies are
 * held against a fresh encoding. Users with different permissions ask for the same paths, which
 * shows where costs are masked. The pricing tests reuse the seeding and login helpers and compare
 * single JSON values as text.
 */
#include "catalog/productlist.h"

#include "catalog/partners.h"
#include "catalog_fixture.h"
#include "store/helpers.h"
#include "stock/stock.h"
#include "store/lookup.h"
#include "store/persist.h"

#include <atomic>
#include <random>
#include <thread>

namespace vorda {
namespace {

using testing::tokenHeader;

// Takes the decoded body of the detail route. For an alias, product is the alias's own record,
// while moves, batches, serials and stock are those of its base.
struct DetailReply {
  std::vector<Product> aliases;
  std::vector<Batch> batches;
  std::vector<StockMove> moves;
  Product product;
  std::vector<Serial> serials;
  std::map<std::string, double> stock;
};
JSON_FIELDS(DetailReply, JF(aliases), JF(batches), JF(moves), JF(product), JF(serials), JF(stock))

Time at(int day, int hour = 9) { return Time::local(2024, 5, day, hour, 0, 0); }

// Puts products straight into the store and reads the routes as users with chosen permissions.
// Seeding passes by the routes, so a record can hold what a test needs, such as an alias with a
// cost of its own or a category id that names no category.
class ProductViews : public testing::CatalogTest {
 protected:
  // Store helpers; callers hold gLock.
  static Product& seed(const std::string& id, const std::string& code, const std::string& type, Time created,
                       double cost = 0, std::map<std::string, double> stock = {}) {
    // The reference points into the store. Callers go on to set fields through it, such as
    // categoryId or baseId, and must do so before they let gLock go.
    Product& p = db().products[id];
    // Clears whatever an earlier record under this id held, so fields not set below are back at
    // their defaults.
    p = Product{};
    p.id = id;
    p.code = code;
    p.name = "Hàng " + code;
    p.type = type;
    p.unit = "Cái";
    p.active = true;
    p.created = created;
    p.cost = cost;
    p.stock = std::move(stock);
    return p;
  }

  // Returns the token of a fresh login. The login changes the store, so call this before taking a
  // snapshot such as storeText, and outside a block that holds gLock.
  std::string userWith(const std::string& name, std::vector<std::string> perms) {
    srv.addUser(name, "pw1234", "staff", std::move(perms));
    return srv.login(name, "pw1234");
  }
  httplib::Result getAs(const std::string& tok, const std::string& path) {
    return c.Get(path.c_str(), tokenHeader(tok));
  }
};

TEST_F(ProductViews, ListRowsMaskCostsSortAndCountStock) {
  // With no products the reply is an empty array and a newline, not null.
  auto empty = get("/api/products");
  ASSERT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "[]\n");
  {
    std::lock_guard<StoreLock> g(gLock);
    db().branches["CN2"] = Branch{"CN2", "Chi nhánh 2", "", ""};
    db().categories["cat1"] = Category{"cat1", "Gia dụng", ""};
    seed("n1", "B", "normal", at(1), 7000, {{"CN1", 0.1}, {"CN2", 0.2}}).categoryId = "cat1";
    seed("n2", "A", "normal", at(1), 3000, {{"CN1", 5}}).categoryId = "gone";
    seed("al", "C", "alias", at(2), 1).baseId = "n1";
    seed("cb", "D", "combo", at(2)).combo = std::vector<ComboItem>{{"n2", 2}};
    seed("sv", "E", "service", at(3), 500, {{"CN1", 9}});
  }
  std::string seller = userWith("ban", {"pos"});
  std::string accountant = userWith("kt", {"products_cost"});
  // Taken after both logins, which write to the store themselves; the comparison at the end then
  // covers the list requests alone.
  std::string before = storeText();

  // The expected values follow from the seeds. The combo takes two of n2: its cost is 2 * 3000 =
  // 6000, and 5 in stock make 2 whole combos, not 2.5. The alias shows its base's cost of 7000 and
  // the base's stock, not its own cost of 1. The service shows no stock although 9 was seeded. n2
  // names a category that does not exist and gets an empty one. n1 and n2 were created at the same
  // time, so code B comes before A.
  struct Want {
    const char* id;
    double cost;  // for users who see costs
    // onHand is for a request without a branch, which adds up all branches. For n1 that is 0.1 +
    // 0.2, which as plain doubles is not equal to 0.3, so the exact comparison below holds only
    // for a rounded sum.
    double onHand, onHandCN2, totalStock;
    const char* category;
    const char* baseName;
  } want[] = {
      // Latest first; equal times: the greater code first.
      {"sv", 500, 0, 0, 0, "", ""},
      {"cb", 6000, 2, 0, 2, "", ""},
      {"al", 7000, 0.3, 0.2, 0.3, "", "B - Hàng B"},
      {"n1", 7000, 0.3, 0.2, 0.3, "Gia dụng", ""},
      {"n2", 3000, 5, 0, 5, "", ""},
  };
  struct View {
    std::string token;
    bool seesCost;
  } views[] = {{token, true}, {accountant, true}, {seller, false}};
  for (const auto& v : views) {
    // No branch, a known one and an unknown one. The unknown branch still lists all five rows,
    // with onHand 0.
    for (const char* branch : {"", "CN2", "NOPE"}) {
      std::string path = std::string("/api/products") + (*branch ? std::string("?branch=") + branch : "");
      auto res = getAs(v.token, path);
      auto rows = as<std::vector<ProductRow>>(res);
      // Stops the test before the loop below indexes five rows.
      ASSERT_EQ(rows.size(), 5u);
      // Rows are written from the stored products without a copy: the
      // bytes are those of the declared row, key for key.
      EXPECT_EQ(res->body, json::encode(rows) + "\n");
      for (size_t i = 0; i < 5; ++i) {
        const Want& w = want[i];
        SCOPED_TRACE(std::string(w.id) + " branch " + branch + (v.seesCost ? " with cost" : " without cost"));
        EXPECT_EQ(rows[i].id, w.id);
        EXPECT_EQ(rows[i].cost, v.seesCost ? w.cost : 0);
        double onHand = !*branch ? w.onHand : std::string(branch) == "CN2" ? w.onHandCN2 : 0;
        EXPECT_EQ(rows[i].onHand, onHand);
        // The total does not follow the branch asked for: n1 keeps 0.3 under CN2, where its onHand
        // is 0.2, and under NOPE, where it is 0.
        EXPECT_EQ(rows[i].totalStock, w.totalStock);
        // Zero in the list for everyone, even where a user sees the cost and there is stock.
        EXPECT_EQ(rows[i].costValue, 0);
        EXPECT_EQ(rows[i].category, w.category);
        EXPECT_EQ(rows[i].baseName, w.baseName);
        EXPECT_EQ(rows[i].name, std::string("Hàng ") + rows[i].code);
      }
    }
  }
  EXPECT_EQ(storeText(), before);  // listing changes nothing in the store
}

// A list reply is made once per view and shared by the readers that ask
// while the store stays as it is; any change makes every view afresh.
TEST_F(ProductViews, ListRepliesAreSharedUntilTheStoreChanges) {
  {
    std::lock_guard<StoreLock> g(gLock);
    db().branches["CN2"] = Branch{"CN2", "Chi nhánh 2", "", ""};
    for (int i = 0; i < 40; ++i)
      seed("p" + std::to_string(i), "M" + std::to_string(100 + i), "normal", at(1 + i % 9), 1000 + i,
           {{"CN1", i * 0.5}, {"CN2", 1}});
  }
  std::string seller = userWith("ban", {"pos"});  // a login: a change
  // Each view's bytes as they are made afresh from the store.
  auto fresh = [](const std::string& branch, bool showCost) {
    // The rows are made and encoded under one hold of the lock, so no change can come between
    // them. Callers must not hold gLock already.
    std::lock_guard<StoreLock> g(gLock);
    return json::encode(productRows(branch, showCost)) + "\n";
  };
  struct View {
    std::string token;
    std::string path;
    std::string branch;
    bool showCost;
  };
  const std::vector<View> views = {{token, "/api/products", "", true},
                                   {token, "/api/products?branch=CN2", "CN2", true},
                                   {seller, "/api/products", "", false},
                                   {seller, "/api/products?branch=CN2", "CN2", false}};
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const auto& v : views) {
      const std::string want = fresh(v.branch, v.showCost);
      // Concurrent readers of one view all get its bytes.
      std::vector<std::string> got(6);
      std::vector<std::thread> readers;
      for (auto& body : got)
        readers.emplace_back([&, &body = body] {
          httplib::Client cl = srv.client();
          auto res = cl.Get(v.path.c_str(), tokenHeader(v.token));
          if (res && res->status == 200) body = res->body;
        });
      for (auto& t : readers) t.join();
      for (const auto& body : got) EXPECT_EQ(body, want) << v.path;
    }
  };
  check("first");
  // The views must differ in their bytes. Otherwise a reply kept for one view and served for
  // another would pass the checks above.
  EXPECT_NE(fresh("", true), fresh("", false));
  EXPECT_NE(fresh("", true), fresh("CN2", true));

  // A change through a route, then one in the store with the mark every
  // writing route makes.
  ASSERT_EQ(put("/api/products/p3", R"({"name":"Đổi tên","code":"M103","cost":77})")->status, 200);
  check("after an update");
  {
    std::lock_guard<StoreLock> g(gLock);
    // Replaces the whole map, so p5 loses its CN1 stock as well. The non-const db() is what marks
    // the change here, as no route takes part.
    db().products["p5"].stock = std::map<std::string, double>{{"CN2", 42}};
  }
  check("after a stock change");
  EXPECT_NE(getAs(seller, "/api/products?branch=CN2")->body.find("\"onHand\":42"), std::string::npos);
}

// A variant group refused at its third variant keeps the two stored before
// it, and signals no save: the list shows them at once all the same,
// whether the store's slices are kept yet or not (they are not until the
// first save after a load).
TEST_F(ProductViews, ListShowsVariantsARefusedGroupKept) {
  // The first pass runs before any save and the second after one. The store is not emptied in
  // between, so each pass has its own group name to keep codes and barcodes apart.
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "slices kept" : "no save since the load");
    const std::string group = kept ? "QA" : "QB";
    {
      std::lock_guard<StoreLock> g(gLock);
      // This barcode is what the third variant runs into. The error names its owner by the seeded
      // name, "Hàng " and the code, so for QB it ends in "Hàng T-QB".
      seed("taken-" + group, "T-" + group, "normal", at(1)).barcode = "BC-" + group;
      if (kept) {
        ASSERT_TRUE(encodeForSave().ok());
      }
    }
    // Without this request no earlier reply would exist, and a stale one could not show up after
    // the refused group.
    ASSERT_EQ(get("/api/products")->status, 200);  // the list made and kept as it stands
    EXPECT_EQ(errorOf(post("/api/products", R"({"name":"Quần","code":")" + group +
                                                R"(","variants":[{},{},{"Barcode":"BC-)" + group + R"("}]})")),
              "Mã vạch đã dùng cho hàng Hàng T-" + group);
    std::string want;
    {
      std::lock_guard<StoreLock> g(gLock);
      want = json::encode(productRows("", true)) + "\n";
    }
    const std::string got = get("/api/products")->body;
    EXPECT_NE(got.find("\"code\":\"" + group + "-1\""), std::string::npos);
    EXPECT_NE(got.find("\"code\":\"" + group + "-2\""), std::string::npos);
    EXPECT_EQ(got, want);
  }
}

// With the store's slices kept (as after the first save), each list keeps
// its rows and makes again only those a change reached: after random
// changes of every kind the replies are still the bytes made afresh.
TEST_F(ProductViews, KeptRowsGiveTheFreshBytesAfterEveryChange) {
  // The fixed seed gives the same row of random numbers on every run. The generator has no lock,
  // so pick is called from the test's own thread only.
  std::mt19937_64 g(4242);
  auto pick = [&](size_t n) { return size_t(g() % n); };
  auto customer = [](const std::string& id) {
    Customer& c = db().customers[id];
    c.id = id;
    c.code = "KH-" + id;
    c.name = "Khách " + id;
  };
  {
    std::lock_guard<StoreLock> l(gLock);
    db().branches["CN2"] = Branch{"CN2", "Chi nhánh 2", "", ""};
    db().categories["cat"] = Category{"cat", "Đồ uống", ""};
    // More products than one joined chunk of the reply holds.
    for (int i = 0; i < 150; ++i) {
      // Codes repeat every 50 products and days every 9, so p0, p50 and p100 all have code M100
      // but days 1, 6 and 2. Once later rounds move codes and times, the order among equals
      // matters too.
      Product& p = seed("p" + std::to_string(i), "M" + std::to_string(100 + i % 50), "normal", at(1 + i % 9), 1000 + i,
                        {{"CN1", i * 0.5}, {"CN2", 1}});
      if (i % 4 == 0) p.categoryId = "cat";
    }
    Product& alias = seed("alias", "AL", "alias", at(3));
    alias.baseId = "p1";
    Product& combo = seed("combo", "CB", "combo", at(4));
    combo.combo = std::vector<ComboItem>{{"p2", 1}, {"p3", 2}};
    for (int i = 0; i < 100; ++i) customer("c" + std::to_string(i));
  }
  std::string seller = userWith("ban", {"pos"});
  auto save = [] {
    std::lock_guard<StoreLock> l(gLock);
    ASSERT_TRUE(encodeForSave().ok());
  };
  save();  // the slices are kept from here on
  // Far below the 32768 set at the end of the test, so that slices are small and many, and single
  // changes can cut or join them.
  json::setSliceTarget(100);
  struct View {
    std::string token;
    std::string path;
    std::string branch;
    bool showCost;
  };
  const std::vector<View> views = {{token, "/api/products", "", true},
                                   {token, "/api/products?branch=CN2", "CN2", true},
                                   {seller, "/api/products?branch=CN1", "CN1", false}};
  // Every reply below as made afresh from the store, the kept ones made
  // through their caches by readers side by side.
  struct Want {
    std::string token;
    std::string path;
    std::string body;
  };
  // Builds all expected bodies under one hold of the lock, so they describe the same state of the
  // store. The customer pointers lead into the store and are used up before the lock is released.
  auto wants = [&] {
    std::vector<Want> out;
    std::lock_guard<StoreLock> l(gLock);
    for (const auto& v : views) out.push_back({v.token, v.path, json::encode(productRows(v.branch, v.showCost)) + "\n"});
    std::vector<const Customer*> all;
    for (const auto& [id, c] : cdb().customers) all.push_back(&c);
    out.push_back({token, "/api/customers", json::encode(all) + "\n"});
    // The customer list with debts, sales and tiers, against one walk of
    // every document.
    out.push_back({token, "/api/customers-list", json::encode(customerRows()) + "\n"});
    return out;
  };
  // Replies that keep nothing but the time order of the documents: as one
  // request makes them with that order made afresh.
  auto alone = [&](std::vector<Want>& out) {
    {
      std::lock_guard<StoreLock> l(gLock);
      cdb().lookups.timeOrders.clear();
    }
    for (const char* path : {"/api/me", "/api/invoices?limit=20"}) {
      auto res = get(path);
      ASSERT_TRUE(res && res->status == 200) << path;
      out.push_back({token, path, res->body});
    }
  };
  // Readers side by side, each asking for every reply in an order of its
  // own, right after a change: they fill the caches together.
  constexpr int kReaders = 6;
  // Calls seen from several threads at once, so it must bear that: the callers pass test
  // assertions or an atomic counter. Reader r starts at entry r and wraps round, so with seven
  // entries reader 2 asks for 2, 3, 4, 5, 6, 0, 1. Different replies are then being made at the
  // same moment.
  auto readTogether = [&](const std::vector<Want>& want, auto&& seen) {
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&, r] {
        httplib::Client cl = srv.client();
        std::vector<size_t> order(want.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = (i + size_t(r)) % order.size();
        for (size_t i : order) seen(want[i], cl.Get(want[i].path.c_str(), tokenHeader(want[i].token)));
      });
    for (auto& t : readers) t.join();
  };
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    std::vector<Want> want = wants();
    alone(want);
    // The time orders are made again by the readers below.
    {
      std::lock_guard<StoreLock> l(gLock);
      cdb().lookups.timeOrders.clear();
    }
    readTogether(want, [](const Want& w, const httplib::Result& res) {
      ASSERT_TRUE(res && res->status == 200) << w.path;
      const std::string& got = res->body;
      // Finds the first differing byte and shows 200 bytes from up to 80 before it: a difference
      // at 300 prints from 220. The index never passes the end of either text, so substr cannot
      // throw.
      size_t at = 0;
      while (at < got.size() && at < w.body.size() && got[at] == w.body[at]) ++at;
      EXPECT_TRUE(got == w.body) << w.path << " differs at byte " << at << ": got …" << got.substr(at > 80 ? at - 80 : 0, 200)
                                 << "… want …" << w.body.substr(at > 80 ? at - 80 : 0, 200) << "…";
    });
  };
  // Sales through the route while readers read: every reply is whole, none
  // fails; the byte check after them sees what they left in the caches.
  int sold = 0;
  auto sellWhileReading = [&] {
    std::atomic<bool> selling{true};
    // Atomic because the selling thread and all readers count into it.
    std::atomic<int> failed{0};
    // Five sales, of products in stock and to customers still there.
    std::vector<std::string> sales;
    {
      std::lock_guard<StoreLock> l(gLock);
      auto some = [&](const auto& m) { return std::next(m.begin(), ptrdiff_t(pick(m.size())))->first; };
      std::vector<std::string> normal;
      for (const auto& [id, p] : cdb().products)
        if (p.type == "normal" && stockOf(p, "CN1") >= 5) normal.push_back(id);
      for (int i = 0; i < 5; ++i)
        sales.push_back(R"({"branchId":"CN1","customerId":")" + some(cdb().customers) + R"(","lines":[{"productId":")" +
                        normal[pick(normal.size())] + R"(","rate":1,"qty":1,"price":1000}],"payCash":1000})");
    }
    std::thread seller([&] {
      httplib::Client cl = srv.client();
      for (const std::string& body : sales) {
        auto res = cl.Post("/api/invoices", tokenHeader(token), body, "application/json");
        if (!res || res->status != 200) ++failed;
        else ++sold;
      }
      selling = false;
    });
    // Only the paths and tokens are used. The bodies may be out of date at once, as the sales are
    // already running, so the readers below check just the status and the first character.
    std::vector<Want> paths = wants();
    alone(paths);
    while (selling)
      readTogether(paths, [&](const Want&, const httplib::Result& res) {
        if (!res || res->status != 200 || res->body.empty() || (res->body[0] != '[' && res->body[0] != '{')) ++failed;
      });
    seller.join();
    EXPECT_EQ(failed.load(), 0);
  };
  check("first");
  for (int round = 0; round < 120; ++round) {
    std::string what;
    {
      std::lock_guard<StoreLock> l(gLock);
      DB& d = db();
      // A product still there: operator[] on one removed would make a
      // record with no id.
      const std::string id = std::next(cdb().products.begin(), ptrdiff_t(pick(cdb().products.size())))->first;
      // Case 5 can remove p1 or p2. The cases that aim at the alias's base or the combo's part
      // then change some other product that is still there.
      const std::string base = cdb().products.contains("p1") ? "p1" : id;
      const std::string part = cdb().products.contains("p2") ? "p2" : id;
      // A document of a customer (or of none), done or cancelled.
      auto customerOf = [&] { return pick(5) ? "c" + std::to_string(pick(100)) : std::string(); };
      const std::string invoiceId = "i" + std::to_string(pick(40));
      // Draws 0 to 14. Of these only 10 has no case of its own and falls to default.
      switch (pick(15)) {
        case 0: what = "stock"; d.products[id].stock.make()["CN" + std::to_string(1 + pick(2))] += 1; break;
        case 1: what = "price and cost"; d.products[id].cost += 5; break;
        case 2: what = "created"; d.products[id].created = at(1 + int(pick(9)), int(pick(20))); break;
        case 3: what = "code"; d.products[id].code = "M" + std::to_string(100 + pick(50)); break;
        case 4: what = "new product"; seed("n" + std::to_string(round), "N" + std::to_string(round), "normal", at(5)); break;
        case 5:
          what = "product gone";
          // The size check keeps the random offset, at most 99, inside the map, and leaves enough
          // products for the later rounds.
          if (d.products.size() > 100) d.products.erase(std::next(d.products.begin(), ptrdiff_t(pick(100))));
          break;
        // The combo's own record stays as it is, yet its stock is worked out from its parts, so
        // its row must be made again. The next two cases are alike: the base's name shows in the
        // alias's row, and the category's name in every product that carries it.
        case 6: what = "a part of the combo"; d.products[part].stock.make()["CN1"] += 3; break;
        case 7: what = "the alias's base"; d.products[base].name = "Gốc " + std::to_string(round); break;
        case 8: what = "category"; d.categories["cat"].name = "Nhóm " + std::to_string(round); break;
        case 9: what = "customer"; d.customers["c" + std::to_string(pick(100))].points += 1; break;
        case 11: {
          what = "invoice";
          // With 40 ids over 120 rounds an invoice is often written again, which can move it to
          // another customer or cancel it. Both the old and the new customer's figures must then
          // follow.
          Invoice& inv = d.invoices[invoiceId];
          inv.id = invoiceId;
          inv.customerId = customerOf();
          inv.status = pick(4) ? "done" : "cancelled";
          inv.total = double(1000 * (1 + pick(500)));
          inv.remainCash = pick(2) ? inv.total / 2 : 0;
          inv.time = at(1 + int(pick(9)), int(pick(20)));
          // As every route that stores an invoice or changes its customer.
          noteInvoice(inv);
          break;
        }
        // The customer stays the same, so noteInvoice is not called here.
        case 12: what = "invoice paid"; if (d.invoices.contains(invoiceId)) d.invoices[invoiceId].remainCash = 0; break;
        case 13: {
          what = "return";
          const std::string id = "r" + std::to_string(pick(20));
          Return& r = d.returns[id];
          r.id = id;
          r.customerId = customerOf();
          r.status = pick(4) ? "done" : "cancelled";
          r.total = double(500 * (1 + pick(100)));
          break;
        }
        case 14:
          what = "tiers";
          // The second tier starts anywhere from 0 to 490000, against invoice totals of 1000 to
          // 500000, so customers can fall on either side of it and change tier without any
          // document changing.
          d.settings.tiers.make() = std::vector<Tier>{{"Bạc", 0, 0, 1}, {"Vàng", double(10000 * pick(50)), 5, 2}};
          break;
        default: what = "customer gone or new";
          if (pick(2)) d.customers.erase("c" + std::to_string(pick(100)));
          else customer("c" + std::to_string(100 + round));
          break;
      }
    }
    // Not every round saves, so changes also pile up between saves and the lists must cope with
    // several at once.
    if (pick(4) == 0) save();  // slices cut, joined and moved
    if (pick(8) == 0) {
      sellWhileReading();
      what += ", sales";
    }
    check("round " + std::to_string(round) + ": " + what);
  }
  // Shows that the selling branch was reached and that sales went through; otherwise its checks
  // would have proved nothing.
  EXPECT_GT(sold, 0);
  // The target is shared by the whole process, so the small value must not stay for tests that run
  // later.
  json::setSliceTarget(32u << 10);
}

TEST_F(ProductViews, DetailOfABaseAndItsAlias) {
  std::string seller = userWith("ban", {"pos"});
  {
    std::lock_guard<StoreLock> g(gLock);
    db().branches["CN2"] = Branch{"CN2", "Chi nhánh 2", "", ""};
    seed("n1", "N1", "normal", at(1), 7000, {{"CN1", 4}, {"CN2", 1.5}});
    seed("al", "AL", "alias", at(1), 1).baseId = "n1";
    seed("al2", "AL2", "alias", at(1), 2).baseId = "n1";
    seed("o1", "O1", "normal", at(1));
    seed("o2", "O2", "normal", at(1));
    auto& moves = db().moves.make();
    // One move more than the 300 a detail reply holds, mixed with moves of another product. All
    // have the same time, so the later stored counts as newer: M301 comes first and M1 drops out.
    for (int i = 1; i <= 301; ++i) {
      moves.push_back(StockMove{at(2), "n1", "CN1", 1, double(i), 100.0 + i, "Nhập hàng", "M" + std::to_string(i), ""});
      moves.push_back(StockMove{at(2), "o1", "CN1", 1, double(i), 5, "Nhập hàng", "O" + std::to_string(i), ""});
    }
    // The reply orders batches by their date as text, the empty one first: b2, b3, b1. b4 has
    // nothing left and b5 belongs to o1, so neither appears. Batches of both branches are listed
    // together.
    db().batches["b1"] = Batch{"b1", "n1", "CN1", "L1", "2025-01-10", 5};
    db().batches["b2"] = Batch{"b2", "n1", "CN1", "L2", "", 9};
    db().batches["b3"] = Batch{"b3", "n1", "CN2", "L3", "2024-12-01", 2};
    db().batches["b4"] = Batch{"b4", "n1", "CN1", "L4", "2024-01-01", 0};
    db().batches["b5"] = Batch{"b5", "o1", "CN1", "L5", "2024-01-01", 3};
    struct Made {
      const char* id;
      const char* owner;
      // The day of creation decides the order, latest first: s2 on day 3, s3 on day 2, s1 on day
      // 1.
      int day;
    } serials[] = {{"s1", "n1", 1}, {"s2", "n1", 3}, {"s3", "n1", 2}, {"s4", "o1", 4}};
    for (const auto& m : serials) {
      Serial& s = db().serials[m.id];
      s.id = m.id;
      s.productId = m.owner;
      s.serial = std::string("IMEI-") + m.id;
      s.status = "in";
      s.created = at(m.day);
    }
  }
  auto ids = [](const auto& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x.id);
    return out;
  };
  struct Case {
    std::string token;
    const char* product;
    bool seesCost;
    std::vector<std::string> aliases;
    double storedCost;  // the record's own cost, which the list shows for no alias
  } cases[] = {
      {token, "n1", true, {"al", "al2"}, 7000},
      {token, "al", true, {}, 1},  // the base's history, no aliases of its own
      {seller, "n1", false, {"al", "al2"}, 0},
      {seller, "al", false, {}, 0},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.product) + (cs.seesCost ? " with cost" : " without cost"));
    auto d = as<DetailReply>(getAs(cs.token, std::string("/api/products/") + cs.product + "/detail"));
    ASSERT_EQ(d.moves.size(), 300u);
    EXPECT_EQ(d.moves.front().refCode, "M301");
    EXPECT_EQ(d.moves.back().refCode, "M2");
    // The last move was stored with 100 + 301 = 401.
    EXPECT_EQ(d.moves.front().cost, cs.seesCost ? 401 : 0);
    // Looks at all 300 moves, since a mask that missed one in the middle would not show at the
    // ends.
    bool anyCost = false;
    for (const auto& m : d.moves) anyCost = anyCost || m.cost != 0;
    EXPECT_EQ(anyCost, cs.seesCost);
    EXPECT_EQ(ids(d.batches), (std::vector<std::string>{"b2", "b3", "b1"}));
    EXPECT_EQ(ids(d.serials), (std::vector<std::string>{"s2", "s3", "s1"}));
    EXPECT_EQ(d.stock, (std::map<std::string, double>{{"CN1", 4}, {"CN2", 1.5}}));
    EXPECT_EQ(ids(d.aliases), cs.aliases);
    for (const auto& a : d.aliases) EXPECT_EQ(a.cost != 0, cs.seesCost) << a.id;
    EXPECT_EQ(d.product.id, cs.product);
    EXPECT_EQ(d.product.code, std::string(cs.product) == "n1" ? "N1" : "AL");
    EXPECT_EQ(d.product.cost, cs.storedCost);
  }

  // A product with no history gets empty arrays, and a stock entry of 0 for both branches although
  // none was stored. The text is compared because decoding could hide a null or a missing key.
  auto bare = get("/api/products/o2/detail");
  ASSERT_EQ(bare->status, 200);
  const std::string body = bare->body;
  EXPECT_EQ(body.substr(0, body.find(R"("product":)")), R"({"aliases":[],"batches":[],"moves":[],)");
  EXPECT_EQ(body.substr(body.find(R"(,"serials")")), R"(,"serials":[],"stock":{"CN1":0,"CN2":0}})"
                                                        "\n");
  EXPECT_EQ(errorOf(get("/api/products/nope/detail")), "Không tìm thấy hàng hóa");
}

// Adds reading of the pricing reply key by key to the product helpers.
class Pricing : public ProductViews {
 protected:
  // The reply's keys with their JSON values.
  std::map<std::string, std::string> pricing(const std::string& query, const std::string& tok = "") {
    // json::Raw keeps the text of a value as sent, so a test sees how a number is written as well
    // as its value.
    auto raw = as<std::map<std::string, json::Raw>>(getAs(tok.empty() ? token : tok, "/api/pricing" + query));
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : raw) out[k] = v.text;
    return out;
  }
  // The map sorts its keys, so this tells which keys a reply has, not the order they were sent in.
  static std::vector<std::string> keys(const std::map<std::string, std::string>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
  }
};

TEST_F(Pricing, WithoutAKnownCustomer) {
  // No parameter, an empty one and an unknown id give the same reply with status 200, without the
  // debt, spend and tier keys.
  for (const char* q : {"", "?customer=", "?customer=nobody"}) {
    auto res = get(std::string("/api/pricing") + q);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"book\":{},\"groupDiscount\":0,\"last\":{}}\n") << q;
  }
  // The permission for products alone does not open pricing, while the one for orders does.
  EXPECT_EQ(getAs(userWith("kho", {"products"}), "/api/pricing")->status, 403);
  EXPECT_EQ(getAs(userWith("dat", {"orders"}), "/api/pricing")->status, 200);
}

TEST_F(Pricing, ACustomersPricesDebtSpendAndTier) {
  {
    std::lock_guard<StoreLock> g(gLock);
    DB& d = db();
    d.settings.dealerLastPrice = true;
    d.settings.tiers = {{"Thường", 0, 0, 1}, {"Hai", 10000000, 2, 1.5}, {"Ba", 10000000, 3, 2}};
    Customer& c = d.customers["c1"];
    c.id = "c1";
    c.name = "An";
    c.groupId = "g1";
    c.openingRemain = 50000;
    d.customers["c10"].id = "c10";
    d.customerGroups["g1"] = CustomerGroup{"g1", "Sỉ", 5, "pb1", ""};
    PriceBook& b = d.priceBooks["pb1"];
    b.id = "pb1";
    b.name = "Giá sỉ";
    b.active = true;
    b.items = std::map<std::string, double>{{"n1", 9000}};
    // The keys are customer, product and unit. c10 and c0 lie next to c1 in key order, so their
    // prices would slip in if the match ended before the separator. The reply drops the customer
    // part of the key.
    d.lastPrices = {{"c1|n1|Cái", 9500}, {"c1|n1|Thùng", 110000}, {"c10|n1|Cái", 1}, {"c0|n1|Cái", 2}};
    auto invoice = [&](const std::string& id, const char* status, double total, double company, double cash) {
      Invoice& inv = d.invoices[id];
      inv.id = id;
      inv.customerId = "c1";
      inv.status = status;
      inv.total = total;
      inv.remainCompany = company;
      inv.remainCash = cash;
    };
    // Only the finished invoice counts. Cash debt is 2000 plus the opening 50000 = 52000, and
    // spend is 12000000 less the return of 500000 = 11500000. The cancelled invoice adds neither
    // its total nor its sevens.
    invoice("i1", "done", 12000000, 1000, 2000);
    invoice("i2", "cancelled", 5000000, 7, 7);
    Return& r = d.returns["r1"];
    r.customerId = "c1";
    r.status = "done";
    r.total = 500000;
  }
  auto p = pricing("?customer=c1");
  EXPECT_EQ(keys(p), (std::vector<std::string>{"book", "bookName", "debtCash", "debtCompany", "groupDiscount", "last",
                                               "pointMul", "spend", "tierDiscount", "tierName"}));
  EXPECT_EQ(p["last"], R"({"n1|Cái":9500,"n1|Thùng":110000})");
  EXPECT_EQ(p["book"], R"({"n1":9000})");
  EXPECT_EQ(p["bookName"], R"("Giá sỉ")");
  EXPECT_EQ(p["groupDiscount"], "5");
  EXPECT_EQ(p["debtCompany"], "1000");
  EXPECT_EQ(p["debtCash"], "52000");
  EXPECT_EQ(p["spend"], "11500000");
  // Two tiers start at ten million: the later one.
  EXPECT_EQ(p["tierName"], R"("Ba")");
  EXPECT_EQ(p["tierDiscount"], "3");
  EXPECT_EQ(p["pointMul"], "2");

  // A customer without group or sales, below every tier.
  {
    std::lock_guard<StoreLock> g(gLock);
    // Leaves no tier that starts at 0, so a customer who has spent nothing reaches none and the
    // tier keys are left out.
    db().settings.tiers = {{"Hai", 10000000, 2, 1.5}};
  }
  auto bare = pricing("?customer=c10");
  EXPECT_EQ(keys(bare),
            (std::vector<std::string>{"book", "debtCash", "debtCompany", "groupDiscount", "last", "spend"}));
  EXPECT_EQ(bare["last"], R"({"n1|Cái":1})");
  EXPECT_EQ(bare["spend"], "0");

  {
    std::lock_guard<StoreLock> g(gLock);
    // The stored last prices remain; the setting alone empties the reply.
    db().settings.dealerLastPrice = false;
  }
  EXPECT_EQ(pricing("?customer=c1")["last"], "{}");
}

TEST_F(Pricing, APriceBookAppliesWithinItsDays) {
  // The namespace is needed: within its own initializer the plain name would already mean the
  // variable.
  std::string today = vorda::today();
  std::string yesterday = addDays(Time::now(), -1), tomorrow = addDays(Time::now(), 1);
  struct Case {
    bool active;
    std::string from, to;
    // Both end days belong to the period, so today to today applies, while a book that ended
    // yesterday or starts tomorrow does not. An empty day leaves that side open, and an inactive
    // book never applies.
    bool applies;
  } cases[] = {
      {true, "", "", true},        {true, "", yesterday, false}, {true, today, today, true},
      {true, tomorrow, "", false}, {false, "", "", false},       {true, yesterday, tomorrow, true},
  };
  for (const auto& cs : cases) {
    {
      std::lock_guard<StoreLock> g(gLock);
      DB& d = db();
      d.customers["c1"] = Customer{};
      d.customers["c1"].id = "c1";
      d.customers["c1"].groupId = "g1";
      d.customerGroups["g1"] = CustomerGroup{"g1", "Sỉ", 0, "pb1", ""};
      PriceBook& b = d.priceBooks["pb1"];
      b = PriceBook{"pb1", "Giá sỉ", cs.active, cs.from, cs.to, std::map<std::string, double>{{"n1", 9000}}};
    }
    auto p = pricing("?customer=c1");
    SCOPED_TRACE(cs.from + ".." + cs.to + (cs.active ? "" : " inactive"));
    EXPECT_EQ(p["book"], cs.applies ? R"({"n1":9000})" : "{}");
    // The name is left out altogether when the book does not apply, while book stays as an empty
    // object.
    EXPECT_EQ(p.count("bookName"), cs.applies ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vorda
