/*
 * Sends JSON through the HTTP API for the master records (branches, categories, partners, price
 * books, promotions) and checks the reply as well as the store behind it. To prove that a refusal
 * changed nothing, a test encodes the store with storeText before the request and compares it
 * afterwards, which also reveals a code number that was used up. States that the API would not
 * create are written straight into db() under gLock, in a block that ends before the next request
 * or storeText call, because storeText takes the lock itself. DeleteGuards wraps that pattern in
 * expectDelete and also watches whether a save was signalled. Many tables run in order on one
 * store, so later rows see what earlier ones left.
 */
#include <cmath>

#include "catalog/masterdata.h"
#include "catalog_fixture.h"
#include "store/persist.h"

namespace vorda {
namespace {

using testing::tokenHeader;

// The two fields every master record has.
struct Named {
  // Taken from the reply to a create, since the update path is built from it.
  std::string id;
  std::string name;
};
JSON_FIELDS(Named, JF(id), JF(name))

class MasterData : public testing::CatalogTest {};

// Runs one table over eight routes, so a new kind of record needs just a row with its path, its
// message and whether its name is trimmed. Both the create and the update must refuse a blank
// name.
TEST_F(MasterData, EveryKindRefusesABlankName) {
  struct Case {
    const char* path;
    const char* message;
    bool trimmed;  // customers and suppliers store the name trimmed
  } cases[] = {
      {"/api/branches", "Nhập tên chi nhánh", false},
      {"/api/categories", "Nhập tên nhóm hàng", false},
      {"/api/customer-groups", "Nhập tên nhóm khách", false},
      {"/api/delivery-partners", "Nhập tên đối tác giao hàng", false},
      {"/api/price-books", "Nhập tên bảng giá", false},
      {"/api/promotions", "Nhập tên chương trình", false},
      {"/api/customers", "Nhập tên khách hàng", true},
      {"/api/suppliers", "Nhập tên nhà cung cấp", true},
  };
  for (const auto& cs : cases) {
    std::string before = storeText();
    // The strings are raw, so the backslashes reach the JSON decoder, which turns them into a tab
    // and the ideographic space U+3000. A check for ASCII spaces alone would let the last name
    // through. A missing name and an empty one must give the same message.
    for (const char* blank : {R"({})", R"({"name":""})", R"({"name":" \t\u3000 "})"})
      EXPECT_EQ(errorOf(post(cs.path, blank)), cs.message) << cs.path << " " << blank;
    EXPECT_EQ(storeText(), before) << cs.path;  // no record and no code number taken

    // The name has two spaces on either side, which shows whether the kind stores it trimmed.
    // Blankness is tested on the trimmed text even where the untrimmed text is what gets stored.
    Named made = as<Named>(post(cs.path, R"({"name":"  Tên mới  "})"));
    EXPECT_EQ(made.name, cs.trimmed ? "Tên mới" : "  Tên mới  ") << cs.path;
    std::string path = std::string(cs.path) + "/" + made.id;
    // Taken anew, because the create above changed the store; the first snapshot would no longer
    // match.
    before = storeText();
    EXPECT_EQ(errorOf(put(path, R"({"name":"  "})")), cs.message) << path;
    EXPECT_EQ(storeText(), before) << path;
  }
}

// The limits are inclusive: -1 and 100.5 fall just outside and are refused, while 100 itself is
// accepted for both kinds.
TEST_F(MasterData, DiscountPercentsWithinZeroToHundred) {
  // One snapshot serves the whole loop of refusals, so it must be compared before the accepted
  // creates further down.
  std::string before = storeText();
  for (const char* path : {"/api/customer-groups", "/api/promotions"}) {
    for (const char* body : {R"({"name":"Sỉ","discountPct":-1})", R"({"name":"Sỉ","discountPct":100.5})"})
      EXPECT_EQ(errorOf(post(path, body)), "Giảm giá (%) phải từ 0 đến 100") << path << " " << body;
  }
  EXPECT_EQ(storeText(), before);  // no promotion code number taken either
  for (const char* path : {"/api/customer-groups", "/api/promotions"})
    EXPECT_EQ(post(path, R"({"name":"Sỉ","discountPct":100})")->status, 200) << path;
}

// Credit days give due dates: beyond ten years (or below none) a date would
// leave the calendar.
TEST_F(MasterData, CreditDaysWithinTenYears) {
  // 3651 is one day over the limit and -1 just below zero. 3000000000 does not fit in a signed
  // 32-bit number, yet must get the same range message and not a decoding error.
  std::string before = storeText();
  for (const char* path : {"/api/customers", "/api/suppliers"}) {
    for (const char* days : {"3651", "3000000000", "-1"})
      EXPECT_EQ(errorOf(post(path, std::string(R"({"name":"Nợ lâu","creditDays":)") + days + "}")),
                "Số ngày nợ phải từ 0 đến 3650 ngày")
          << path << " " << days;
  }
  EXPECT_EQ(storeText(), before);  // no code number taken either
  for (const char* path : {"/api/customers", "/api/suppliers"}) {
    // 3650 is the last accepted value. The record it creates is then used to show that an update
    // is held to the same limit as a create.
    auto made = post(path, R"({"name":"Nợ mười năm","creditDays":3650})");
    ASSERT_EQ(made->status, 200) << path;
    // Also used for the supplier's reply, since nothing but the id is read from it.
    Customer c;
    json::decode(made->body, c);
    EXPECT_EQ(errorOf(put(std::string(path) + "/" + c.id, R"({"name":"Nợ mười năm","creditDays":3651})")),
              "Số ngày nợ phải từ 0 đến 3650 ngày")
        << path;
  }
}

// Uniqueness is checked on create and on update. Codes are compared without regard to case, and an
// update must not clash with the record being saved.
TEST_F(MasterData, CustomerPhonesAndCodesAreUnique) {
  // The ids are given in the bodies so that the update paths below can name a1, b2 and c3
  // directly. Chi has neither phone nor code, which makes her the record to try a taken code on.
  for (const char* body : {R"({"id":"a1","name":"An","phone":"0901","code":"KH-AN"})",
                           R"({"id":"b2","name":"Bình","phone":"0902","code":"VIP1"})",
                           R"({"id":"c3","name":"Chi"})"})
    ASSERT_EQ(post("/api/customers", body)->status, 200) << body;
  // Compared once after the whole table, as none of its rows may change anything.
  std::string before = storeText();
  struct Case {
    const char* path;  // POST without an id, PUT with one
    const char* body;
    const char* error;
  } refused[] = {
      {"/api/customers", R"({"name":"X","phone":"0901"})", "Số điện thoại đã có ở khách An"},
      {"/api/customers", R"({"name":"X","code":"vip1"})", "Mã khách hàng đã tồn tại"},
      {"/api/customers", R"({"name":"X","code":"kH-aN","phone":"0999"})", "Mã khách hàng đã tồn tại"},
      // Each customer is tested for both before the next: a1 comes first.
      {"/api/customers", R"({"name":"X","code":"VIP1","phone":"0901"})", "Số điện thoại đã có ở khách An"},
      {"/api/customers", R"({"name":"X","code":"KH-AN","phone":"0902"})", "Mã khách hàng đã tồn tại"},
      {"/api/customers/b2", R"({"name":"Bình","code":"VIP1","phone":"0901"})", "Số điện thoại đã có ở khách An"},
      {"/api/customers/c3", R"({"name":"Chi","code":"vIp1"})", "Mã khách hàng đã tồn tại"},
  };
  // The error tells which check fired first. VIP1 with 0901 clashes with b2 by code and with a1 by
  // phone, and a1 wins; KH-AN with 0902 clashes with a1 by code before b2 is reached.
  for (const auto& cs : refused) {
    bool isPut = std::string(cs.path) != "/api/customers";
    auto res = isPut ? put(cs.path, cs.body) : post(cs.path, cs.body);
    EXPECT_EQ(errorOf(res), cs.error) << cs.path << " " << cs.body;
  }
  EXPECT_EQ(storeText(), before);

  // Its own phone and code are no clash; customers without phone never are.
  EXPECT_EQ(put("/api/customers/a1", R"({"name":"An","phone":"0901","code":"kh-an"})")->status, 200);
  EXPECT_EQ(post("/api/customers", R"({"name":"Dũng"})")->status, 200);
  EXPECT_EQ(put("/api/customers/c3", R"({"name":"Chi","phone":""})")->status, 200);
}

TEST_F(MasterData, CustomerSavesKeepTheServersFields) {
  // The body tries to set fields that belong to the server. The unpaid part must start at the full
  // opening debt of 500000, not at the 1 sent, and the points must start at zero.
  auto made = as<Customer>(post("/api/customers", R"({"name":" An ","openingDebt":500000,"openingRemain":1,
      "points":50,"totalPoints":70,"created":"2020-01-01T00:00:00Z","email":"an@x.vn"})"));
  EXPECT_EQ(made.name, "An");
  // The body has no code, so the first number of the KH counter is used, padded to six digits.
  EXPECT_EQ(made.code, "KH000001");
  EXPECT_EQ(made.openingRemain, 500000);
  EXPECT_EQ(made.points, 0);
  EXPECT_EQ(made.totalPoints, 0);
  // The creation time is the server's clock and not the 2020 date sent. A minute of tolerance
  // allows for a slow run.
  EXPECT_LT(std::llabs(made.created.unix() - Time::now().unix()), 60);
  {
    // Payments lower the unpaid part; sales earn points.
    std::lock_guard<StoreLock> g(gLock);
    // Written directly, as if 200000 of the 500000 had been paid. The saves below must keep these
    // values, whatever their bodies say.
    Customer& c = db().customers[made.id];
    c.openingRemain = 300000;
    c.points = 12;
    c.totalPoints = 40;
  }
  // The unpaid part moves by the change in the opening debt: 300000 + (600000 - 500000) = 400000,
  // then 400000 + (100000 - 600000) = -100000. The third step repeats the second, so the change is
  // 0 and the amount must stay; applying the debt itself again would show here.
  struct Step {
    double openingDebt;
    double remain;
  } steps[] = {{600000, 400000}, {100000, -100000}, {100000, -100000}};
  for (const auto& st : steps) {
    // The opening debt is put last so that its number and the closing brace can be appended. The
    // other fields include an id, points and a creation time that must all be ignored, and a note
    // that must be saved.
    std::string body = R"({"id":"other","name":"An","code":"","openingRemain":999,"points":1,"totalPoints":2,)"
                       R"("created":"2020-01-01T00:00:00Z","note":"ghi chú","openingDebt":)" +
                       json::encode(st.openingDebt) + "}";
    auto u = as<Customer>(put("/api/customers/" + made.id, body));
    EXPECT_EQ(u.openingRemain, st.remain) << st.openingDebt;
    EXPECT_EQ(u.id, made.id);
    EXPECT_EQ(u.code, "KH000001");  // an empty code keeps the stored one
    EXPECT_EQ(u.points, 12);
    EXPECT_EQ(u.totalPoints, 40);
    // Compares with the first reply exactly, not within a minute, so even a creation time set
    // again to the present would be noticed.
    EXPECT_TRUE(u.created.identical(made.created));
    EXPECT_EQ(u.note, "ghi chú");
    EXPECT_EQ(u.email, "");  // left out of the body: emptied
  }
  std::lock_guard<StoreLock> g(gLock);
  // A single record shows that the id "other" in the body did not create a second customer; the id
  // in the path decides.
  EXPECT_EQ(db().customers.size(), 1u);
  EXPECT_EQ(db().customers[made.id].openingRemain, -100000);
}

// Follows the customer test for suppliers: code, unpaid part and creation time come from the
// server, while plain fields such as the phone are replaced by the body.
TEST_F(MasterData, SupplierSavesKeepTheServersFields) {
  auto made = as<Supplier>(post("/api/suppliers", R"({"name":" Cty A ","openingDebt":800000,"openingRemain":5,
      "created":"2020-01-01T00:00:00Z","phone":"0903"})"));
  EXPECT_EQ(made.name, "Cty A");
  EXPECT_EQ(made.code, "NCC00001");
  EXPECT_EQ(made.openingRemain, 800000);
  EXPECT_LT(std::llabs(made.created.unix() - Time::now().unix()), 60);
  {
    std::lock_guard<StoreLock> g(gLock);
    // Stands for 600000 already paid, so that the next save has an unpaid part that differs from
    // the opening debt.
    db().suppliers[made.id].openingRemain = 200000;
  }
  auto u = as<Supplier>(put("/api/suppliers/" + made.id, R"({"name":"Cty A","openingDebt":700000,"openingRemain":0,
      "created":"2021-01-01T00:00:00Z"})"));
  // 200000 + (700000 - 800000) = 100000; the 0 sent as openingRemain is ignored.
  EXPECT_EQ(u.openingRemain, 100000);
  EXPECT_EQ(u.code, "NCC00001");
  EXPECT_TRUE(u.created.identical(made.created));
  EXPECT_EQ(u.phone, "");
  // Neither codes nor phones of suppliers need to be unique.
  EXPECT_EQ(post("/api/suppliers", R"({"name":"Cty B","code":"ncc00001","phone":"0903"})")->status, 200);
  // By now another supplier has the same phone and the same code in lower case, and the save still
  // passes.
  EXPECT_EQ(put("/api/suppliers/" + made.id, R"({"name":"Cty A","code":"NCC00001","phone":"0903"})")->status, 200);
}

// A generated code must not equal one that a user typed, in either case of letters. The counter
// steps past taken numbers until it finds a free one.
TEST_F(MasterData, GeneratedCodesSkipCodesTypedEarlier) {
  for (const char* body : {R"({"name":"A","code":"kh000001"})", R"({"name":"B","code":"KH000002"})"})
    ASSERT_EQ(post("/api/customers", body)->status, 200);
  // Numbers 1 and 2 are taken, the first of them in lower case, so the counter ends at 3.
  EXPECT_EQ(as<Customer>(post("/api/customers", R"({"name":"C","phone":"0901"})")).code, "KH000003");
  // A refused customer takes no number.
  EXPECT_EQ(errorOf(post("/api/customers", R"({"name":"D","phone":"0901"})")), "Số điện thoại đã có ở khách C");
  // Had the refused customer D used a number, this would be KH000005.
  EXPECT_EQ(as<Customer>(post("/api/customers", R"({"name":"E"})")).code, "KH000004");

  for (const char* body : {R"({"name":"X","code":"NCC00001"})", R"({"name":"Y","code":"ncc00002"})",
                           R"({"name":"Y2","code":"NCC00002"})"})
    ASSERT_EQ(post("/api/suppliers", body)->status, 200);
  // Two suppliers may share number 2, since their codes need not be unique, but a generated code
  // still passes over it.
  EXPECT_EQ(as<Supplier>(post("/api/suppliers", R"({"name":"Z"})")).code, "NCC00003");

  std::lock_guard<StoreLock> g(gLock);
  // The counter holds the last number given out, with the skipped ones included: 1 and 2 were
  // skipped, 3 and 4 were given.
  EXPECT_EQ(db().seq["KH"], 4);
  EXPECT_EQ(db().seq["NCC"], 3);
}

// A code in the body is ignored on create and on update alike. This is why a typed KM0001 does not
// clash but becomes KM0002.
TEST_F(MasterData, PromotionCodesComeFromTheServer) {
  auto first = as<Promotion>(post("/api/promotions", R"({"name":"Tết","code":"MINE","type":"invoice"})"));
  EXPECT_EQ(first.code, "KM0001");
  EXPECT_EQ(as<Promotion>(post("/api/promotions", R"({"name":"Hè","code":"KM0001"})")).code, "KM0002");
  // Both another code and an empty one must leave the stored code alone, while the type in the
  // same body is saved.
  for (const char* code : {"KM9999", ""}) {
    std::string body = std::string(R"({"name":"Tết 2","type":"gift","code":")") + code + "\"}";
    auto u = as<Promotion>(put("/api/promotions/" + first.id, body));
    EXPECT_EQ(u.code, "KM0001") << code;
    EXPECT_EQ(u.type, "gift");
  }
  std::lock_guard<StoreLock> g(gLock);
  // Two creates, two numbers: the updates took none.
  EXPECT_EQ(db().seq["KM"], 2);
}

// Clients get an object for items even when it was left out or sent as null.
TEST_F(MasterData, PriceBookItemsAreNeverNull) {
  struct Case {
    const char* body;
    const char* items;
  } cases[] = {
      {R"({"name":"Sỉ"})", "{}"},
      {R"({"name":"Sỉ","items":null})", "{}"},
      {R"({"name":"Sỉ","items":{"p2":900,"p1":1000.5}})", R"({"p1":1000.5,"p2":900})"},
  };
  for (const auto& cs : cases) {
    auto res = post("/api/price-books", cs.body);
    ASSERT_EQ(res->status, 200);
    // The closing brace in the searched text pins items as the last field of the record. The
    // expected keys are in sorted order, p1 before p2, although p2 was sent first.
    EXPECT_NE(res->body.find(std::string("\"items\":") + cs.items + "}"), std::string::npos) << res->body;
    Named made = as<Named>(res);
    // The body leaves items out, and that empties the map, also for the third case, which had two
    // prices. A client must therefore send the prices with each save it wants to keep them in.
    auto upd = put("/api/price-books/" + made.id, R"({"name":"Sỉ","active":true})");
    EXPECT_NE(upd->body.find("\"items\":{}}"), std::string::npos) << upd->body;
  }
}

class DeleteGuards : public testing::CatalogTest {
 protected:
  // Refused with error, or deleted when error is empty; a refusal changes
  // nothing and signals no save.
  void expectDelete(const std::string& path, const std::string& error) {
    std::string before = storeText();
    // Setup requests may have signalled a save already. Clearing the mark just before the delete
    // makes the checks below speak of this delete alone.
    TEST_clearDirty();
    auto res = del(path);
    if (error.empty()) {
      EXPECT_EQ(res->status, 200) << path << " " << res->body;
      EXPECT_TRUE(TEST_dirtyPending());
      return;
    }
    EXPECT_EQ(errorOf(res), error) << path;
    EXPECT_EQ(storeText(), before) << path;
    EXPECT_FALSE(TEST_dirtyPending()) << path;
  }
};

// Walks through the guards in the order in which they apply: last branch, stock, invoices. Each
// step removes the reason for the previous refusal so that the next guard is reached.
TEST_F(DeleteGuards, Branches) {
  expectDelete("/api/branches/CN1", "Phải còn ít nhất 1 chi nhánh");
  ASSERT_EQ(post("/api/branches", R"({"id":"CN2","name":"Chi nhánh 2"})")->status, 200);
  {
    std::lock_guard<StoreLock> g(gLock);
    // Stock of -2 counts as stock, since any amount other than zero holds the branch. The zero in
    // p2 and the missing map in p3 do not.
    db().products["p1"].stock = std::map<std::string, double>{{"CN1", 5}, {"CN2", -2}};
    db().products["p2"].stock = std::map<std::string, double>{{"CN2", 0}};
    db().products["p3"];  // no stock map at all
  }
  expectDelete("/api/branches/CN2", "Chi nhánh còn tồn kho, không xóa được");
  {
    std::lock_guard<StoreLock> g(gLock);
    // Zero stock lifts the first obstacle, so that the refusal now comes from the invoice; a
    // cancelled invoice is enough to hold the branch.
    db().products["p1"].stock.make()["CN2"] = 0;
    db().invoices["i1"].branchId = "CN2";
    db().invoices["i1"].status = "cancelled";
  }
  expectDelete("/api/branches/CN2", "Chi nhánh đã có giao dịch, không xóa được");
  {
    // Documents other than invoices do not hold a branch.
    std::lock_guard<StoreLock> g(gLock);
    // With the invoice gone, just a purchase, a transfer and a cash entry name CN2, and the delete
    // must succeed.
    db().invoices.clear();
    db().purchases["pn"].branchId = "CN2";
    db().transfers["ch"].fromBranch = "CN2";
    db().cash["pt"].branchId = "CN2";
  }
  expectDelete("/api/branches/CN2", "");
  // The last branch: its stock is not even looked at.
  expectDelete("/api/branches/CN1", "Phải còn ít nhất 1 chi nhánh");
}

// Sets up pairs in which the first record is held by a document and the second is not, or only by
// kinds of documents that do not count.
TEST_F(DeleteGuards, DocumentsHoldTheirCategoriesCustomersAndSuppliers) {
  {
    std::lock_guard<StoreLock> g(gLock);
    DB& d = db();
    for (const char* id : {"cat1", "cat2"}) d.categories[id] = Category{id, "Nhóm", ""};
    d.products["p1"].categoryId = "cat1";
    for (const char* id : {"k1", "k2"}) d.customers[id].id = id;
    d.customers["k2"].groupId = "g1";
    d.customerGroups["g1"] = CustomerGroup{"g1", "Sỉ", 0, "", ""};
    // k1 and s1 are held by one cancelled document each; k2 and s2 appear in orders and returns
    // only.
    d.invoices["i1"].customerId = "k1";
    d.invoices["i1"].status = "cancelled";
    d.orders["o1"].customerId = "k2";
    d.returns["r1"].customerId = "k2";
    for (const char* id : {"s1", "s2"}) d.suppliers[id].id = id;
    d.purchases["pn1"].supplierId = "s1";
    d.purchases["pn1"].status = "cancelled";
    d.pOrders["dhn1"].supplierId = "s2";
    d.pReturns["thn1"].supplierId = "s2";
  }
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/api/categories/cat1", "Nhóm đang có hàng hóa"},
      {"/api/categories/cat2", ""},
      {"/api/customers/k1", "Khách hàng đã có giao dịch, không xóa được"},  // a cancelled invoice counts
      {"/api/customers/k2", ""},                                            // orders and returns do not
      {"/api/suppliers/s1", "Nhà cung cấp đã có giao dịch, không xóa được"},
      {"/api/suppliers/s2", ""},
      {"/api/customer-groups/g1", ""},
      {"/api/customers/nope", "Không tìm thấy dữ liệu"},
  };
  // The deletes are real and share one store, so a row that needs a record must stand before the
  // row that removes it.
  for (const auto& cs : cases) expectDelete(cs.path, cs.error);
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().returns["r1"].customerId, "k2");  // references stay as they were
}

// Creates one record per kind as two users with different rights, then checks who may read what.
// The third user has no rights and shows what a login alone gives.
TEST_F(MasterData, WritePermissionsOfEachKind) {
  srv.addUser("ban", "1234", "staff", {"pos"});
  srv.addUser("kho", "1234", "staff", {"purchases"});
  srv.addUser("xem", "1234", "staff", {});
  std::string pos = srv.login("ban", "1234"), buyer = srv.login("kho", "1234"), none = srv.login("xem", "1234");
  // The numbers are the statuses expected for the user with "pos" and the one with "purchases".
  // The first may add customers and delivery partners, the second suppliers, and the other five
  // kinds refuse both.
  struct Case {
    const char* path;
    int pos, buyer;
  } cases[] = {
      {"/api/branches", 403, 403},        {"/api/categories", 403, 403}, {"/api/customer-groups", 403, 403},
      {"/api/delivery-partners", 200, 403}, {"/api/price-books", 403, 403}, {"/api/promotions", 403, 403},
      {"/api/customers", 200, 403},       {"/api/suppliers", 403, 200},
  };
  for (const auto& cs : cases) {
    // Goes to the client directly, because the request has to carry the token of a chosen user.
    EXPECT_EQ(c.Post(cs.path, tokenHeader(pos), R"({"name":"Bán"})", "application/json")->status, cs.pos) << cs.path;
    EXPECT_EQ(c.Post(cs.path, tokenHeader(buyer), R"({"name":"Kho"})", "application/json")->status, cs.buyer)
        << cs.path;
    // Any user reads the small lists; customers and suppliers below.
    if (std::string(cs.path) != "/api/customers" && std::string(cs.path) != "/api/suppliers") {
      EXPECT_EQ(c.Get(cs.path, tokenHeader(none))->status, 200) << cs.path;
    }
  }
  // Customers and suppliers, with their phones, addresses and debts, are
  // read by the rights of their own lists, whichever route asks.
  struct Read {
    const char* path;
    int pos, buyer;
  } reads[] = {{"/api/customers-list", 200, 403},
               {"/api/suppliers-list", 403, 200},
               {"/api/customers", 200, 403},
               {"/api/suppliers", 403, 200}};
  // The plain route and the -list route of a kind must answer alike; otherwise one would give out
  // what the other refuses.
  for (const auto& r : reads) {
    EXPECT_EQ(c.Get(r.path, tokenHeader(pos))->status, r.pos) << r.path;
    EXPECT_EQ(c.Get(r.path, tokenHeader(buyer))->status, r.buyer) << r.path;
    EXPECT_EQ(c.Get(r.path, tokenHeader(none))->status, 403) << r.path;
  }
}

// Covers two ways to an amount that cannot be stored: a body that carries it, and a sum of
// acceptable numbers that overflows.
TEST_F(MasterData, AnOpeningDebtTheStoreCannotHoldIsRefused) {
  const std::string tooLarge = "Dữ liệu gửi lên không hợp lệ: trường \"openingDebt\": số quá lớn";
  std::string before = storeText();
  // Bodies never carry such amounts.
  EXPECT_EQ(errorOf(post("/api/customers", R"({"name":"An","openingDebt":-1.5e308})")), tooLarge);
  // 1e400 is beyond the range of a double, unlike -1.5e308 above, which fits and is refused all
  // the same.
  EXPECT_EQ(post("/api/customers", R"({"name":"B","openingDebt":1e400})")->status, 400);
  EXPECT_EQ(storeText(), before);

  // A store written earlier may hold them: moving the unpaid part by the
  // change would overflow, and the store could no longer be written.
  auto made = as<Customer>(post("/api/customers", R"({"name":"An"})"));
  auto sup = as<Supplier>(post("/api/suppliers", R"({"name":"Cty"})"));
  {
    std::lock_guard<StoreLock> g(gLock);
    Customer& c = db().customers[made.id];
    // With a new debt of 1000 the change is 1000 + 1.7e308, and adding it to the unpaid 1.7e308
    // gives about 3.4e308. A double ends near 1.8e308, so the sum would be infinite, which JSON
    // cannot express. The supplier is the mirror image with a negative overflow.
    c.openingDebt = -1.7e308;
    c.openingRemain = 1.7e308;
    Supplier& s = db().suppliers[sup.id];
    s.openingDebt = 1.7e308;
    s.openingRemain = -1.7e308;
  }
  // Taken after the direct writes, so the comparison covers the two refused updates only.
  before = storeText();
  // The debt sent is small, yet the message is the one for a number too large, because the result
  // is what cannot be held.
  EXPECT_EQ(errorOf(put("/api/customers/" + made.id, R"({"name":"An","openingDebt":1000})")), tooLarge);
  EXPECT_EQ(errorOf(put("/api/suppliers/" + sup.id, R"({"name":"Cty","openingDebt":-1000})")), tooLarge);
  EXPECT_EQ(storeText(), before);
}

}  // namespace
}  // namespace vorda
