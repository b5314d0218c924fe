// A user tied to one branch changes only that branch's documents: every
// route that edits, cancels, confirms or answers a stored document of
// another branch refuses him before anything changes, and lets through a
// user of the document's own branch.
#include <functional>

#include "fixture.h"
#include "http.h"
#include "server/users.h"
#include "store/persist.h"

namespace vorda {
namespace {

constexpr const char* kOtherBranch = "Bạn không được làm việc tại chi nhánh này";

// The administrator makes the documents at CN1. Users cn1 and cn2 hold the same full set of
// permissions and differ in their branch, so when cn2 is refused and cn1 is let through, the
// branch alone decides it.
class BranchBound : public testing::SalesHttp {
 protected:
  void SetUp() override {
    // The permissions come from the kPerms table, so one added there reaches both users without a
    // change here. A user lacking a right could be refused for that instead of for his branch.
    std::vector<std::string> all;
    for (const auto& p : kPerms) all.push_back(p.name);
    std::lock_guard<StoreLock> g(gLock);
    db().branches["CN2"] = Branch{"CN2", "Chi nhánh 2", "", ""};
    testing::SalesStore::product("N", 0, 100);
    testing::SalesStore::customer("lan", "Chị Lan");
    db().suppliers["ncc"] = Supplier{};
    db().suppliers["ncc"].id = "ncc";
    db().suppliers["ncc"].name = "Cty Nguồn";
    db().settings.bankBin = "970436";
    db().settings.bankAccount = "0011001234567";
    db().settings.bankOwner = "CUA HANG";
    for (const char* name : {"cn1", "cn2"}) {
      User u;
      u.id = name;
      u.username = name;
      u.name = std::string("Nhân viên ") + name;
      u.role = "staff";
      u.perms = all;
      u.branches = std::vector<std::string>{std::string(name) == "cn1" ? "CN1" : "CN2"};
      u.active = true;
      // The password is set before the user is copied into the store; done after the copy, it
      // would change the local object and leave the stored user unable to log in.
      setPassword(u, "matkhau1");
      db().users[u.id] = u;
    }
  }
  static std::string storeText() {
    std::lock_guard<StoreLock> g(gLock);
    DB copy = db();
    // Without this, session changes between two snapshots would look like a change to a document.
    copy.sessions.setNull();
    return json::encode(copy);
  }
  // A document made by the administrator at CN1; gives its id (or code).
  template <class T>
  std::string made(const std::string& path, const std::string& body) {
    auto res = post(path, body);
    // A failed creation is reported with its path and reply. ASSERT_TRUE can't be used here,
    // because it needs a function that returns void.
    EXPECT_TRUE(res && res->status == 200) << path << ": " << (res ? res->body : "no reply");
    return as<T>(res).id;
  }
  // The sale is 2 x 50000, paid in full by the 100000 in cash. The extra text is pasted before the
  // closing brace, so it must start with a comma.
  std::string sale(const std::string& extra = "") {
    return made<Invoice>("/api/invoices", R"({"branchId":"CN1","customerId":"lan",
        "lines":[{"productId":"N","rate":1,"qty":2,"price":50000}],"payCash":100000)" + extra + "}");
  }
};

// Holds the one field the test needs from the reply of /api/qr.
struct QRCode {
  std::string code;
};
JSON_FIELDS(QRCode, JF(code))

TEST_F(BranchBound, EveryChangeOfAnotherBranchsDocumentIsRefused) {
  // One document of CN1 for each route: made now, changed below.
  const std::string edited = sale(), cancelled = sale();
  // This invoice serves two rows below, the arrival of the delivery and the GHTK order.
  const std::string shipped = sale(R"(,"payCash":0,"delivery":{"receiver":"Chị Hoa","phone":"0909","address":"5 Hàng Bè",
      "fee":0,"shipCost":15000})");
  // Kept apart from the invoice to be cancelled, since a return blocks cancellation.
  const std::string returnedFrom = sale();
  const std::string order = made<Order>("/api/orders", R"({"branchId":"CN1","customerId":"lan",
      "lines":[{"productId":"N","rate":1,"qty":1,"price":50000}],"deposit":20000})");
  // Made twice, because one purchase is cancelled and the other has goods returned against it.
  auto purchaseOf = [&] {
    return made<Purchase>("/api/purchases", R"({"branchId":"CN1","supplierId":"ncc",
        "lines":[{"productId":"N","rate":1,"qty":5,"price":20000}],"paid":0})");
  };
  const std::string purchase = purchaseOf(), returnedTo = purchaseOf();
  auto pOrderOf = [&] {
    return made<POrder>("/api/porders", R"({"branchId":"CN1","supplierId":"ncc",
        "lines":[{"productId":"N","rate":1,"qty":10,"price":20000}]})");
  };
  const std::string pOrderEdited = pOrderOf(), pOrderCancelled = pOrderOf();
  auto takeOf = [&] {
    return made<StockTake>("/api/stocktakes", R"({"branchId":"CN1","lines":[{"productId":"N","actual":90}]})");
  };
  const std::string takeEdited = takeOf(), takeCancelled = takeOf();
  auto repairOf = [&] { return made<Repair>("/api/repairs", R"({"branchId":"CN1","device":"Điện thoại","issue":"vỡ"})"); };
  const std::string repairEdited = repairOf(), repairNoted = repairOf();
  const std::string cash = made<CashEntry>("/api/cash", R"({"branchId":"CN1","kind":"chi","amount":30000,
      "category":"Chi phí khác"})");
  // A payment QR is addressed by its code, not by an id, so made() does not fit here.
  const std::string qr = as<QRCode>(post("/api/qr", R"({"amount":100000,"branchId":"CN1"})")).code;

  struct Case {
    // The path starts with the HTTP method and a space. A branch written as "@" in the body is
    // replaced by the branch of the user who sends it.
    std::string what, path, body;
    std::string ownBranch = "";  // what a user of CN1 gets: empty for success, else the refusal
  };
  // Apart from the two delivery rows, each row has a document of its own, so the change made by
  // one row does not spoil the next. The GHTK row expects the missing token as the answer for CN1:
  // that user has passed the branch check, while the user of CN2 must be stopped before the token
  // matters.
  const Case cases[] = {
      {"invoice edit", "PUT /api/invoices/" + edited, R"({"note":"đã gọi","dueDate":"2030-01-31","vatInvoiceNo":"0001"})"},
      {"invoice cancel", "POST /api/invoices/" + cancelled + "/cancel", "{}"},
      {"delivery done", "POST /api/invoices/" + shipped + "/delivery", R"({"status":"done","collect":true})"},
      {"GHTK order", "POST /api/invoices/" + shipped + "/ghtk", "{}", "Chưa nhập Token GHTK (Thiết lập > Giao hàng)"},
      {"return against the invoice", "POST /api/returns",
       R"({"branchId":"@","invoiceId":")" + returnedFrom + R"(","lines":[{"idx":0,"productId":"N","qty":1,"price":50000}]})"},
      {"order cancel", "POST /api/orders/" + order + "/cancel", "{}"},
      {"purchase cancel", "POST /api/purchases/" + purchase + "/cancel", "{}"},
      {"purchase return against the purchase", "POST /api/preturns",
       R"({"branchId":"@","purchaseId":")" + returnedTo + R"(","lines":[{"productId":"N","qty":1,"price":20000}]})"},
      {"purchase order edit", "POST /api/porders",
       R"({"id":")" + pOrderEdited + R"(","branchId":"@","lines":[{"productId":"N","qty":3,"price":20000}]})"},
      {"purchase order cancel", "POST /api/porders/" + pOrderCancelled + "/cancel", "{}"},
      {"stock take edit", "POST /api/stocktakes",
       R"({"id":")" + takeEdited + R"(","branchId":"@","lines":[{"productId":"N","actual":0}],"balance":true})"},
      {"stock take cancel", "POST /api/stocktakes/" + takeCancelled + "/cancel", "{}"},
      {"repair edit", "POST /api/repairs", R"({"id":")" + repairEdited + R"(","branchId":"@","device":"Máy khác"})"},
      {"repair status", "POST /api/repairs/" + repairNoted + "/note", R"({"text":"xong","status":"returned"})"},
      {"cash entry cancel", "POST /api/cash/" + cash + "/cancel", "{}"},
      {"payment QR confirmed by hand", "POST /api/qr/" + qr + "/confirm", "{}"},
  };
  const std::string cn2 = srv.login("cn2", "matkhau1"), cn1 = srv.login("cn1", "matkhau1");
  auto send = [&](const Case& k, const std::string& branch, const std::string& who) {
    // Split at the first space: "PUT /api/porders" would give the method "PUT" and the path
    // "/api/porders".
    const size_t sp = k.path.find(' ');
    const std::string method = k.path.substr(0, sp), path = k.path.substr(sp + 1);
    std::string body = k.body;
    // The three characters replaced are the quotes and the sign between them, so "@" becomes "CN2"
    // with its quotes. A body without the mark is sent as it stands.
    if (size_t at = body.find("\"@\""); at != std::string::npos) body.replace(at, 3, "\"" + branch + "\"");
    return method == "PUT" ? put(path, body, who) : post(path, body, who);
  };
  // The user of the other branch goes first. Once cn1 has succeeded, the document may be cancelled
  // or finished, and a refusal could then come from its state instead of its branch.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Taken anew for each row, because the accepted request of the row before has changed the
    // store and raised the save flag.
    const std::string before = storeText();
    TEST_clearDirty();
    // The user of CN2 names his own branch where a body names one.
    EXPECT_EQ(errorOf(send(k, "CN2", cn2)), kOtherBranch);
    EXPECT_EQ(storeText(), before);
    EXPECT_FALSE(TEST_dirtyPending());
    auto own = send(k, "CN1", cn1);
    if (k.ownBranch.empty()) {
      // Stops the test when no reply came, since the next line reads through the result.
      ASSERT_TRUE(own);
      EXPECT_EQ(own->status, 200) << own->body;
    } else {
      // Getting this later refusal shows that the branch check let the user through.
      EXPECT_EQ(errorOf(own), k.ownBranch);
    }
  }
}

TEST_F(BranchBound, AnEditOfAnInvoiceIsAudited) {
  const std::string id = sale();
  // The audit entry refers to the invoice by its code, while the route takes the id.
  const std::string code = as<Invoice>(get("/api/invoices/" + id)).code;
  const std::string cn1 = srv.login("cn1", "matkhau1");
  ASSERT_EQ(put("/api/invoices/" + id, R"({"note":"giao sau","vatInvoiceNo":"0000123","dueDate":"2030-01-31"})", cn1)
                ->status,
            200);
  std::vector<AuditEntry> log = as<std::vector<AuditEntry>>(get("/api/audit"));
  // front() on an empty list is undefined, so the test must stop here if nothing was logged.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().action, "Sửa hóa đơn");
  EXPECT_EQ(log.front().ref, code);
  // The log shows the user's display name, not the username he logs in with.
  EXPECT_EQ(log.front().user, "Nhân viên cn1");
  // The detail lists the changed fields with their new values, joined by semicolons.
  EXPECT_EQ(log.front().detail, "Ghi chú: giao sau; Số HĐ VAT: 0000123; Hạn nợ: 2030-01-31");
  // The same values again change nothing and are not logged twice.
  ASSERT_EQ(put("/api/invoices/" + id, R"({"note":"giao sau","vatInvoiceNo":"0000123","dueDate":"2030-01-31"})", cn1)
                ->status,
            200);
  // An edit is logged for what it changes, not for being sent, so the length of the log must stay
  // the same.
  EXPECT_EQ(as<std::vector<AuditEntry>>(get("/api/audit")).size(), log.size());
}

}  // namespace
}  // namespace vorda
