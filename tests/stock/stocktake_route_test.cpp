// Stock takes through the API: drafts that change no stock, editing,
// balancing to the counted quantities with the value of the difference,
// cancelling, and the list.
#include <mutex>

#include "sales/fixture.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

// Fixture with goods at CN1 and helpers that build request bodies and read the store. The helpers
// take gLock themselves, so each test holds it only in a short block of its own, or after its last
// request and helper call.
class StockTakeRoute : public testing::HttpTest {
 protected:
  // The two batches of L add up to its stock: 2 + 4 = 6. Tests that read L's batches after a count
  // rely on that match.
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    goods("A", 10, 10500);
    goods("B", 2.5, 800);
    goods("C", 10, 100);
    goods("D", 0.1, 1000);
    goods("E", 0.2, 1000);
    Product& lots = goods("L", 6, 500);
    lots.trackBatch = true;
    db().batches["b1"] = Batch{"b1", "L", "CN1", "LO1", "2026-01-01", 2};
    db().batches["b2"] = Batch{"b2", "L", "CN1", "LO2", "2027-01-01", 4};
    goods("K", 0, 0).type = "combo";
  }
  // A normal product with stock at CN1.
  static Product& goods(const std::string& id, double stock, double cost) {
    // The reference points at the product in the store, so SetUp can still change trackBatch or
    // type through it while it holds the lock.
    Product& p = testing::SalesStore::product(id, 0, stock);
    p.cost = cost;
    return p;
  }
  // Throws for an unknown product, and also for one with no stock entry at CN1, instead of reading
  // 0.
  static double stockAt(const std::string& id) {
    std::lock_guard<StoreLock> g(gLock);
    return db().products.at(id).stock.get().at("CN1");
  }
  // The whole store as text: equal texts before and after a group of refused requests show that
  // none of them left a trace.
  static std::string storeText() {
    std::lock_guard<StoreLock> g(gLock);
    return json::encode(db());
  }
  // An empty id asks for a new take, an existing one saves that take again. The parts are pasted
  // into the JSON unescaped, so note and lines must already be valid inside it.
  static std::string take(const std::string& id, bool balance, const std::string& lines,
                          const std::string& note = "cuối tháng") {
    return R"({"id":")" + id + R"(","branchId":"CN1","note":")" + note + R"(","balance":)" +
           (balance ? "true" : "false") + R"(,"lines":[)" + lines + "]}";
  }
};

TEST_F(StockTakeRoute, BalancingSetsEachCountedLine) {
  struct Case {
    const char* line;
    const char* id;
    double system, qty, after;
  };
  const std::vector<Case> cases = {
      {R"({"productId":"A","actual":7})", "A", 10, -3, 7},           // a loss at 10,500 each
      {R"({"productId":"B","actual":2.5004})", "B", 2.5, 0, 2.5},    // below three decimals: no move
      {R"({"productId":"C","actual":12})", "C", 10, 2, 12},          // a gain
      {R"({"productId":"D","actual":0.2})", "D", 0.1, 0.1, 0.2},     // 0.1 + 0.2 up: shown as 0.3
      {R"({"productId":"E","actual":0.4})", "E", 0.2, 0.2, 0.4},
      {R"({"productId":"K","actual":5})", "K", 0, 0, 0},             // a combo: kept, skipped
  };
  std::string lines;
  for (const Case& c : cases) lines += std::string(lines.empty() ? "" : ",") + c.line;
  auto t = as<StockTake>(post("/api/stocktakes", take("", true, lines)));
  EXPECT_EQ(t.code, "KK000001");
  EXPECT_EQ(t.status, "balanced");
  ASSERT_EQ(t.lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    const Line& l = t.lines.get()[i];
    EXPECT_EQ(l.code, std::string("SP-") + cases[i].id);
    EXPECT_EQ(l.unit, "Cái");
    EXPECT_EQ(l.system, cases[i].system);
    EXPECT_EQ(l.qty, cases[i].qty);
    // The stock of K is not compared; its line having system 0 and qty 0 despite a count of 5
    // shows that it was skipped.
    if (std::string(cases[i].id) != "K") {
      EXPECT_EQ(stockAt(cases[i].id), cases[i].after);
    }
  }
  // 2 + 0.1 + 0.2 from C, D and E. The sum of doubles may be off in its last bits, hence the
  // tolerant comparison; the audit text below must still read 2.3.
  EXPECT_DOUBLE_EQ(t.totalUp, 2.3);
  EXPECT_EQ(t.totalDown, 3);
  // −3 × 10,500 + 2 × 100 + 0.3 × 1,000
  EXPECT_EQ(t.valueDiff, -31000);
  // Held to the end of the test, because the reference to the audit entry and the loop over the
  // moves read the store directly.
  std::lock_guard<StoreLock> g(gLock);
  const AuditEntry& a = db().audit.get().back();
  EXPECT_EQ(a.action, "Cân bằng kho");
  EXPECT_EQ(a.ref, "KK000001");
  EXPECT_EQ(a.detail, "Tăng 2.3, giảm 3, giá trị lệch -31.000");
  size_t moves = 0;
  for (const StockMove& m : db().moves.get()) {
    if (m.refCode != "KK000001") continue;
    ++moves;
    EXPECT_EQ(m.type, "Kiểm kho");
    EXPECT_EQ(m.partner, "");
  }
  // B rounds to no difference and K is skipped, so two of the six lines post no move.
  EXPECT_EQ(moves, 4u);  // A, C, D and E
}

// Follows one take from draft through a second save to balanced, then tries what is refused
// afterwards, and last cancels a second draft.
TEST_F(StockTakeRoute, DraftsChangeNothingUntilBalanced) {
  std::string movesBefore;
  {
    std::lock_guard<StoreLock> g(gLock);
    movesBefore = json::encode(db().moves);
  }
  auto draft = as<StockTake>(post("/api/stocktakes", take("", false, R"({"productId":"A","actual":7},
      {"productId":"L","actual":9,"batchCode":"","expiry":"2026-06-30"})")));
  EXPECT_EQ(draft.status, "draft");
  EXPECT_EQ(draft.code, "KK000001");
  EXPECT_EQ(draft.userName, "Quản trị");
  // A draft records the stock it saw, 10, but not the difference to the count of 7: qty and the
  // totals stay 0 until balancing.
  EXPECT_EQ(draft.lines.get()[0].system, 10);
  EXPECT_EQ(draft.lines.get()[0].qty, 0);
  EXPECT_EQ(draft.totalDown, 0);
  EXPECT_EQ(stockAt("A"), 10);
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(json::encode(db().moves), movesBefore);
    EXPECT_EQ(db().batches.size(), 2u);
  }
  // The search text has no diacritics and still finds the note "cuối tháng".
  EXPECT_EQ(as<std::vector<StockTake>>(get("/api/stocktakes?status=draft&q=cuoi%20thang")).size(), 1u);
  // The path takes the take's code in place of its id.
  EXPECT_EQ(as<StockTake>(get("/api/stocktakes/KK000001")).id, draft.id);

  // Saved again: new lines and note, same number, the stock read anew.
  {
    std::lock_guard<StoreLock> g(gLock);
    db().products.at("A").stock.make()["CN1"] = 12;
  }
  // The product "gone" is not in the store, yet its line is kept in this saved draft with the name
  // it was sent with.
  auto edited = as<StockTake>(post("/api/stocktakes", take(draft.id, false, R"({"productId":"A","actual":7},
      {"productId":"L","actual":9,"expiry":"2026-06-30"},{"productId":"gone","actual":1,"name":"đã xóa"})",
                                                           "đếm lại")));
  EXPECT_EQ(edited.code, "KK000001");
  EXPECT_EQ(edited.note, "đếm lại");
  ASSERT_EQ(edited.lines.size(), 3u);
  EXPECT_EQ(edited.lines.get()[0].system, 12);
  EXPECT_EQ(edited.lines.get()[2].name, "đã xóa");  // kept as sent
  EXPECT_EQ(stockAt("A"), 12);

  // A sale between saving and balancing is absorbed: the count holds.
  {
    std::lock_guard<StoreLock> g(gLock);
    db().products.at("A").stock.make()["CN1"] = 11;
  }
  // Saves new lines and balances in one request. The stock is read again first, so A moves by 7 −
  // 11 = −4, not by the −5 that the last saved draft would give.
  auto done = as<StockTake>(post("/api/stocktakes", take(draft.id, true, R"({"productId":"A","actual":7},
      {"productId":"L","actual":3},{"productId":"L","actual":9,"expiry":"2026-06-30"})", "đếm lại")));
  EXPECT_EQ(done.status, "balanced");
  EXPECT_EQ(done.lines.get()[0].system, 11);
  EXPECT_EQ(done.lines.get()[0].qty, -4);
  EXPECT_EQ(stockAt("A"), 7);
  // L: 6 counted 3 takes from the earliest expiry; then 3 counted 9 adds a
  // "KIỂM KHO" batch.
  EXPECT_EQ(stockAt("L"), 9);
  {
    // Counting 3 of 6 takes 3: all 2 of b1, then 1 of b2, leaving 3. Counting 9 of 3 then adds 6
    // in a new batch, and 0 + 3 + 6 is the stock of 9.
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(db().batches.at("b1").qty, 0);
    EXPECT_EQ(db().batches.at("b2").qty, 3);
    bool added = false;
    // The new batch has an id the test does not know, so it is found by its code, expiry and
    // quantity.
    for (const auto& [id, b] : db().batches)
      if (b.code == "KIỂM KHO" && b.expiry == "2026-06-30" && b.qty == 6) added = true;
    EXPECT_TRUE(added);
  }

  // Taken once the take is balanced; the five refusals that follow must leave the store exactly
  // like this.
  std::string before = storeText();
  EXPECT_EQ(errorOf(post("/api/stocktakes", take(draft.id, false, R"({"productId":"A","actual":1})"))),
            "Phiếu không còn ở trạng thái tạm");
  EXPECT_EQ(errorOf(post("/api/stocktakes", take("khong-co", true, R"({"productId":"A","actual":1})"))),
            "Phiếu không còn ở trạng thái tạm");
  EXPECT_EQ(errorOf(post("/api/stocktakes/" + draft.id + "/cancel", "")), "Chỉ hủy được phiếu tạm");
  EXPECT_EQ(errorOf(post("/api/stocktakes/khong-co/cancel", "")), "Chỉ hủy được phiếu tạm");
  // The first line is valid and the second is not: the take is refused as a whole and nothing of
  // the first line is kept.
  EXPECT_EQ(errorOf(post("/api/stocktakes", take("", false, R"({"productId":"A","actual":1},
      {"productId":"khong-co","actual":1})"))),
            "Hàng hóa không tồn tại");
  EXPECT_EQ(storeText(), before);

  // A draft cancelled: no stock change; the next take has the next number.
  auto other = as<StockTake>(post("/api/stocktakes", take("", false, R"({"productId":"C","actual":0})")));
  // Number 2, so the refused requests above used up no number.
  EXPECT_EQ(other.code, "KK000002");
  auto cancelled = as<StockTake>(post("/api/stocktakes/" + other.id + "/cancel", ""));
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_EQ(stockAt("C"), 10);
  // A cancelled take cannot be revived by balancing it; the count of 0 would otherwise empty C.
  EXPECT_EQ(errorOf(post("/api/stocktakes", take(other.id, true, R"({"productId":"C","actual":0})"))),
            "Phiếu không còn ở trạng thái tạm");
  EXPECT_EQ(stockAt("C"), 10);
  // The status filter takes a list separated by commas: KK000001 is balanced and KK000002
  // cancelled.
  EXPECT_EQ(as<std::vector<StockTake>>(get("/api/stocktakes?status=balanced,cancelled")).size(), 2u);
}

}  // namespace
}  // namespace vorda
