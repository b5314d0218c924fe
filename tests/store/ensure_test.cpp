/*
 * Tests ensure(), which completes a store in place: it fills groups of settings, draws missing
 * keys, and adds a first branch, a first administrator and stock maps where there are none. Each
 * test starts from newStore(), sets only what its case needs, calls ensure() and reads the result
 * back through the fields or through json::encode. The expect helpers hold the defaults of one
 * group, so that several tests check the same values. The variable VORDA_ADMIN_PASSWORD is state
 * of the whole process, which is why the tests run in a fixture that clears it.
 */
#include "store/ensure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "store/db.h"
#include "store/helpers.h"

namespace vorda {
namespace {

// Typed out in full, so a change of the default text must be made here too. The comparison is
// exact, down to the names in braces and the one space that joins the two literals after "{han}.".
const char kDebtMsg[] =
    "Chào {ten}, {cuahang} xin thông báo quý khách còn nợ {tongno}đ ({chitiet}). Vui lòng thanh toán trước {han}. "
    "Cảm ơn quý khách! LH: {sdt}";

// An empty text passes, so callers check the size as well. Capital A to F are refused.
bool isLowerHex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Only the version is set. The shop name is still empty and the paper width still 0, and those are
// the values that make ensure() fill their groups.
DB newStore() {
  DB d;
  d.version = 1;
  return d;
}

// The shop group apart from the shop name: its defaults when filled, else
// every field empty, false or 0.
void expectShopGroup(const Settings& s, bool filled) {
  // Both kinds of call fail on the same lines below, so the trace tells which one it was.
  SCOPED_TRACE(filled ? "shop group filled" : "shop group empty");
  EXPECT_EQ(s.receiptSize, filled ? "K80" : "");
  EXPECT_EQ(s.receiptFooter, filled ? "Cảm ơn quý khách và hẹn gặp lại!" : "");
  EXPECT_EQ(s.remindDays, filled ? 3 : 0);
  EXPECT_EQ(s.expiryDays, filled ? 30 : 0);
  EXPECT_EQ(s.defaultVAT, filled ? 8 : 0);
  EXPECT_EQ(s.pointEvery, filled ? 100000 : 0);
  EXPECT_EQ(s.pointValue, filled ? 1000 : 0);
  EXPECT_EQ(s.scalePrefix, filled ? "20,21" : "");
  EXPECT_EQ(s.scaleCodeLen, filled ? 5 : 0);
  // The default is true and the unfilled value false, so the flag itself is the wanted value.
  EXPECT_EQ(s.dealerLastPrice, filled);
}

// The print group's defaults, the tier list aside.
void expectPrintDefaults(const Settings& s) {
  // The width is a default and also the switch of its group: once it is 576 and no longer 0, the
  // next ensure() leaves the group alone.
  EXPECT_EQ(s.paperPx, 576);
  EXPECT_EQ(s.printMode, "browser");
  EXPECT_EQ(s.printCopies, 1);
  EXPECT_EQ(s.qrPrefix, "QJ");
  EXPECT_TRUE(s.voiceConfirm);
  EXPECT_EQ(s.hkdGroup, 2);
  EXPECT_EQ(s.vatGoods, 1);
  EXPECT_EQ(s.pitGoods, 0.5);
  EXPECT_EQ(s.vatService, 5);
  EXPECT_EQ(s.pitService, 2);
  EXPECT_EQ(s.debtMsg, kDebtMsg);
}

// The variable is cleared before each test because one inherited from the shell would change the
// administrator's password and fail the tests that expect the built-in one. It is cleared
// afterwards because a value set by a test would reach later tests in the same process; TearDown
// also runs when an ASSERT has ended the test early.
class Ensure : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("VORDA_ADMIN_PASSWORD"); }
  void TearDown() override { unsetenv("VORDA_ADMIN_PASSWORD"); }
};

TEST_F(Ensure, FreshStoreGetsEveryDefault) {
  DB d = newStore();
  ensure(d);
  const Settings& s = d.settings;

  // Shop group.
  EXPECT_EQ(s.shopName, "CỬA HÀNG VORDA");
  expectShopGroup(s, true);
  // Print group.
  expectPrintDefaults(s);
  ASSERT_EQ(s.tiers.size(), 4u);
  // One comparison of the encoded list covers the names, their order and every number, and also
  // how numbers are written: 1.2 keeps its decimal while 2 has none.
  EXPECT_EQ(json::encode(s.tiers),
            R"([{"name":"Thành viên","minSpend":0,"discountPct":0,"pointMul":1},)"
            R"({"name":"Bạc","minSpend":10000000,"discountPct":1,"pointMul":1.2},)"
            R"({"name":"Vàng","minSpend":50000000,"discountPct":2,"pointMul":1.5},)"
            R"({"name":"Kim cương","minSpend":200000000,"discountPct":3,"pointMul":2}])");
  // Key group.
  EXPECT_EQ(s.bankWebhookKey.size(), 16u);
  EXPECT_TRUE(isLowerHex(s.bankWebhookKey)) << s.bankWebhookKey;
  EXPECT_EQ(s.publicApiKey.size(), 32u);
  EXPECT_TRUE(isLowerHex(s.publicApiKey)) << s.publicApiKey;
  // A key made by writing one 16-digit draw twice would pass the size and digit checks; comparing
  // the halves catches it. Two honest halves agree by chance once in 2^64 draws.
  EXPECT_NE(s.publicApiKey.substr(0, 16), s.publicApiKey.substr(16));
  // Fields no group names stay empty, false or 0.
  EXPECT_EQ(s.address, "");
  EXPECT_EQ(s.phone, "");
  EXPECT_EQ(s.taxCode, "");
  EXPECT_FALSE(s.autoPrint);
  EXPECT_EQ(s.defaultCredit, 0);
  EXPECT_FALSE(s.pointsEnabled);
  EXPECT_FALSE(s.scaleIsPrice);
  EXPECT_FALSE(s.allowNegative);
  // A joined text is empty only if each of its parts is, so one check covers the four fields. The
  // printer and ghtk fields below are checked the same way.
  EXPECT_EQ(s.bankBin + s.bankAccount + s.bankName + s.bankOwner, "");
  EXPECT_FALSE(s.showQR);
  EXPECT_FALSE(s.requireShift);
  EXPECT_EQ(s.printerAddr + s.printerName + s.printerDevice, "");
  EXPECT_FALSE(s.openDrawer);
  EXPECT_EQ(s.ghtkToken + s.ghtkPickName + s.ghtkPickTel + s.ghtkPickAddr + s.ghtkPickProvince + s.ghtkPickDistrict +
                s.ghtkPickWard,
            "");

  // The default branch.
  ASSERT_EQ(d.branches.size(), 1u);
  EXPECT_EQ(json::encode(d.branches),
            R"({"CN1":{"id":"CN1","name":"Chi nhánh trung tâm","address":"","phone":""}})");

  // The first administrator.
  ASSERT_EQ(d.users.size(), 1u);
  // The id is random, so the entry cannot be looked up by key. begin() may be read here because
  // the ASSERT above has shown that there is one user.
  const auto& [key, u] = *d.users.begin();
  EXPECT_EQ(key, u.id);
  EXPECT_EQ(u.id.size(), 16u);
  EXPECT_TRUE(isLowerHex(u.id)) << u.id;
  EXPECT_EQ(u.username, "admin");
  EXPECT_EQ(u.name, "Quản trị");
  EXPECT_EQ(u.phone, "");
  EXPECT_EQ(u.role, "admin");
  EXPECT_TRUE(u.perms.isNull());
  EXPECT_TRUE(u.branches.isNull());
  EXPECT_TRUE(u.active);
  // The clock moves on between ensure() and this line, so the creation time is held to a bound
  // instead of an exact value.
  EXPECT_LE(std::abs(Time::now().sub(u.created)), int64_t(60e9));
  // The offset is in seconds: 7 * 3600 = 25200 stands for +07:00.
  EXPECT_EQ(u.created.offset(), 7 * 3600);
  EXPECT_EQ(u.salt.size(), 16u);
  // The salt is new on every run, so no fixed hash can be written here; it is computed again from
  // the salt that was stored.
  EXPECT_EQ(u.passHash, hashPw(u.salt, "tepuk"));
}

// Ids, keys and salts differ from run to run, so the test looks for pieces of the text instead of
// comparing all of it. A piece that spans neighbouring fields also fixes their order, and the
// closing brace after attempts shows that it ends its object.
TEST_F(Ensure, FreshStoreEncodesAbsentListsAndSessionsAsNull) {
  DB d = newStore();
  ensure(d);
  std::string text = json::encode(d);
  for (const char* part : {R"("moves":null)", R"("bankTxs":null)", R"("audit":null)", R"("pairKeys":null)",
                           R"("sessions":null,"attempts":null})", R"("perms":null,"branches":null)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  // The maps are present and empty.
  for (const char* part : {R"({"version":1,"seq":{},"settings":{)", R"("categories":{},"products":{})",
                           R"("lastPrices":{},"shifts":{})", R"("qrs":{},"bankTxs":null)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

TEST_F(Ensure, AdminPasswordComesFromTheInstallation) {
  // The last argument, 1, replaces a value that is already there.
  setenv("VORDA_ADMIN_PASSWORD", "Kho@2025", 1);
  DB d = newStore();
  ensure(d);
  ASSERT_EQ(d.users.size(), 1u);
  const User& u = d.users.begin()->second;
  EXPECT_EQ(u.passHash, hashPw(u.salt, "Kho@2025"));
  EXPECT_NE(u.passHash, hashPw(u.salt, "tepuk"));

  // An empty setting counts as none.
  setenv("VORDA_ADMIN_PASSWORD", "", 1);
  // A second store is needed: the first one already has its user, and ensure() adds an
  // administrator only where there are no users at all.
  DB e = newStore();
  ensure(e);
  const User& v = e.users.begin()->second;
  EXPECT_EQ(v.passHash, hashPw(v.salt, "tepuk"));
}

// What counts is whether the store has a user, not whether one is active. A shop that has switched
// off all its accounts must not find a new administrator after the next ensure().
TEST_F(Ensure, StoreWithOnlyInactiveUsersGetsNoAdministrator) {
  DB d = newStore();
  User u;
  u.id = "u1";
  u.username = "thungan";
  u.role = "staff";
  u.active = false;
  d.users["u1"] = u;
  ensure(d);
  ASSERT_EQ(d.users.size(), 1u);
  EXPECT_EQ(d.users.begin()->first, "u1");
  EXPECT_EQ(d.users.begin()->second.username, "thungan");
}

// Comparing the whole encoding shows that nothing is drawn again: a new key, id, salt or creation
// time on the second call would change the text.
TEST_F(Ensure, EnsuringTwiceChangesNothing) {
  DB d = newStore();
  ensure(d);
  std::string once = json::encode(d);
  ensure(d);
  EXPECT_EQ(json::encode(d), once);
}

TEST_F(Ensure, ZeroPaperWidthResetsThePrintGroupOnly) {
  // Builds a fresh store for each case, since ensure() changes the one it is given. Every print
  // setting here differs from its default, so a field that was wrongly kept or wrongly reset shows
  // up.
  auto custom = [] {
    DB d = newStore();
    Settings& s = d.settings;
    s.shopName = "Tạp hoá Minh";
    s.paperPx = 0;
    s.printMode = "lan";
    s.printerAddr = "192.168.1.50:9100";
    s.printCopies = 3;
    s.qrPrefix = "ZZ";
    s.voiceConfirm = false;
    s.hkdGroup = 3;
    s.vatGoods = 9;
    s.pitGoods = 9;
    s.vatService = 9;
    s.pitService = 9;
    s.debtMsg = "Nợ {tongno}";
    s.openDrawer = true;
    // The values follow the order of the encoded fields: name, minSpend 0, discountPct 5, pointMul
    // 3.
    s.tiers = {{"Khách quen", 0, 5, 3}};
    return d;
  };

  DB d = custom();
  ensure(d);
  const Settings& s = d.settings;
  expectPrintDefaults(s);
  // A non-empty tier list is kept; the printer address and drawer are not
  // part of the group.
  EXPECT_EQ(json::encode(s.tiers), R"([{"name":"Khách quen","minSpend":0,"discountPct":5,"pointMul":3}])");
  EXPECT_EQ(s.printerAddr, "192.168.1.50:9100");
  EXPECT_TRUE(s.openDrawer);

  // An empty tier list gets the four defaults, in order.
  DB e = custom();
  e.settings.tiers.make().clear();
  ensure(e);
  ASSERT_EQ(e.settings.tiers.size(), 4u);
  // The ASSERT above keeps the loop from reading past the end of a shorter list.
  const char* names[] = {"Thành viên", "Bạc", "Vàng", "Kim cương"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(e.settings.tiers.get()[i].name, names[i]);

  // Any other width keeps the shop's print settings, and an empty tier list
  // stays empty.
  DB f = custom();
  // 384 is neither 0 nor the default 576, so this shows that only 0 triggers the reset and not
  // every width that differs from the default.
  f.settings.paperPx = 384;
  f.settings.tiers.make().clear();
  ensure(f);
  EXPECT_EQ(f.settings.paperPx, 384);
  EXPECT_EQ(f.settings.printMode, "lan");
  EXPECT_EQ(f.settings.printCopies, 3);
  EXPECT_EQ(f.settings.qrPrefix, "ZZ");
  EXPECT_FALSE(f.settings.voiceConfirm);
  EXPECT_EQ(f.settings.hkdGroup, 3);
  EXPECT_EQ(f.settings.vatGoods, 9);
  EXPECT_EQ(f.settings.debtMsg, "Nợ {tongno}");
  EXPECT_TRUE(f.settings.tiers.empty());
}

// The shop name alone decides. The group's other fields are empty or 0 here as well, yet they are
// not filled one by one, because for a named shop such a value may be its own choice.
TEST_F(Ensure, ShopGroupOnlyWhenTheShopNameIsEmpty) {
  DB d = newStore();
  d.settings.shopName = "Tạp hoá Minh";
  d.settings.address = "12 Lê Lợi";
  d.settings.allowNegative = true;
  ensure(d);
  const Settings& s = d.settings;
  EXPECT_EQ(s.shopName, "Tạp hoá Minh");
  expectShopGroup(s, false);
  EXPECT_EQ(s.address, "12 Lê Lợi");
  EXPECT_TRUE(s.allowNegative);

  // With the name gone, the whole group comes back, over whatever it held.
  DB e = newStore();
  e.settings.receiptSize = "A4";
  e.settings.remindDays = 10;
  e.settings.dealerLastPrice = false;
  ensure(e);
  EXPECT_EQ(e.settings.shopName, "CỬA HÀNG VORDA");
  EXPECT_EQ(e.settings.receiptSize, "K80");
  EXPECT_EQ(e.settings.remindDays, 3);
  EXPECT_TRUE(e.settings.dealerLastPrice);
}

TEST_F(Ensure, KeysAreKeptWhenSetAndDrawnWhenEmpty) {
  DB d = newStore();
  d.settings.bankWebhookKey = "webhook-key";
  d.settings.publicApiKey = "api-key";
  ensure(d);
  EXPECT_EQ(d.settings.bankWebhookKey, "webhook-key");
  EXPECT_EQ(d.settings.publicApiKey, "api-key");

  // Only one key is cleared before the second call, which shows that each key is judged by itself:
  // this one is drawn anew while the other keeps its value.
  d.settings.bankWebhookKey.clear();
  ensure(d);
  EXPECT_EQ(d.settings.bankWebhookKey.size(), 16u);
  EXPECT_EQ(d.settings.publicApiKey, "api-key");

  // A constant key would pass the checks of size and digits; only two stores side by side show
  // that each gets its own.
  DB e = newStore(), f = newStore();
  ensure(e);
  ensure(f);
  EXPECT_NE(e.settings.bankWebhookKey, f.settings.bankWebhookKey);
  EXPECT_NE(e.settings.publicApiKey, f.settings.publicApiKey);
}

TEST_F(Ensure, BranchesAndProductStockAreCompleted) {
  DB d = newStore();
  Branch b;
  b.id = "b2";
  b.name = "Chi nhánh 2";
  d.branches["b2"] = b;
  Product withStock, without;
  withStock.id = "p1";
  // make() gives p1 a stock map to write into. The other product never gets one, so its stock is
  // still null when ensure() runs.
  withStock.stock.make()["b2"] = 4.5;
  without.id = "p2";
  d.products["p1"] = withStock;
  d.products["p2"] = without;
  ensure(d);
  // A store with a branch gets no CN1.
  ASSERT_EQ(d.branches.size(), 1u);
  EXPECT_EQ(d.branches.begin()->first, "b2");
  // Null and empty are two different states: the map must now exist, though it holds no branch.
  EXPECT_FALSE(d.products["p2"].stock.isNull());
  EXPECT_TRUE(d.products["p2"].stock.empty());
  EXPECT_EQ(json::encode(d.products["p1"].stock), R"({"b2":4.5})");
}

}  // namespace
}  // namespace vorda
