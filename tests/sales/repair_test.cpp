// Repair tickets through the routes the screens and the POS call: a ticket's
// life from taking the device in to billing it, its advance in the cash
// book, what closing and cancelling do, and the warranty lookup.
#include "fixture.h"
#include "http.h"
#include "store/persist.h"

namespace vorda {
namespace {

// Each helper takes gLock only while it reads and returns a copy, and the tests seed the store in
// closed blocks, so the lock is never held across an HTTP request. Keep that shape when adding
// helpers.
class Repairs : public testing::SalesHttp {
 protected:
  // Stock starts at 5, which the billing test relies on: it reads 4 after one screen is sold and 5
  // again after the sale is cancelled. The customer's name and phone are what a ticket must pick
  // up from customerId "lan".
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    Product& screen = testing::SalesStore::product("man-hinh", 0, 5);
    screen.name = "Màn hình iPhone 12";
    screen.unit = "Cái";
    testing::SalesStore::customer("lan", "Chị Lan").phone = "0909123456";
  }
  // The whole store as one text, so two calls can be compared for any difference. Sessions are
  // blanked on the copy because they are not business data, and a change there must not count as
  // one.
  static std::string storeText() {
    std::lock_guard<StoreLock> g(gLock);
    DB copy = db();
    copy.sessions.setNull();
    return json::encode(copy);
  }
  // Cash entries filed under a document code.
  static std::vector<CashEntry> cashOf(const std::string& refCode) {
    // Matching entries are copied out, so the result does not follow later changes. Call it again
    // after a request that could touch the cash book.
    std::lock_guard<StoreLock> g(gLock);
    std::vector<CashEntry> out;
    for (const auto& [id, e] : db().cash)
      if (e.refCode == refCode) out.push_back(e);
    return out;
  }
  // Reads branch CN1 only; goods held in another branch do not show here.
  static double stock(const std::string& id) {
    std::lock_guard<StoreLock> g(gLock);
    return db().products[id].stock.get().at("CN1");
  }
  // A POST refused with its text, which changes nothing.
  void refused(const std::string& path, const std::string& body, const std::string& text, const std::string& who = "") {
    // The snapshot has to come before the post. Comparing the full store also catches half-done
    // work, such as a receipt filed before the check that refused the ticket.
    std::string before = storeText();
    EXPECT_EQ(errorOf(post(path, body, who)), text);
    EXPECT_EQ(storeText(), before) << text;
  }
  // The extra text is spliced in just before the closing brace, so it must be empty or start with
  // a comma, as in ,"deposit":50000.
  Repair newTicket(const std::string& extra = "") {
    return as<Repair>(post("/api/repairs", R"({"customerId":"lan","device":"Tai nghe","issue":"rè")" + extra + "}"));
  }
};

TEST_F(Repairs, TicketLifeFromIntakeToTheBilledSaleAndItsCancellation) {
  // The body mixes real input with values the server must not take over: a typed customer name
  // beside a known customerId, a status, an invoice id, a part with rate 0, and two parts that
  // cannot stand.
  auto r = as<Repair>(post("/api/repairs", R"({"customerId":"lan","customerName":"gõ tay","device":"  iPhone 12 ",
      "serial":"","issue":"vỡ màn","laborFee":150000,"deposit":200000,"status":"done","invoiceId":"x",
      "parts":[{"productId":"man-hinh","qty":1,"price":900000,"rate":0},
               {"productId":"khong-co","qty":1,"price":5000},
               {"productId":"man-hinh","qty":0,"price":900000}]})"));
  EXPECT_EQ(r.code, "SC000001");
  EXPECT_EQ(r.device, "iPhone 12");
  // The "done" in the body is ignored: a new ticket starts as received whatever the caller sends.
  EXPECT_EQ(r.status, "received");
  EXPECT_EQ(r.invoiceId, "");
  EXPECT_EQ(r.branchId, "CN1");
  EXPECT_EQ(r.customerName, "Chị Lan");
  EXPECT_EQ(r.phone, "0909123456");
  EXPECT_FALSE(r.receivedAt.isZero());
  ASSERT_EQ(r.parts.size(), 1u);  // the unknown product and the empty quantity are dropped
  const Line& part = r.parts.get()[0];
  EXPECT_EQ(part.code, "SP-man-hinh");
  EXPECT_EQ(part.name, "Màn hình iPhone 12");
  EXPECT_EQ(part.unit, "Cái");
  // Rate 0 was sent; it is stored as 1, and the amount is 1 x 900000.
  EXPECT_EQ(part.rate, 1);
  EXPECT_EQ(part.amount, 900000);
  // Labour 150000 plus the kept part 900000. The advance of 200000 is not taken off the estimate.
  EXPECT_EQ(r.estimate, 1050000);
  // Intake writes the first note itself from the issue text, under the name of the user who made
  // the ticket.
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes.get()[0].text, "Nhận máy: vỡ màn");
  EXPECT_EQ(r.notes.get()[0].user, r.userName);

  // The advance is one automatic cash receipt under the ticket's code.
  auto receipts = cashOf("SC000001");
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].kind, "thu");
  EXPECT_EQ(receipts[0].method, "cash");
  EXPECT_EQ(receipts[0].amount, 200000);
  EXPECT_EQ(receipts[0].category, "Tạm ứng sửa chữa");
  EXPECT_EQ(receipts[0].partnerType, "customer");
  EXPECT_EQ(receipts[0].partnerId, "lan");
  EXPECT_EQ(receipts[0].partnerName, "Chị Lan");
  EXPECT_TRUE(receipts[0].auto_);
  EXPECT_EQ(receipts[0].status, "done");

  // An edit takes the technician's fields; the ticket's own life and the
  // advance actually taken stay.
  auto edited = as<Repair>(post("/api/repairs", R"({"id":")" + r.id + R"(","code":"SC999999","customerId":"lan",
      "device":"iPhone 12 Pro","diagnosis":"hỏng cáp","technician":"Tú","laborFee":100000,"deposit":900000,
      "status":"done","notes":[],"invoiceCode":"HD1","branchId":"CN9","userName":"ai đó"})"));
  EXPECT_EQ(edited.id, r.id);
  EXPECT_EQ(edited.code, "SC000001");
  EXPECT_EQ(edited.device, "iPhone 12 Pro");
  EXPECT_EQ(edited.diagnosis, "hỏng cáp");
  EXPECT_EQ(edited.estimate, 100000);  // no parts were sent this time
  EXPECT_EQ(edited.deposit, 200000);
  EXPECT_EQ(edited.status, "received");
  EXPECT_EQ(edited.branchId, "CN1");
  EXPECT_EQ(edited.userName, r.userName);
  EXPECT_EQ(edited.invoiceCode, "");
  // An empty notes list was sent, yet the intake note survives.
  EXPECT_EQ(edited.notes.size(), 1u);
  EXPECT_EQ(cashOf("SC000001").size(), 1u);  // an edit files nothing

  // Work statuses through the note route.
  auto checking = as<Repair>(post("/api/repairs/" + r.id + "/note", R"({"status":"checking","text":" thay màn "})"));
  EXPECT_EQ(checking.status, "checking");
  // A change of status puts its label in brackets before the text, and the text is trimmed.
  EXPECT_EQ(checking.notes.get().back().text, "[Đang kiểm tra] thay màn");
  // The status is already checking, so nothing moves and the text is stored without a label.
  auto same = as<Repair>(post("/api/repairs/" + r.id + "/note", R"({"status":"checking","text":"đã báo khách"})"));
  EXPECT_EQ(same.notes.get().back().text, "đã báo khách");
  // With neither a status nor a text no note is added: the three are the intake, the move to
  // checking and the plain one.
  auto silent = as<Repair>(post("/api/repairs/" + r.id + "/note", R"({"status":"","text":""})"));
  EXPECT_EQ(silent.notes.size(), 3u);
  // A move without text still leaves a note, the label alone with no space after it.
  auto done = as<Repair>(post("/api/repairs/" + r.id + "/note", R"({"status":"done","text":""})"));
  EXPECT_EQ(done.notes.get().back().text, "[Sửa xong - chờ trả]");

  // The list and the detail.
  auto listed = as<std::vector<Repair>>(get("/api/repairs?q=0909123456&status=done"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, r.id);
  // The ticket has moved on to done, so the filter on its first status finds nothing.
  EXPECT_TRUE(as<std::vector<Repair>>(get("/api/repairs?status=received")).empty());
  // The detail route accepts the ticket's code as well as its id.
  EXPECT_EQ(as<Repair>(get("/api/repairs/SC000001")).id, r.id);

  // The POS bills the ticket: its part and the labour line of the service
  // product, with the advance counted as paid.
  auto service = as<Product>(post("/api/repair-service", "{}"));
  EXPECT_EQ(service.code, "SUACHUA");
  EXPECT_EQ(service.name, "Phí sửa chữa");
  EXPECT_EQ(service.type, "service");
  EXPECT_EQ(service.unit, "Lần");
  EXPECT_TRUE(service.active);
  EXPECT_EQ(as<Product>(post("/api/repair-service", "{}")).id, service.id);  // made once
  // The sale brings its own lines: the edit above emptied the ticket's parts, yet the screen is
  // billed. 900000 + 100000 makes 1000000, and cash 800000 plus the advance 200000 leaves nothing
  // owing.
  std::string sale = R"({"branchId":"CN1","customerId":"lan","repairId":")" + r.id + R"(","lines":[
      {"productId":"man-hinh","rate":1,"qty":1,"price":900000,"listPrice":900000},
      {"productId":")" + service.id + R"(","name":"Phí sửa chữa iPhone 12 Pro","rate":1,"qty":1,"price":100000}],
      "payCash":800000})";
  auto inv = as<Invoice>(post("/api/invoices", sale));
  EXPECT_EQ(inv.total, 1000000);
  EXPECT_EQ(inv.deposit, 200000);
  EXPECT_EQ(inv.remainCash + inv.remainCompany, 0);
  EXPECT_EQ(inv.repairCode, "SC000001");
  EXPECT_EQ(stock("man-hinh"), 4);
  auto billed = as<Repair>(get("/api/repairs/" + r.id));
  // No note request was sent for this; billing the ticket moves it to returned, sets the return
  // time, links the invoice and adds the last note.
  EXPECT_EQ(billed.status, "returned");
  EXPECT_EQ(billed.invoiceId, inv.id);
  EXPECT_EQ(billed.invoiceCode, inv.code);
  EXPECT_FALSE(billed.returnedAt.isZero());
  EXPECT_EQ(billed.notes.get().back().text, "Trả máy, thanh toán " + inv.code);

  // A closed ticket is neither edited nor moved, nor billed twice; a plain
  // note is still added.
  refused("/api/repairs", R"({"id":")" + r.id + R"(","device":"khác"})", "Phiếu đã đóng, không sửa được");
  refused("/api/repairs/" + r.id + "/note", R"({"status":"repairing","text":"x"})", "Phiếu đã đóng");
  // The very same body that worked above is refused now, and no second invoice or stock movement
  // is left behind.
  refused("/api/invoices", sale, "Phiếu sửa chữa không còn hiệu lực");
  // Sending the status the ticket already has is not a move, so the closed ticket accepts it and
  // the note carries no label.
  EXPECT_EQ(as<Repair>(post("/api/repairs/" + r.id + "/note", R"({"status":"returned","text":"khách hài lòng"})"))
                .notes.get()
                .back()
                .text,
            "khách hài lòng");

  // Cancelling the sale reopens the ticket as done; the advance stays taken
  // and a new sale counts it again.
  ASSERT_EQ(as<Invoice>(post("/api/invoices/" + inv.id + "/cancel", "{}")).status, "cancelled");
  auto reopened = as<Repair>(get("/api/repairs/" + r.id));
  EXPECT_EQ(reopened.status, "done");
  EXPECT_EQ(reopened.invoiceId, "");
  EXPECT_EQ(reopened.invoiceCode, "");
  EXPECT_EQ(stock("man-hinh"), 5);
  // Read afresh, because the earlier list is a copy from before the sale.
  receipts = cashOf("SC000001");
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].status, "done");
  auto again = as<Invoice>(post("/api/invoices", sale));
  EXPECT_EQ(again.deposit, 200000);
  EXPECT_EQ(as<Repair>(get("/api/repairs/" + r.id)).invoiceId, again.id);
}

// Both closing statuses are reached through the note route without an invoice. Only returned sets
// returnedAt; cancelled leaves it zero, as the device was not handed back as finished work.
TEST_F(Repairs, HandedBackFreeOrCancelledTicketsClose) {
  auto free = newTicket(R"(,"deposit":50000)");
  auto back = as<Repair>(post("/api/repairs/" + free.id + "/note",
                              R"({"status":"returned","text":"Trả máy - bảo hành, không thu tiền"})"));
  EXPECT_EQ(back.status, "returned");
  EXPECT_FALSE(back.returnedAt.isZero());
  EXPECT_EQ(back.notes.get().back().text, "[Đã trả khách] Trả máy - bảo hành, không thu tiền");

  auto dropped = newTicket(R"(,"deposit":70000)");
  auto cancelled = as<Repair>(post("/api/repairs/" + dropped.id + "/note", R"({"status":"cancelled","text":"khách lấy lại"})"));
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_TRUE(cancelled.returnedAt.isZero());
  refused("/api/repairs/" + dropped.id + "/note", R"({"status":"received","text":""})", "Phiếu đã đóng");
  refused("/api/repairs", R"({"id":")" + dropped.id + R"(","device":"Tai nghe"})", "Phiếu đã đóng, không sửa được");
  // Closing a ticket touches no money: each advance is one receipt still.
  for (const auto& t : {free, dropped}) {
    auto entries = cashOf(t.code);
    ASSERT_EQ(entries.size(), 1u) << t.code;
    EXPECT_EQ(entries[0].status, "done");
    EXPECT_EQ(entries[0].kind, "thu");
  }
  // A status outside the table moves the ticket with an empty label.
  auto odd = newTicket();
  EXPECT_EQ(as<Repair>(post("/api/repairs/" + odd.id + "/note", R"({"status":"gửi hãng","text":"DHL"})"))
                .notes.get()
                .back()
                .text,
            "[] DHL");
}

TEST_F(Repairs, RefusalsChangeNothingAndTakeNoNumber) {
  srv.addUser("tn", "1234", "staff", {"pos"});
  {
    // The user is tied to CN2 alone, and that branch is created here, so a ticket for CN1 is
    // refused for the user while CN9 is refused as unknown.
    std::lock_guard<StoreLock> g(gLock);
    for (auto& [id, u] : db().users)
      if (u.username == "tn") u.branches = std::vector<std::string>{"CN2"};
    db().branches["CN2"].id = "CN2";
  }
  std::string tn = srv.login("tn", "1234");
  struct Case {
    const char* name;
    std::string body;
    std::string who;
    std::string text;
  };
  // Three of the cases carry a valid advance of 100000 next to the bad field, so a receipt filed
  // too early would show up in the store comparison.
  const Case cases[] = {
      {"no device", R"({"device":"   ","deposit":100000})", "", "Nhập tên thiết bị"},
      {"negative advance", R"({"device":"Loa","deposit":-1})", "", "Tiền tạm ứng không được âm"},
      {"negative labour", R"({"device":"Loa","laborFee":-1})", "", "Tiền công không được âm"},
      {"unknown branch", R"({"device":"Loa","branchId":"CN9","deposit":100000})", "", "Chi nhánh không tồn tại"},
      {"branch not the user's", R"({"device":"Loa","branchId":"CN1","deposit":100000})", tn,
       "Bạn không được làm việc tại chi nhánh này"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text goes before the user here, the reverse of their order in Case. Both are strings, so
    // a swap would still compile.
    refused("/api/repairs", c.body, c.text, c.who);
  }
  refused("/api/repairs/nope/note", R"({"text":"x"})", "Không tìm thấy phiếu");
  EXPECT_EQ(errorOf(get("/api/repairs/nope")), "Không tìm thấy chứng từ");
  // The first accepted ticket still takes the first number, in the user's
  // own branch.
  auto r = as<Repair>(post("/api/repairs", R"({"device":"Loa"})", tn));
  // Five tickets were refused before this one, and none of them used up a number.
  EXPECT_EQ(r.code, "SC000001");
  EXPECT_EQ(r.branchId, "CN2");
  EXPECT_EQ(r.customerName, "");
  EXPECT_TRUE(cashOf(r.code).empty());  // no advance, no receipt
}

TEST_F(Repairs, WarrantyLookupAndTicketsAtTheBoundaryDate) {
  // The qualifier is needed: inside its own initializer a plain today would name the string being
  // declared.
  const std::string today = vorda::today(), yesterday = addDays(Time::now(), -1);
  Time sold = Time::local(2024, 3, 5, 9, 30);
  {
    std::lock_guard<StoreLock> g(gLock);
    Product& phone = testing::SalesStore::product("dt", 0, 0);
    phone.name = "Điện thoại A5";
    // An empty date makes a unit still in stock, with no invoice code or sale time; any other date
    // makes a sold one.
    auto add = [&](const std::string& id, const std::string& until, bool toLan) {
      Serial& s = db().serials[id];
      s.id = id;
      s.productId = "dt";
      s.serial = "IMEI-" + id;
      s.status = until.empty() ? "in" : "sold";
      s.warrantyUntil = until;
      if (!until.empty()) {
        s.invoiceCode = "HD000042";
        s.soldAt = sold;
      }
      if (toLan) s.customerId = "lan";
    };
    // One unit whose warranty ended yesterday, one on its last day, and one never sold.
    add("het", yesterday, true);
    add("con", today, false);
    add("kho", "", false);
  }
  // The whole reply of a sold serial, keys in order.
  auto res = get("/api/warranty?serial=%20IMEI-het%20");
  ASSERT_TRUE(res && res->status == 200);
  EXPECT_EQ(res->body, R"({"customerId":"lan","customerName":"Chị Lan","found":true,"inWarranty":false,)"
                       R"("invoiceCode":"HD000042","phone":"0909123456","product":"Điện thoại A5","productId":"dt",)"
                       R"("serial":"IMEI-het","soldAt":)" + json::encode(sold) +
                       R"(,"status":"sold","warrantyUntil":")" + yesterday + "\"}\n");
  // An empty reply means the body is not compared for that row; only the status and the resulting
  // ticket are.
  struct Case {
    const char* serial;
    const char* query;  // the serial in the address
    std::string reply;  // the lookup's reply
    std::string warranty, info;  // of a ticket made with that serial and warranty "?" sent
  };
  // The last day still counts: a date of today gives "in", yesterday gives "out". A sold serial
  // replaces the typed warranty and info, while an unsold, unknown or blank one keeps them, so
  // being found is not enough.
  const Case cases[] = {
      {"IMEI-con", "IMEI-con", "", "in", "Điện thoại A5 - HĐ HD000042 - BH đến " + today},
      {"IMEI-het", "IMEI-het", "", "out", "Điện thoại A5 - HĐ HD000042 - BH đến " + yesterday},
      {"IMEI-kho", "IMEI-kho", R"({"found":true,"invoiceCode":"","product":"Điện thoại A5","productId":"dt","serial":"IMEI-kho",)"
                   R"("status":"in","warrantyUntil":""})",
       "?", "gõ tay"},
      {"IMEI-khong", "IMEI-khong", R"({"found":false})", "?", "gõ tay"},
      {"   ", "%20%20%20", "{}", "?", "gõ tay"},
  };
  srv.addUser("nv", "1234", "staff", {});  // any logged-in user may look up
  std::string nv = srv.login("nv", "1234");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    auto lookup = get(std::string("/api/warranty?serial=") + c.query, nv);
    ASSERT_TRUE(lookup && lookup->status == 200);
    if (!c.reply.empty()) {
      EXPECT_EQ(lookup->body, c.reply + "\n");
    }
    // Made under the default login; the user without permissions is used for the lookup only.
    auto t = as<Repair>(post("/api/repairs", std::string(R"({"device":"Máy","serial":")") + c.serial +
                                                 R"(","warranty":"?","warrantyInfo":"gõ tay"})"));
    EXPECT_EQ(t.warranty, c.warranty);
    EXPECT_EQ(t.warrantyInfo, c.info);
  }
}

}  // namespace
}  // namespace vorda
