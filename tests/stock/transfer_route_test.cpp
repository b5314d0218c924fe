// Transfers between branches through the API: goods in neither branch while
// sending, receipt and cancellation, batches and serials following the
// goods, and the checks at creation.
#include <mutex>

#include "sales/fixture.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

// Fixture with two branches and all goods at CN1, so whatever turns up at CN2 came by a transfer.
// The helpers take gLock themselves; tests hold it only in short blocks that end before the next
// request.
class TransferRoute : public testing::HttpTest {
 protected:
  // The parts match the stock they belong to: batches of 3 + 5 for the 8 of L, and two serials for
  // the 2 of S.
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    DB& d = db();
    d.branches["CN2"] = Branch{"CN2", "Kho Thủ Đức", "", ""};
    d.branches.at("CN1").name = "Cửa hàng chính";
    goods("G", 10).cost = 2500;
    Product& lots = goods("L", 8);
    lots.trackBatch = true;
    lots.cost = 1000;
    d.batches["b1"] = Batch{"b1", "L", "CN1", "LO1", "2027-01-01", 3};
    d.batches["b2"] = Batch{"b2", "L", "CN1", "LO2", "2027-06-01", 5};
    Product& phone = goods("S", 2);
    phone.trackSerial = true;
    phone.cost = 3000000;
    // A serial has to be "in" at the sending branch to be picked for a transfer.
    for (const char* n : {"IM1", "IM2"}) {
      Serial& s = d.serials[n];
      s.id = n;
      s.productId = "S";
      s.branchId = "CN1";
      s.serial = n;
      s.status = "in";
    }
    goods("C", 0).type = "combo";
  }
  // A normal product with stock at CN1.
  static Product& goods(const std::string& id, double stock) { return testing::SalesStore::product(id, 0, stock); }
  // A branch without a stock entry reads as 0, which is how CN2 starts out. An unknown product
  // throws.
  static double stockAt(const std::string& id, const std::string& branch) {
    std::lock_guard<StoreLock> g(gLock);
    const auto& s = db().products.at(id).stock.get();
    auto it = s.find(branch);
    return it == s.end() ? 0 : it->second;
  }
  // Adds up batches by code and expiry, not by id, so a batch that arrives at CN2 under another id
  // is still recognised. Emptied batches stay in the result with 0.
  static std::map<std::string, double> lots(const std::string& branch) {
    std::lock_guard<StoreLock> g(gLock);
    std::map<std::string, double> out;
    for (const auto& [id, b] : db().batches)
      if (b.branchId == branch) out[b.code + " " + b.expiry] += b.qty;
    return out;
  }
  // Status and branch in one text, such as "in@CN1", so that one comparison checks both.
  static std::string serialAt(const std::string& id) {
    std::lock_guard<StoreLock> g(gLock);
    const Serial& s = db().serials.at(id);
    return s.status + "@" + s.branchId;
  }
  // The lines are pasted in as raw JSON and must be valid as they are. The note is the same for
  // all transfers, and the list search below looks for it.
  static std::string body(const std::string& from, const std::string& to, const std::string& lines) {
    return R"({"fromBranch":")" + from + R"(","toBranch":")" + to + R"(","note":"bổ sung kho","lines":[)" + lines +
           "]}";
  }
};

// One transfer with goods of three kinds, checked after sending and again after receipt.
TEST_F(TransferRoute, SentReceivedAndListed) {
  auto t = as<Transfer>(post("/api/transfers", body("CN1", "CN2", R"(
      {"productId":"G","qty":2,"rate":12,"unit":"Thùng"},
      {"productId":"L","qty":4,"batchCode":"LO2"},
      {"productId":"S","qty":2,"serials":["IM1","IM2"]},
      {"productId":"G","qty":0})")));
  EXPECT_EQ(t.code, "CH000001");
  EXPECT_EQ(t.status, "sending");
  EXPECT_EQ(t.userName, "Quản trị");
  EXPECT_TRUE(t.recvTime.isZero());
  // The line with quantity 0 is dropped, leaving three of the four.
  ASSERT_EQ(t.lines.size(), 3u);
  const Line& g = t.lines.get()[0];
  EXPECT_EQ(g.rate, 1);  // rate forced to 1: 2 base units move
  EXPECT_EQ(g.unit, "Cái");
  EXPECT_EQ(g.cost, 2500);
  EXPECT_EQ(g.amount, 5000);
  // The line asked for LO2, so b2 gives all 4 although LO1 expires earlier.
  const auto& allocs = t.lines.get()[1].allocs.get();
  ASSERT_EQ(allocs.size(), 1u);
  EXPECT_EQ(allocs[0].batchId, "b2");
  EXPECT_EQ(allocs[0].qty, 4);
  // 2 × 2,500 for G, 4 × 1,000 for L and 2 × 3,000,000 for S.
  EXPECT_EQ(t.total, 5000 + 4000 + 6000000);

  // On the way: in neither branch, the serials travelling.
  EXPECT_EQ(stockAt("G", "CN1"), 8);
  EXPECT_EQ(stockAt("G", "CN2"), 0);
  EXPECT_EQ(stockAt("L", "CN1"), 4);
  EXPECT_EQ(stockAt("L", "CN2"), 0);
  // While travelling, the serial keeps the sending branch and only its status changes.
  EXPECT_EQ(serialAt("IM1"), "transfer@CN1");
  // LO2 had 5 and gave 4; LO1 was not asked for.
  EXPECT_EQ(lots("CN1"), (std::map<std::string, double>{{"LO1 2027-01-01", 3}, {"LO2 2027-06-01", 1}}));
  {
    std::lock_guard<StoreLock> lock(gLock);
    // The first move in the store is that of the first line, G, so setting up the goods posted
    // none.
    const StockMove& m = db().moves.get().front();
    EXPECT_EQ(m.type, "Chuyển hàng đi");
    EXPECT_EQ(m.partner, "Kho Thủ Đức");
    EXPECT_EQ(m.qty, -2);
    EXPECT_EQ(m.time, t.time);
  }
  // Transfers carry no branch: every branch filter lists them.
  for (const char* q : {"", "?branch=CN1", "?branch=CN2", "?branch=khac", "?q=bo%20sung&status=sending"}) {
    // "khac" is no branch at all and still lists the transfer. The last query finds the note "bổ
    // sung kho" without its diacritics and filters by status as well.
    SCOPED_TRACE(q);
    auto listed = as<std::vector<Transfer>>(get(std::string("/api/transfers") + q));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, t.id);
  }
  // The path takes the transfer's code in place of its id.
  EXPECT_EQ(as<Transfer>(get("/api/transfers/CH000001")).id, t.id);
  // A serial on the way cannot be sold or sent again.
  EXPECT_EQ(errorOf(post("/api/transfers", body("CN1", "CN2", R"({"productId":"S","qty":1,"serials":["IM1"]})"))),
            "Serial/IMEI IM1 không có trong kho");

  // Any word but "cancel" receives.
  auto got = as<Transfer>(post("/api/transfers/" + t.id + "/nhan", ""));
  EXPECT_EQ(got.status, "received");
  EXPECT_FALSE(got.recvTime.isZero());
  // Still 8: the goods left CN1 on sending and are not taken off again on receipt.
  EXPECT_EQ(stockAt("G", "CN1"), 8);
  EXPECT_EQ(stockAt("G", "CN2"), 2);
  EXPECT_EQ(stockAt("L", "CN2"), 4);
  EXPECT_EQ(stockAt("S", "CN2"), 2);
  EXPECT_EQ(serialAt("IM1"), "in@CN2");
  EXPECT_EQ(serialAt("IM2"), "in@CN2");
  // The goods arrive with the code and expiry of the batch they were taken from.
  EXPECT_EQ(lots("CN2"), (std::map<std::string, double>{{"LO2 2027-06-01", 4}}));
  {
    std::lock_guard<StoreLock> lock(gLock);
    const StockMove& m = db().moves.get().back();
    EXPECT_EQ(m.type, "Nhận hàng chuyển");
    // Here the partner is the sending branch; in the move for sending it was the receiving one.
    EXPECT_EQ(m.partner, "Cửa hàng chính");
    EXPECT_EQ(m.branchId, "CN2");
  }
  // Receipt is final: a second one would add the goods twice, and a cancellation would give CN1
  // goods that CN2 already has.
  EXPECT_EQ(errorOf(post("/api/transfers/" + t.id + "/receive", "")), "Phiếu chuyển không ở trạng thái đang chuyển");
  EXPECT_EQ(errorOf(post("/api/transfers/" + t.id + "/cancel", "")), "Phiếu chuyển không ở trạng thái đang chuyển");
  EXPECT_EQ(errorOf(post("/api/transfers/khong-co/receive", "")), "Không tìm thấy phiếu chuyển");
}

// L names no batch, so its 5 come from the earliest expiry first: 3 of LO1, then 2 of LO2. The
// spaces around " IM2 " are trimmed before the serial is looked up.
TEST_F(TransferRoute, CancelledGoodsGoBackToTheirOwnBatches) {
  auto t = as<Transfer>(post("/api/transfers", body("CN1", "CN2", R"(
      {"productId":"L","qty":5},{"productId":"S","qty":1,"serials":[" IM2 "]})")));
  EXPECT_EQ(lots("CN1"), (std::map<std::string, double>{{"LO1 2027-01-01", 0}, {"LO2 2027-06-01", 3}}));
  auto back = as<Transfer>(post("/api/transfers/" + t.id + "/cancel", ""));
  EXPECT_EQ(back.status, "cancelled");
  // Only receipt sets recvTime; cancelling leaves it empty.
  EXPECT_TRUE(back.recvTime.isZero());
  EXPECT_EQ(stockAt("L", "CN1"), 8);
  EXPECT_EQ(stockAt("L", "CN2"), 0);
  EXPECT_EQ(serialAt("IM2"), "in@CN1");
  {
    std::lock_guard<StoreLock> lock(gLock);
    // Each batch gets back what it gave: 0 + 3 and 3 + 2. The count of two below shows that no new
    // batch was made for the return.
    EXPECT_EQ(db().batches.at("b1").qty, 3);
    EXPECT_EQ(db().batches.at("b2").qty, 5);
    EXPECT_EQ(db().batches.size(), 2u);
    // The return is booked at the sending branch and names no partner.
    const StockMove& m = db().moves.get().back();
    EXPECT_EQ(m.type, "Hủy chuyển hàng");
    EXPECT_EQ(m.partner, "");
    EXPECT_EQ(m.branchId, "CN1");
  }
}

// Nine requests that must each fail with their own message and leave no trace, followed by two
// that the same rules allow.
TEST_F(TransferRoute, RefusalsAtCreationChangeNothing) {
  std::string staff = srv.addUser("kho2", "mat-khau-2", "staff", {"stock"});
  {
    // The branches are written straight into the store, and the user is looked up by name because
    // the map is keyed by id.
    std::lock_guard<StoreLock> g(gLock);
    for (auto& [id, u] : db().users)
      if (u.username == "kho2") u.branches = std::vector<std::string>{"CN2"};
  }
  std::string kho2 = srv.login("kho2", "mat-khau-2");
  struct Case {
    const char* name;
    std::string body;
    // What login returned for the user who posts; left empty in the cases that do not turn on who
    // it is.
    std::string who;
    std::string error;
  };
  // In the combo case the first line is fine and the second is not, so the whole transfer has to
  // fail without G being sent.
  const std::vector<Case> cases = {
      {"same branch", body("CN1", "CN1", R"({"productId":"G","qty":1})"), "", "Chọn chi nhánh chuyển và nhận khác nhau"},
      {"unknown branch", body("CN1", "CN9", R"({"productId":"G","qty":1})"), "",
       "Chọn chi nhánh chuyển và nhận khác nhau"},
      {"no sending branch", body("", "CN2", R"({"productId":"G","qty":1})"), "",
       "Chọn chi nhánh chuyển và nhận khác nhau"},
      {"sending branch not the user's", body("CN1", "CN2", R"({"productId":"G","qty":1})"), kho2,
       "Bạn không được làm việc tại chi nhánh này"},
      {"only quantity 0", body("CN1", "CN2", R"({"productId":"G","qty":0})"), "", "Chưa có hàng chuyển"},
      {"unknown product", body("CN1", "CN2", R"({"productId":"X","qty":1})"), "", "Hàng hóa không tồn tại"},
      {"combo", body("CN1", "CN2", R"({"productId":"G","qty":1},{"productId":"C","qty":1})"), "",
       "Hàng C: chỉ chuyển hàng hóa thường"},
      {"more than in stock", body("CN1", "CN2", R"({"productId":"G","qty":11})"), "",
       "Không đủ tồn kho: Hàng G (còn 10, cần 11)"},
      {"serials missing", body("CN1", "CN2", R"({"productId":"S","qty":1})"), "",
       "Hàng Hàng S cần chọn đủ 1 số Serial/IMEI (đang có 0)"},
  };
  // Taken after the user is set up and logged in, so that only the cases themselves could make a
  // difference.
  std::string before;
  {
    std::lock_guard<StoreLock> g(gLock);
    before = json::encode(db());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(post("/api/transfers", c.body, c.who)), c.error);
  }
  {
    std::lock_guard<StoreLock> g(gLock);
    // Compared once after all the cases; a change made by one of them would still show here.
    EXPECT_EQ(json::encode(db()), before);
  }
  // The user of the receiving branch may receive it once sent from CN1.
  auto t = as<Transfer>(post("/api/transfers", body("CN1", "CN2", R"({"productId":"G","qty":1})")));
  // The first number, so the refused requests used none up.
  EXPECT_EQ(t.code, "CH000001");
  // kho2 works only at CN2: not allowed to send from CN1 above, but allowed to receive here.
  EXPECT_EQ(as<Transfer>(post("/api/transfers/" + t.id + "/receive", "", kho2)).status, "received");
  // The sending branch's user may send from it.
  auto fromTwo = as<Transfer>(post("/api/transfers", body("CN2", "CN1", R"({"productId":"G","qty":1})"), kho2));
  // The one unit sent is the one just received, all that CN2 has of G.
  EXPECT_EQ(fromTwo.fromBranch, "CN2");
}

// The goods are taken in by someone at the receiving branch, and given back
// to the sending branch only by someone there: the sender cannot confirm his
// own goods as arrived.
TEST_F(TransferRoute, ReceivedAtTheReceivingBranchCancelledAtTheSendingOne) {
  // The lock is taken after addUser and let go at the end of each round, so it is free again when
  // the next user is added.
  for (const auto& [name, branch] : {std::pair{"kho1", "CN1"}, std::pair{"kho2", "CN2"}}) {
    srv.addUser(name, "mat-khau-2", "staff", {"stock"});
    std::lock_guard<StoreLock> g(gLock);
    for (auto& [id, u] : db().users)
      if (u.username == name) u.branches = std::vector<std::string>{branch};
  }
  const std::string kho1 = srv.login("kho1", "mat-khau-2"), kho2 = srv.login("kho2", "mat-khau-2");
  auto sent = as<Transfer>(post("/api/transfers", body("CN1", "CN2", R"({"productId":"G","qty":3})"), kho1));
  // Checked after a refused step: the transfer is still on its way, with 10 − 3 = 7 left at CN1
  // and nothing at CN2.
  auto unchanged = [&] {
    EXPECT_EQ(as<Transfer>(get("/api/transfers/" + sent.id)).status, "sending");
    EXPECT_EQ(stockAt("G", "CN1"), 7);
    EXPECT_EQ(stockAt("G", "CN2"), 0);
  };
  // "confirm" counts as a receipt like any word but "cancel", so it must meet the same branch
  // check and not slip past it.
  for (const char* act : {"receive", "confirm"}) {
    EXPECT_EQ(errorOf(post("/api/transfers/" + sent.id + "/" + act, "", kho1)),
              "Bạn không được làm việc tại chi nhánh này")
        << act;
    unchanged();
  }
  // The other way round: the receiving branch cannot send the goods back by cancelling.
  EXPECT_EQ(errorOf(post("/api/transfers/" + sent.id + "/cancel", "", kho2)), "Bạn không được làm việc tại chi nhánh này");
  unchanged();
  EXPECT_EQ(as<Transfer>(post("/api/transfers/" + sent.id + "/receive", "", kho2)).status, "received");
  EXPECT_EQ(stockAt("G", "CN2"), 3);

  // Sending 2 leaves 5 at CN1, and cancelling brings it back to 7. The 3 from the first transfer
  // stay at CN2.
  auto back = as<Transfer>(post("/api/transfers", body("CN1", "CN2", R"({"productId":"G","qty":2})"), kho1));
  EXPECT_EQ(as<Transfer>(post("/api/transfers/" + back.id + "/cancel", "", kho1)).status, "cancelled");
  EXPECT_EQ(stockAt("G", "CN1"), 7);
}

// Goods on the way must not be lost with their destination: receipt is refused, but the transfer
// can still be cancelled.
TEST_F(TransferRoute, ABranchDeletedMeanwhileTakesNothingIn) {
  auto t = as<Transfer>(post("/api/transfers", body("CN1", "CN2", R"({"productId":"G","qty":1})")));
  {
    std::lock_guard<StoreLock> g(gLock);
    // Removed directly from the store while the transfer is on its way.
    db().branches.erase("CN2");
  }
  // The refusal leaves the transfer as "sending", or the cancellation after it would be refused
  // too.
  EXPECT_EQ(errorOf(post("/api/transfers/" + t.id + "/receive", "")),
            "Chi nhánh nhận không còn tồn tại, hãy hủy phiếu chuyển");
  EXPECT_EQ(as<Transfer>(post("/api/transfers/" + t.id + "/cancel", "")).status, "cancelled");
  // 10 − 1 on sending, + 1 on cancelling.
  EXPECT_EQ(stockAt("G", "CN1"), 10);
}

}  // namespace
}  // namespace vorda
