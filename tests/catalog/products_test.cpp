/*
 * Runs the product endpoints over HTTP: create, update, delete, variant groups, opening stock and
 * bulk prices. A test puts its starting products straight into db() under gLock, releases the
 * lock, sends requests through the fixture's client, then checks the reply and reads the store
 * back. Requests are sent only while the test does not hold gLock. Refusals are mostly checked by
 * comparing storeText() before and after, so a refused request must leave the whole store as it
 * was, audit entries and code numbers included.
 */
#include "catalog/products.h"

#include <algorithm>
#include <functional>

#include "catalog_fixture.h"
#include "store/persist.h"

namespace vorda {
namespace {

using testing::tokenHeader;

// The static helpers read and write db() directly, so a test can set up states the endpoints would
// refuse. The non-static ones go through srv and c, and so act as a logged-in user.
class Products : public testing::CatalogTest {
 protected:
  // A stored product; callers hold gLock.
  static Product& seed(const std::string& id, const std::string& code, const std::string& name,
                       const std::string& type = "normal") {
    Product& p = db().products[id];
    // Wipes whatever an earlier seed or request left under the same id.
    // UpdatesKeepIdentityAndGuardTheType seeds t1 once per case and needs each case to start from
    // a plain product.
    p = Product{};
    p.id = id;
    p.code = code;
    p.name = name;
    p.type = type;
    p.unit = "Cái";
    p.active = true;
    p.created = Time::local(2024, 5, 1, 9, 0, 0);
    // make() leaves an empty map rather than a null one. The reference returned below points into
    // the store, so callers set further fields only while they still hold gLock.
    p.stock.make();
    return p;
  }

  // The shop every saving case runs against: goods, a serial-tracked phone,
  // a service, a combo, an alias of the goods and an alias of the combo.
  static void seedCatalogue() {
    std::lock_guard<StoreLock> g(gLock);
    Product& n1 = seed("n1", "N1", "Nồi");
    n1.barcode = "BC-N";
    n1.price = 10000;
    n1.cost = 7000;
    // Twelve base units to one, with unit price 0 and its own barcode UB-1. Later cases check that
    // UB-1 does not block another product's barcode and that n1 can be saved again with it.
    n1.units = std::vector<UnitConv>{{"Thùng", 12, 0, "UB-1"}};
    Product& s1 = seed("s1", "S1", "Điện thoại");
    s1.trackSerial = true;
    s1.warrantyMonths = 12;
    s1.unit = "Chiếc";
    seed("sv", "SV", "Công lắp", "service");
    // This puts n1 in a combo, and a1 and ac below add an alias on each side of the rule: a1 may
    // be a combo part because its base is goods, ac may not because its base is a combo.
    seed("c1", "C1", "Bộ nồi", "combo").combo = std::vector<ComboItem>{{"n1", 2}};
    seed("a1", "A1", "Nồi (tên khác)", "alias").baseId = "n1";
    seed("ac", "AC", "Bộ nồi (tên khác)", "alias").baseId = "c1";
  }

  // Returns a copy, so the result stays usable after the lock is released. A missing id gives a
  // default Product with an empty id, which DeleteOutcomes uses to see that a product is gone;
  // find() is used so that looking does not insert one.
  static Product stored(const std::string& id) {
    std::lock_guard<StoreLock> g(gLock);
    auto it = db().products.find(id);
    return it == db().products.end() ? Product{} : it->second;
  }
  // Copies the entries with this action in the order of the audit list, so tests can index them by
  // the order of the saves. It takes gLock itself.
  static std::vector<AuditEntry> auditOf(const std::string& action) {
    std::lock_guard<StoreLock> g(gLock);
    std::vector<AuditEntry> out;
    for (const auto& e : db().audit)
      if (e.action == action) out.push_back(e);
    return out;
  }
  // Creates a staff user with these rights, logs in and returns the session token. With no
  // branches given, the user keeps what addUser set.
  std::string staff(const std::string& name, std::vector<std::string> perms,
                    std::vector<std::string> branches = {}) {
    std::string id = srv.addUser(name, "pw1234", "staff", std::move(perms));
    if (!branches.empty()) {
      std::lock_guard<StoreLock> g(gLock);
      // Written straight into the user before the login, so no check stands in the way of a branch
      // that does not exist, such as GONE in the opening stock test.
      db().users[id].branches = std::move(branches);
    }
    return srv.login(name, "pw1234");
  }
  // Like putAs below, sends the request under the given token, so the rights and branches of that
  // user decide the outcome.
  httplib::Result postAs(const std::string& tok, const std::string& path, const std::string& body) {
    return c.Post(path.c_str(), tokenHeader(tok), body, "application/json");
  }
  httplib::Result putAs(const std::string& tok, const std::string& path, const std::string& body) {
    return c.Put(path.c_str(), tokenHeader(tok), body, "application/json");
  }
};

// The cases also fix the order of the checks: a missing name is reported before a missing alias
// base, and an empty combo before a code already in use. Codes and barcodes are compared without
// regard to case, and the code is trimmed first: " n1 " clashes with N1 and the message quotes it
// as n1. A barcode is refused if it equals another product's code, not just its barcode.
TEST_F(Products, SavingRefusesWithTheExactTexts) {
  seedCatalogue();
  struct Case {
    const char* body;
    // The complete message, compared as a whole, so any change of wording fails the case.
    const char* error;
  } cases[] = {
      {R"({"name":" \t "})", "Nhập tên hàng hóa"},
      {R"({"type":"alias","baseId":"n1"})", "Nhập tên hàng hóa"},
      {R"({"name":"X","type":"alias"})", "Chọn mã hàng gốc (hàng thường) cho tên bán khác"},
      {R"({"name":"X","type":"alias","baseId":"a1"})", "Chọn mã hàng gốc (hàng thường) cho tên bán khác"},
      {R"({"name":"X","type":"combo"})", "Combo cần có hàng thành phần"},
      {R"({"name":"X","type":"combo","combo":[],"code":"N1"})", "Combo cần có hàng thành phần"},
      {R"({"name":"X","type":"combo","combo":[{"productId":"nope","qty":1}]})", "Thành phần combo không hợp lệ"},
      {R"({"name":"X","type":"combo","combo":[{"productId":"c1","qty":1}]})", "Thành phần combo không hợp lệ"},
      {R"({"name":"X","type":"combo","combo":[{"productId":"n1","qty":0}]})", "Thành phần combo không hợp lệ"},
      // The combo's stock is each part's stock divided by its quantity: a
      // quantity near zero would make it infinite.
      {R"({"name":"X","type":"combo","combo":[{"productId":"n1","qty":1e-310}]})", "Thành phần combo không hợp lệ"},
      {R"({"name":"X","type":"combo","combo":[{"productId":"n1","qty":0.0009}]})", "Thành phần combo không hợp lệ"},
      {R"({"name":"X","type":"combo","combo":[{"productId":"n1","qty":1000001}]})", "Thành phần combo không hợp lệ"},
      {R"({"name":"X","type":"combo","combo":[{"productId":"n1","qty":1},{"productId":"s1","qty":1}]})",
       "Không đưa hàng quản lý Serial/IMEI (Điện thoại) vào combo"},
      // combo → alias → combo would let a combo reach a combo (or itself).
      {R"({"name":"X","type":"combo","combo":[{"productId":"n1","qty":1},{"productId":"ac","qty":1}]})",
       "Không đưa tên bán khác của combo (Bộ nồi (tên khác)) vào combo"},
      {R"({"name":"X","code":" n1 "})", "Mã hàng n1 đã tồn tại (Nồi)"},
      {R"({"name":"X","barcode":"n1"})", "Mã vạch đã dùng cho hàng Nồi"},
      {R"({"name":"X","barcode":"bc-N"})", "Mã vạch đã dùng cho hàng Nồi"},
      {R"({"name":"X","units":[{"name":"Hộp","rate":2,"barcode":"c1"}]})", "Mã vạch đã dùng cho hàng Bộ nồi"},
      // Both tests on each product before the next: n1 comes before s1.
      {R"({"name":"X","code":"S1","barcode":"N1"})", "Mã vạch đã dùng cho hàng Nồi"},
      {R"({"name":"X","price":-1})", "Giá bán không được âm"},
      {R"({"name":"X","cost":-0.5})", "Giá vốn không được âm"},
      {R"({"name":"X","units":[{"name":"Hộp","rate":2,"price":-5}]})", "Giá bán của đơn vị Hộp không được âm"},
      // The documents' lines take the unit's rate and refuse one out of
      // bounds: so does the product.
      {R"({"name":"X","units":[{"name":"Hộp","rate":5e-324}]})", "Quy đổi đơn vị không hợp lệ: Hộp"},
      {R"({"name":"X","units":[{"name":"Hộp","rate":2000000}]})", "Quy đổi đơn vị không hợp lệ: Hộp"},
  };
  // One snapshot serves all cases because none of them may change the store. If one body were
  // accepted, its product would show in the comparison at the end.
  std::string before = storeText();
  for (const auto& cs : cases) EXPECT_EQ(errorOf(post("/api/products", cs.body)), cs.error) << cs.body;
  // rfind with position 0 matches only at the start of the text, so this checks the fixed prefix
  // and leaves the parser's own detail after the colon open.
  EXPECT_EQ(errorOf(post("/api/products", R"({"name":"X","price":"rẻ"})")).rfind("Dữ liệu gửi lên không hợp lệ: ", 0),
            0u);
  EXPECT_EQ(storeText(), before);  // no product and no code number taken
}

// Each body sends fields that do not fit its kind. The save is expected to succeed and to clear,
// replace or inherit those fields instead of refusing them.
TEST_F(Products, SavingCompletesEachKind) {
  seedCatalogue();
  struct Case {
    const char* body;
    // Runs on the decoded reply. The loop then compares that reply with the stored product, so
    // each check holds for both.
    std::function<void(const Product&)> check;
  } cases[] = {
      {R"({"name":"  Lắp đặt  ","type":"service","trackSerial":true,"trackBatch":true,"baseId":"n1",
          "combo":[{"productId":"n1","qty":1}]})",
       [](const Product& p) {
         // The product name loses its outer spaces, unlike a unit's name, which is kept as sent
         // further down.
         EXPECT_EQ(p.name, "Lắp đặt");
         // A service cannot be tracked, have a base or have parts, so all four fields sent are
         // dropped without an error.
         EXPECT_FALSE(p.trackSerial);
         EXPECT_FALSE(p.trackBatch);
         EXPECT_EQ(p.baseId, "");
         EXPECT_TRUE(p.combo.isNull());
         // No unit was sent and a service has no base to take one from, so the default applies.
         EXPECT_EQ(p.unit, "Cái");
       }},
      {R"({"name":"Máy","type":"alias","baseId":"s1","trackSerial":false,"warrantyMonths":1})",
       [](const Product& p) {
         // An alias takes tracking and warranty from its base, whatever the body says: false and 1
         // were sent, but s1 has true and 12.
         EXPECT_TRUE(p.trackSerial);
         EXPECT_EQ(p.warrantyMonths, 12);
         // The unit is inherited only when none is sent; the next case sends Hộp and keeps it.
         EXPECT_EQ(p.unit, "Chiếc");
         EXPECT_EQ(p.baseId, "s1");
       }},
      {R"({"name":"Máy hộp","type":"alias","baseId":"s1","unit":"Hộp"})",
       [](const Product& p) { EXPECT_EQ(p.unit, "Hộp"); }},
      {R"j({"name":"Bộ (khác)","type":"alias","baseId":"c1"})j", [](const Product& p) { EXPECT_EQ(p.baseId, "c1"); }},
      {R"j({"name":"Lắp (khác)","type":"alias","baseId":"sv"})j", [](const Product& p) { EXPECT_EQ(p.baseId, "sv"); }},
      {R"({"name":"Combo","type":"combo","trackBatch":true,
          "combo":[{"productId":"sv","qty":1},{"productId":"a1","qty":2}]})",
       [](const Product& p) {
         // A service and an alias of plain goods are both allowed as parts. The size is asserted
         // first because the next line indexes the second part.
         ASSERT_EQ(p.combo.size(), 2u);
         EXPECT_EQ(p.combo.get()[1].productId, "a1");
         EXPECT_FALSE(p.trackBatch);
       }},
      // Another product's unit barcode and barcode-like codes are no clash.
      {R"({"name":"Lẻ","id":"mine","active":false,"created":"2020-01-01T00:00:00Z","stock":{"CN1":99},
          "barcode":"UB-1","code":"BC-N"})",
       [](const Product& p) {
         // On creation the server sets id, active, created and stock itself. The body sent a value
         // for each of them and none survives.
         EXPECT_NE(p.id, "mine");
         EXPECT_TRUE(p.active);
         // Allows up to a minute between the save and this check, while the 2020 date in the body
         // would be far outside it.
         EXPECT_LT(std::llabs(p.created.unix() - Time::now().unix()), 60);
         // Empty but not null: the 99 sent for CN1 is dropped, yet the product still carries a
         // stock map.
         EXPECT_FALSE(p.stock.isNull());
         EXPECT_TRUE(p.stock.empty());
         // The code equals n1's barcode and is accepted. The reverse, a barcode equal to another
         // product's code, is refused in the test above.
         EXPECT_EQ(p.code, "BC-N");
       }},
      {R"({"name":"Bia","units":[{"name":" ","rate":1},{"name":"Thùng","rate":0},{"name":"Két","rate":-24},{"name":" Lốc ","rate":6}]})",
       [](const Product& p) {
         // Of the four units sent, three are dropped silently: one for a blank name, two for the
         // rates 0 and -24. A positive rate that is out of bounds is refused instead, as the test
         // above shows.
         ASSERT_EQ(p.units.size(), 1u);
         EXPECT_EQ(p.units.get()[0].name, " Lốc ");
       }},
      {R"({"name":"Quà","type":"gift","trackSerial":true})",
       [](const Product& p) {
         // A type outside the known ones is stored as sent, but does not get the tracking of
         // normal goods.
         EXPECT_EQ(p.type, "gift");
         EXPECT_FALSE(p.trackSerial);
       }},
      {R"({"name":"Sữa","trackBatch":true,"trackSerial":true,"type":""})",
       [](const Product& p) {
         // An empty type becomes normal, and normal goods may have both kinds of tracking at once.
         EXPECT_EQ(p.type, "normal");
         EXPECT_TRUE(p.trackBatch);
         EXPECT_TRUE(p.trackSerial);
       }},
  };
  for (const auto& cs : cases) {
    auto res = post("/api/products", cs.body);
    // Stops the test here if a save was refused, since an error body could not be decoded as a
    // product below.
    ASSERT_EQ(res->status, 200) << cs.body << " " << res->body;
    Product made = as<Product>(res);
    // Adds the request body to any failure inside the check, which would otherwise not tell which
    // case it came from.
    SCOPED_TRACE(cs.body);
    cs.check(made);
    // The reply is the stored product.
    EXPECT_EQ(json::encode(stored(made.id)), json::encode(made));
  }
}

TEST_F(Products, UpdatesKeepIdentityAndGuardTheType) {
  seedCatalogue();
  EXPECT_EQ(errorOf(put("/api/products/nope", R"({"name":"X"})")), "Không tìm thấy hàng hóa");
  {
    std::lock_guard<StoreLock> g(gLock);
    // Gives n1 real stock, so the update below has something to overwrite if it wrongly took the
    // 100 from its body.
    db().products["n1"].stock = std::map<std::string, double>{{"CN1", 3}};
  }
  Product before = stored("n1");
  // Its own code and barcodes are no clash; id, created and stock stay.
  auto u = as<Product>(put("/api/products/n1", R"({"id":"zzz","name":"Nồi to","code":"N1","barcode":"BC-N",
      "units":[{"name":"Thùng","rate":12,"barcode":"UB-1"}],"created":"2020-01-01T00:00:00Z",
      "stock":{"CN1":100},"active":false})"));
  // The path decides which product is updated; the id in the body is ignored.
  EXPECT_EQ(u.id, "n1");
  EXPECT_TRUE(u.created.identical(before.created));
  EXPECT_EQ(json::encode(u.stock), R"({"CN1":3})");
  EXPECT_FALSE(u.active);  // every other field comes from the body
  EXPECT_EQ(u.name, "Nồi to");
  // An empty code on an update keeps the present one rather than generating a new number.
  EXPECT_EQ(as<Product>(put("/api/products/n1", R"({"name":"Nồi","code":""})")).code, "N1");

  struct Case {
    // The guard looks at the sum over all branches: 5 and -5 make 0 and allow the change, although
    // neither branch is at zero. A total of 0.001 still counts as stock.
    std::map<std::string, double> stock;
    const char* error;  // empty: the change to a service is allowed
  } cases[] = {
      {{{"CN1", 5}}, "Hàng còn tồn kho, không đổi loại được"},
      {{{"CN1", 0.001}}, "Hàng còn tồn kho, không đổi loại được"},
      {{{"CN1", 5}, {"CN2", -5}}, ""},
      // 0.1 + 0.2 - 0.3 is 5.55e-17 in binary: no stock at three decimals.
      {{{"CN1", 0.1}, {"CN2", 0.2}, {"CN3", -0.3}}, ""},
  };
  for (const auto& cs : cases) {
    {
      std::lock_guard<StoreLock> g(gLock);
      // Seeded again for each case, because an allowed case leaves t1 behind as a service.
      Product& t = seed("t1", "T1", "Thử");
      t.stock = cs.stock;
    }
    // Taken after the seed, so the comparison covers only what the refused update did.
    std::string before = storeText();
    auto res = put("/api/products/t1", R"({"name":"Thử","type":"service"})");
    // Tests the first character, so an empty string selects the branch where the change is
    // allowed.
    if (*cs.error) {
      EXPECT_EQ(errorOf(res), cs.error);
      EXPECT_EQ(storeText(), before);
    } else {
      EXPECT_EQ(res->status, 200) << res->body;
      EXPECT_EQ(stored("t1").type, "service");
    }
  }
  // A product that is no normal goods changes type freely.
  EXPECT_EQ(put("/api/products/t1", R"({"name":"Thử","type":"normal"})")->status, 200);
}

// A combo may reach another combo in three ways: by a new part, by a part that turns into a combo,
// or by an alias pointed at one. The cases try each through an update.
TEST_F(Products, CombosNeverReachACombo) {
  seedCatalogue();
  {
    std::lock_guard<StoreLock> g(gLock);
    seed("n2", "N2", "Chảo");
    seed("x2", "X2", "Chảo (tên khác)", "alias").baseId = "n2";
    // c2 lists x2, not n2. Turning n2 into a combo must therefore be caught by following the
    // aliases of n2, not just by searching the parts for n2 itself.
    seed("c2", "C2", "Bộ chảo", "combo").combo = std::vector<ComboItem>{{"x2", 1}};
    seed("n3", "N3", "Vung");
    // n3 and its alias are in no combo, so n3 may become one, as long as a3 is not among its own
    // parts.
    seed("a3", "A3", "Vung (tên khác)", "alias").baseId = "n3";
  }
  struct Case {
    const char* path;
    const char* body;
    const char* error;
  } cases[] = {
      {"/api/products/n1", R"({"name":"Nồi","type":"combo","combo":[{"productId":"sv","qty":1}]})",
       "Hàng đang nằm trong combo Bộ nồi, không đổi thành combo được"},
      // Listed in a combo only through its alias.
      {"/api/products/n2", R"({"name":"Chảo","type":"combo","combo":[{"productId":"sv","qty":1}]})",
       "Hàng đang nằm trong combo Bộ chảo, không đổi thành combo được"},
      {"/api/products/x2", R"j({"name":"Chảo (tên khác)","type":"alias","baseId":"c1"})j",
       "Hàng đang nằm trong combo Bộ chảo, không làm tên bán khác của combo được"},
      {"/api/products/c1", R"({"name":"Bộ nồi","type":"combo","combo":[{"productId":"ac","qty":1}]})",
       "Không đưa tên bán khác của combo (Bộ nồi (tên khác)) vào combo"},
      {"/api/products/c1", R"({"name":"Bộ nồi","type":"combo","combo":[{"productId":"c1","qty":1}]})",
       "Thành phần combo không hợp lệ"},
      // The product's own alias, judged by the product's new kind.
      {"/api/products/n3", R"({"name":"Vung","type":"combo","combo":[{"productId":"a3","qty":1}]})",
       "Không đưa tên bán khác của combo (Vung (tên khác)) vào combo"},
      {"/api/products/n3", R"({"name":"Vung","type":"alias","baseId":"n3"})",
       "Chọn mã hàng gốc (hàng thường) cho tên bán khác"},
  };
  // Every case is refused, so each one meets the same seeded products and their order does not
  // matter.
  std::string before = storeText();
  for (const auto& cs : cases) EXPECT_EQ(errorOf(put(cs.path, cs.body)), cs.error) << cs.path << " " << cs.body;
  EXPECT_EQ(storeText(), before);

  // Outside every combo the change is allowed; its alias then stands for a
  // combo and cannot join one.
  ASSERT_EQ(put("/api/products/n3", R"({"name":"Vung","type":"combo","combo":[{"productId":"sv","qty":1}]})")->status,
            200);
  // The a3 record itself was not edited; it is refused because its base n3 is now a combo.
  EXPECT_EQ(errorOf(post("/api/products", R"({"name":"Y","type":"combo","combo":[{"productId":"a3","qty":1}]})")),
            "Không đưa tên bán khác của combo (Vung (tên khác)) vào combo");
  EXPECT_EQ(get("/api/products")->status, 200);
}

// A generated code is the next SP number that no product uses as its code or group code, compared
// without regard to case.
TEST_F(Products, GeneratedCodesSkipCodesInUse) {
  for (const char* body : {R"({"name":"A","code":"sp000001"})", R"({"name":"B","code":"SP000002"})"})
    ASSERT_EQ(post("/api/products", body)->status, 200);
  // 1 and 2 are taken by the codes typed in above, the first in lower case, so the next free
  // number is 3.
  EXPECT_EQ(as<Product>(post("/api/products", R"({"name":"C"})")).code, "SP000003");
  // A refused save must not use up a number: the next product gets 4, not 5.
  EXPECT_EQ(errorOf(post("/api/products", R"({"name":""})")), "Nhập tên hàng hóa");
  EXPECT_EQ(as<Product>(post("/api/products", R"({"name":"E"})")).code, "SP000004");
  {
    std::lock_guard<StoreLock> g(gLock);
    seed("g5", "sp000005", "Có mã");
    // A group code blocks a number too. With 5 held by a code and 6 by this group, the new group
    // gets 7.
    seed("g6", "G6", "Trong nhóm").groupCode = "SP000006";
  }
  auto made = as<std::vector<Product>>(post("/api/products", R"({"name":"Mũ","variants":[{},{}]})"));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].groupCode, "SP000007");
  // Variants number themselves within the group's code and take no SP numbers of their own.
  EXPECT_EQ(made[0].code, "SP000007-1");
  EXPECT_EQ(made[1].code, "SP000007-2");
  std::lock_guard<StoreLock> g(gLock);
  // The counter stands at the last number given out, with the skipped ones passed over for good.
  EXPECT_EQ(db().seq["SP"], 7);
}

// One request with variants makes one product per variant and answers with a list. The variants'
// field names are spelled in mixed case on purpose: attrs, Attrs and ATTRS must all be read.
TEST_F(Products, VariantGroups) {
  seedCatalogue();
  auto res = post("/api/products", R"({"name":"Áo","code":"AO","price":100000,"cost":50000,
      "units":[{"name":"Lố","rate":10}],"openStock":5,
      "variants":[{"attrs":"Đỏ","price":120000},{"Attrs":"Xanh","Barcode":"AOX"},
                  {"ATTRS":"Vàng","Code":"AO-V","Price":-1}]})");
  auto made = as<std::vector<Product>>(res);
  ASSERT_EQ(made.size(), 3u);
  struct Want {
    const char* code;
    const char* attrs;
    const char* barcode;
    // A variant's own price wins if valid. The second sends none and the third sends -1, so both
    // fall back to the 100000 of the request.
    double price;
  } want[] = {{"AO-1", "Đỏ", "", 120000}, {"AO-2", "Xanh", "AOX", 100000}, {"AO-V", "Vàng", "", 100000}};
  for (size_t i = 0; i < 3; ++i) {
    // The suffix is the variant's place in the list, and a code of its own replaces the whole
    // generated one: AO-1, AO-2, then AO-V.
    EXPECT_EQ(made[i].code, want[i].code);
    EXPECT_EQ(made[i].attrs, want[i].attrs);
    EXPECT_EQ(made[i].barcode, want[i].barcode);
    EXPECT_EQ(made[i].price, want[i].price);
    EXPECT_EQ(made[i].groupCode, "AO");
    EXPECT_EQ(made[i].cost, 50000);
    ASSERT_EQ(made[i].units.size(), 1u);
    EXPECT_TRUE(made[i].stock.empty());  // no opening stock in a group
    EXPECT_EQ(json::encode(stored(made[i].id)), json::encode(made[i]));
  }
  {
    std::lock_guard<StoreLock> g(gLock);
    // The request asked for an opening stock of 5, so this confirms that no stock take was written
    // for it either.
    EXPECT_TRUE(db().stockTakes.empty());
  }

  // The third variant is refused: the first two stay.
  EXPECT_EQ(errorOf(post("/api/products", R"({"name":"Quần","code":"QU",
      "variants":[{"Barcode":"Q1"},{"Barcode":"Q2"},{"Barcode":"bc-n"}]})")),
            "Mã vạch đã dùng cho hàng Nồi");
  std::lock_guard<StoreLock> g(gLock);
  std::vector<std::string> group;
  for (const auto& [id, p] : db().products)
    if (p.groupCode == "QU") group.push_back(p.code + "/" + p.barcode);
  // The loop meets the products in the map's order, which need not be that of the variants, so
  // sorting keeps the comparison stable.
  std::sort(group.begin(), group.end());
  EXPECT_EQ(group, (std::vector<std::string>{"QU-1/Q1", "QU-2/Q2"}));
}

TEST_F(Products, OpeningStockIsABalancedStockTake) {
  // The branch must exist first, as an unknown openBranch is replaced by another one.
  ASSERT_EQ(post("/api/branches", R"({"id":"CN2","name":"Chi nhánh 2"})")->status, 200);
  auto p = as<Product>(post("/api/products", R"({"name":"Gạo","unit":"Bao","openStock":10,"openBranch":"CN2"})"));
  EXPECT_EQ(json::encode(p.stock), R"({"CN2":10})");
  {
    std::lock_guard<StoreLock> g(gLock);
    // Asserted before begin() is dereferenced on the next line.
    ASSERT_EQ(db().stockTakes.size(), 1u);
    const StockTake& t = db().stockTakes.begin()->second;
    EXPECT_EQ(t.code, "KK000001");
    EXPECT_EQ(t.status, "balanced");
    EXPECT_EQ(t.note, "Tồn đầu khi tạo hàng");
    EXPECT_EQ(t.branchId, "CN2");
    EXPECT_EQ(t.userName, "Quản trị");
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines.get()[0].productId, p.id);
    EXPECT_EQ(t.lines.get()[0].code, p.code);
    EXPECT_EQ(t.lines.get()[0].name, "Gạo");
    EXPECT_EQ(t.lines.get()[0].unit, "Bao");
    // A new product starts from no stock, so actual and qty are both 10, and so is the balance of
    // the single stock move.
    EXPECT_EQ(t.lines.get()[0].actual, 10);
    EXPECT_EQ(t.lines.get()[0].qty, 10);
    ASSERT_EQ(db().moves.size(), 1u);
    const StockMove& m = db().moves.get()[0];
    EXPECT_EQ(m.type, "Kiểm kho");
    EXPECT_EQ(m.refCode, "KK000001");
    EXPECT_EQ(m.balance, 10);
  }

  std::string kho = staff("kho", {"products"}, {"CN2"});
  // GONE is not a branch in the store, so this user has no branch that stock could go to.
  std::string lost = staff("lost", {"products"}, {"GONE"});
  struct Case {
    std::string token;
    const char* body;
    // An unknown branch falls back to CN1, and one outside the user's list to the user's own CN2.
    // Negative opening stock is accepted. A service ignores the amount, and an amount of 0 needs
    // no branch, so even lost may save.
    const char* stock;  // the new product's stock
  } cases[] = {
      {token, R"({"name":"A","openStock":4,"openBranch":"NOPE"})", R"({"CN1":4})"},
      {token, R"({"name":"B","openStock":-3})", R"({"CN1":-3})"},
      {kho, R"({"name":"C","openStock":2,"openBranch":"CN1"})", R"({"CN2":2})"},  // not a branch of the user
      {token, R"({"name":"D","type":"service","openStock":2})", "{}"},
      {lost, R"({"name":"E","openStock":0})", "{}"},
  };
  for (const auto& cs : cases) {
    auto made = as<Product>(postAs(cs.token, "/api/products", cs.body));
    EXPECT_EQ(json::encode(stored(made.id).stock), cs.stock) << cs.body;
  }
  {
    std::lock_guard<StoreLock> g(gLock);
    // The first product plus A, B and C. D is a service and E has an amount of 0, so neither
    // writes a stock take.
    EXPECT_EQ(db().stockTakes.size(), 4u);
  }

  // Refused before the product is stored.
  std::string before = storeText();
  // The same user as in case E, but an amount of 1 needs a branch, and the refusal must come
  // before anything is written.
  EXPECT_EQ(errorOf(postAs(lost, "/api/products", R"({"name":"F","openStock":1})")), "Chi nhánh không tồn tại");
  EXPECT_EQ(errorOf(post("/api/products", R"({"name":"G","openStock":1e306})")),
            "Dữ liệu gửi lên không hợp lệ: trường \"openStock\": số quá lớn");
  EXPECT_EQ(storeText(), before);
}

TEST_F(Products, CostFollowsTheCostRight) {
  std::string kho = staff("kho", {"products"});
  std::string kt = staff("kt", {"products", "products_cost"});
  // A new product keeps the cost sent whoever sends it; the reply shows it
  // only to those who may see costs.
  struct Case {
    std::string token;
    // The cost expected in the reply; a hidden cost reads as 0, while the stored one is 5000 in
    // every case.
    double shown;
  } cases[] = {{kho, 0}, {kt, 5000}, {token, 5000}};
  for (const auto& cs : cases) {
    auto made = as<Product>(postAs(cs.token, "/api/products", R"({"name":"A","cost":5000,"price":9000})"));
    EXPECT_EQ(made.cost, cs.shown);
    EXPECT_EQ(stored(made.id).cost, 5000);
    auto group = as<std::vector<Product>>(
        postAs(cs.token, "/api/products", R"({"name":"V","cost":5000,"variants":[{},{"Price":7000}]})"));
    ASSERT_EQ(group.size(), 2u);
    for (const Product& v : group) {
      EXPECT_EQ(v.cost, cs.shown);
      EXPECT_EQ(stored(v.id).cost, 5000);
    }
  }
  // Opening stock is valued at the cost sent.
  auto opened = as<Product>(postAs(kho, "/api/products", R"({"name":"O","cost":4321,"openStock":10})"));
  {
    std::lock_guard<StoreLock> g(gLock);
    // Points into the store, so it is used only inside this block, under the lock.
    const StockTake* take = nullptr;
    for (const auto& [id, t] : db().stockTakes)
      if (!t.lines.empty() && t.lines.get()[0].productId == opened.id) take = &t;
    ASSERT_NE(take, nullptr);
    // 10 units at 4321 each. The user kho may not see costs, yet the stock take and the stock move
    // carry the cost that was sent.
    EXPECT_EQ(take->valueDiff, 43210);
    EXPECT_EQ(db().moves.get().back().cost, 4321);
  }

  auto made = as<Product>(postAs(kt, "/api/products", R"({"name":"Bút","code":"BUT","cost":5000,"price":9000})"));
  std::string path = "/api/products/" + made.id;
  // Without the cost right a sent cost is ignored and the stored one hidden.
  auto u = as<Product>(putAs(kho, path, R"({"name":"Bút bi","code":"BUT","cost":9999,"price":12000})"));
  EXPECT_EQ(u.cost, 0);
  EXPECT_EQ(stored(made.id).cost, 5000);
  EXPECT_EQ(stored(made.id).price, 12000);
  auto prices = auditOf("Đổi giá bán");
  // Just the change from 9000 to 12000: the products created above with a price wrote no such
  // entry.
  ASSERT_EQ(prices.size(), 1u);
  EXPECT_EQ(prices[0].ref, "BUT");
  // Carries the name from before the save, although the same request renamed it to Bút bi. Dots
  // separate the thousands.
  EXPECT_EQ(prices[0].detail, "Bút: 9.000 → 12.000");
  EXPECT_EQ(prices[0].user, "Nhân viên kho");
  // The 9999 sent by kho was dropped before the comparison, so no cost change is recorded.
  EXPECT_TRUE(auditOf("Đổi giá vốn").empty());

  u = as<Product>(putAs(kt, path, R"({"name":"Bút máy","code":"BUT2","cost":6000,"price":12000})"));
  EXPECT_EQ(u.cost, 6000);
  auto costs = auditOf("Đổi giá vốn");
  ASSERT_EQ(costs.size(), 1u);
  EXPECT_EQ(costs[0].ref, "BUT2");  // the code after the save
  EXPECT_EQ(costs[0].detail, "Bút bi: 5.000 → 6.000");
  // The price was sent again as 12000, so this save adds a cost entry only.
  EXPECT_EQ(auditOf("Đổi giá bán").size(), 1u);

  // An unchanged save writes nothing.
  ASSERT_EQ(put(path, R"({"name":"Bút máy","code":"BUT2","cost":6000,"price":12000})")->status, 200);
  EXPECT_EQ(auditOf("Đổi giá bán").size(), 1u);
  EXPECT_EQ(auditOf("Đổi giá vốn").size(), 1u);
}

// A product with transactions is deactivated, one used by an alias or combo is refused, and any
// other is removed.
TEST_F(Products, DeleteOutcomes) {
  seedCatalogue();
  {
    std::lock_guard<StoreLock> g(gLock);
    seed("mv", "MV", "Đã nhập");
    StockMove m;
    m.productId = "mv";
    m.branchId = "CN1";
    m.qty = 1;
    // A single stock move is enough to make mv a product with history.
    db().moves.make().push_back(m);
    // A service moves no stock, but its sale still needs it.
    seed("sold", "SOLD", "Công đã bán", "service");
    Line l;
    l.productId = "sold";
    l.qty = 1;
    // An invoice line without any stock move, so the history check has to look at sales documents
    // as well as moves.
    db().invoices["i1"].lines.make().push_back(l);
    seed("n2", "N2", "Chảo");
    seed("c2", "C2", "Bộ chảo", "combo").combo = std::vector<ComboItem>{{"sv", 1}, {"n2", 1}};
    seed("pl", "PL", "Hàng mới");
  }
  // The cases share one store and run in order. n1 is tried twice: first both its alias and its
  // combo stand in the way and the alias is reported; after a1 is deleted the combo is.
  struct Case {
    const char* id;
    const char* error;  // empty: answered with msg
    const char* msg;
  } cases[] = {
      {"nope", "Không tìm thấy hàng hóa", ""},
      {"mv", "", "Hàng hóa đã có giao dịch nên được chuyển sang Ngừng kinh doanh"},
      {"sold", "", "Hàng hóa đã có giao dịch nên được chuyển sang Ngừng kinh doanh"},
      {"n1", "Đang có tên bán khác dùng mã này: Nồi (tên khác)", ""},
      {"n2", "Hàng nằm trong combo Bộ chảo", ""},
      {"pl", "", "Đã xóa"},
      {"a1", "", "Đã xóa"},
      {"n1", "Hàng nằm trong combo Bộ nồi", ""},  // its alias is gone, its combo is not
  };
  struct Msg {
    std::string msg;
  };
  for (const auto& cs : cases) {
    // Taken inside the loop, because the successful deletes before a case have already changed the
    // store.
    std::string before = storeText();
    auto res = del(std::string("/api/products/") + cs.id);
    if (*cs.error) {
      EXPECT_EQ(errorOf(res), cs.error) << cs.id;
      EXPECT_EQ(storeText(), before) << cs.id;
      continue;
    }
    ASSERT_EQ(res->status, 200) << cs.id;
    // Compares the raw body, including the line break the server puts after the JSON.
    EXPECT_EQ(res->body, std::string(R"({"msg":")") + cs.msg + "\"}\n") << cs.id;
  }
  EXPECT_FALSE(stored("mv").active);
  EXPECT_FALSE(stored("sold").active);
  EXPECT_EQ(stored("mv").name, "Đã nhập");
  // stored() gives an empty id for a missing product, so pl is really gone, while mv and sold
  // above are only inactive.
  EXPECT_EQ(stored("pl").id, "");
  auto removed = auditOf("Xóa hàng hóa");
  ASSERT_EQ(removed.size(), 2u);  // deactivating writes none
  EXPECT_EQ(removed[0].ref, "PL");
  EXPECT_EQ(removed[0].detail, "Hàng mới");
  EXPECT_EQ(removed[1].ref, "A1");
}

TEST_F(Products, BulkPrices) {
  {
    std::lock_guard<StoreLock> g(gLock);
    seed("p1", "P1", "Bút").price = 10000;
    seed("p2", "P2", "Vở").price = 5000;
    // Left without a price, so its audit entry below starts from 0.
    seed("p3", "P3", "Thước");
  }
  std::string before = storeText();
  // The first is a wrong value inside an object, the second a body that is no object at all.
  for (const char* bad : {R"({"p1":"x"})", R"([1])"})
    EXPECT_EQ(errorOf(post("/api/products/prices", bad)).rfind("Dữ liệu gửi lên không hợp lệ: ", 0), 0u) << bad;
  EXPECT_EQ(storeText(), before);

  // Covers a changed price, an equal one, an unknown id and a fraction. The unknown id is skipped
  // without failing the others.
  auto res = post("/api/products/prices", R"({"p1":15000,"p2":5000,"nope":1,"p3":1250.5})");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  EXPECT_EQ(stored("p1").price, 15000);
  EXPECT_EQ(stored("p3").price, 1250.5);  // as sent
  auto log = auditOf("Đổi giá bán");
  ASSERT_EQ(log.size(), 2u);  // p2 kept its price
  EXPECT_EQ(log[0].ref, "P1");
  EXPECT_EQ(log[0].detail, "Bút: 10.000 → 15.000");
  // The log rounds to whole units for display, 1250.5 to 1.251 with a dot for the thousands, while
  // the stored price keeps its fraction.
  EXPECT_EQ(log[1].detail, "Thước: 0 → 1.251");
  std::lock_guard<StoreLock> g(gLock);
  // The skipped id must not have been inserted by looking it up.
  EXPECT_FALSE(db().products.count("nope"));
}

TEST_F(Products, VatRatesAndBulkPricesOutOfRange) {
  {
    std::lock_guard<StoreLock> g(gLock);
    seed("p1", "P1", "Bút").price = 10000;
    // Written past the endpoint, which would refuse -5. Changing it to another negative rate, -6,
    // is refused below, while sending -5 back unchanged is accepted.
    seed("old", "OLD", "Hàng cũ").vatRate = -5;  // stored before rates were checked
  }
  std::string before = storeText();
  struct Case {
    const char* path;
    const char* body;
    const char* error;
  } cases[] = {
      {"/api/products", R"({"name":"X","vatRate":-1})", "Thuế suất VAT không được âm"},
      {"/api/products", R"({"name":"X","vatRate":100.5})", "Thuế suất VAT không được quá 100%"},
      {"/api/products/p1", R"({"name":"Bút","code":"P1","price":10000,"vatRate":-1})", "Thuế suất VAT không được âm"},
      {"/api/products/old", R"({"name":"Hàng cũ","code":"OLD","vatRate":-6})", "Thuế suất VAT không được âm"},
      {"/api/products/prices", R"({"p1":15000,"old":-1})", "Giá bán không được âm"},
  };
  for (const auto& cs : cases) {
    std::string path = cs.path;
    // Creating and bulk pricing are POST requests; the paths that name one product are updates and
    // use PUT.
    auto res = path == "/api/products" || path == "/api/products/prices" ? post(path, cs.body) : put(path, cs.body);
    EXPECT_EQ(errorOf(res), cs.error) << cs.path << " " << cs.body;
  }
  EXPECT_EQ(storeText(), before);  // not even p1's valid new price, nor its audit entry

  // A rate stored earlier does not block other edits; the edges are rates.
  EXPECT_EQ(as<Product>(put("/api/products/old", R"({"name":"Hàng mới","code":"OLD","vatRate":-5})")).name,
            "Hàng mới");
  // 100 is accepted here and 100.5 refused above; likewise 0 is accepted and -1 refused.
  EXPECT_EQ(as<Product>(post("/api/products", R"({"name":"Y","vatRate":100})")).vatRate, 100);
  EXPECT_EQ(as<Product>(post("/api/products", R"({"name":"Z","vatRate":0})")).vatRate, 0);
}

}  // namespace
}  // namespace vorda
