// Payment QR codes and the bank webhook: the image link, making and reusing
// a QR, confirming it by hand, the notification bodies of both services
// with the transfers they record and the QRs they pay, the webhook key, and
// a QR paid by a transfer giving the sale its number.
#include "fixture.h"
#include "http.h"
#include "sales/qr.h"
#include "store/persist.h"

namespace vorda {
namespace {

using QRLink = testing::SalesStore;

// Two escapes are at work. In the path a blank becomes %20 and the slash and question mark are
// escaped, or they would end the account early. In the query a blank becomes a plus sign, so a
// real plus must be %2B and an ampersand %26. The amount loses its fraction: 150000.9 is written
// as 150000.
TEST_F(QRLink, TheImageLinkEscapesTheAccountAndTheOwner) {
  Settings& st = db().settings;
  st.bankBin = "970 436";
  st.bankAccount = "12/34?x";
  st.bankOwner = "NGUYỄN A & B+C";
  EXPECT_EQ(qrURL("HD000001", 150000.9),
            "https://img.vietqr.io/image/970%20436-12%2F34%3Fx-compact2.png?amount=150000&addInfo=HD000001"
            "&accountName=NGUY%E1%BB%84N+A+%26+B%2BC");
  st.bankBin = "970436";
  st.bankAccount = "0123456789";
  // Without an owner the parameter stays in the link with nothing after it.
  st.bankOwner = "";
  EXPECT_EQ(qrURL("HD 1", 20000),
            "https://img.vietqr.io/image/970436-0123456789-compact2.png?amount=20000&addInfo=HD+1&accountName=");
}

// Stored in the settings by SetUp and sent by notify() unless told otherwise, so tests about other
// matters get past the key check.
constexpr const char* kKey = "khoa-webhook-123";

// Drives the QR and webhook routes as two cashiers and as the bank service. The tests take gLock
// around direct use of db() and release it before they send a request.
class BankRoutes : public testing::SalesHttp {
 protected:
  void SetUp() override {
    srv.addUser("thungan", "1234", "staff", {"pos"});
    // A second cashier with the same rights shows that a QR belongs to the user who made it, not
    // to anyone with the "pos" permission.
    srv.addUser("thungan2", "1234", "staff", {"pos"});
    cashier = srv.login("thungan", "1234");
    cashier2 = srv.login("thungan2", "1234");
    std::lock_guard<StoreLock> g(gLock);
    Settings& st = db().settings;
    st.bankBin = "970436";
    // A transfer pays a QR only if it names this account, so the notifications below that are
    // meant to pay one carry the same number.
    st.bankAccount = "0123456789";
    st.bankName = "Vietcombank";
    st.bankOwner = "CUA HANG A";
    st.bankWebhookKey = kKey;
    testing::SalesStore::product("a");
  }

  // Sends no login, just the key header. Passing {} for the headers sends none at all, which the
  // key tests use.
  httplib::Result notify(const std::string& body, httplib::Headers h = {{"Secure-Token", kKey}},
                         const std::string& query = "") {
    return c.Post(("/api/bank/webhook" + query).c_str(), h, body, "application/json");
  }
  // A pending QR made created seconds ago.
  static void pending(const std::string& code, double amount, double age = 60) {
    // Takes no lock itself, so the caller must hold gLock. A QR already stored under the code is
    // overwritten.
    QRPay& q = db().qrs[code];
    q.code = code;
    q.amount = amount;
    // The age is subtracted from now: 120 makes a QR older than one made with 60, and 8 * 86400
    // puts it eight days back.
    q.created = Time::now().addSeconds(-age);
    q.status = "pending";
  }
  // Returns a copy, so the caller can look through it without the lock. Call it without holding
  // gLock, which it takes itself.
  static std::vector<BankTx> txs() {
    std::lock_guard<StoreLock> g(gLock);
    return db().bankTxs.get();
  }

  std::string cashier, cashier2;
};

// A transfer pays a QR when its text holds the code, its account is the shop's and its amount is
// enough. The text is matched without regard to case, separators or accents, so "hd-000124" and
// "HĐ000125" both count. With one code named, more than the amount also pays: 90000 pays the 80000
// of HD000125. With two codes the amount must fit one exactly: 10000 pays HD000200, while 12000
// would cover either and pays neither.
TEST_F(BankRoutes, NotificationBodiesRecordTheirTransfersAndPayTheQRsTheyName) {
  // An empty matched means that the transfer is recorded but pays no QR.
  struct Want {
    double amount;
    std::string content, ref, account, gateway, matched;
  };
  // An empty want stands for a notification that is answered with success but records nothing.
  struct Case {
    const char* name;
    std::string body;
    std::vector<Want> want;
  };
  // 1048576 blanks fill the first MiB exactly, so the JSON after them lies wholly beyond the part
  // that is read.
  const std::string mib(1048576, ' ');
  // The expected texts follow the joining of fields. SePay's content is the content, a blank and
  // the description, and its ref is the reference code, a blank and the id; hence "HD000123 " and
  // " 13" when one half is absent. Casso's account is bank_sub_acc_id followed directly by
  // subAccId, so the same number in both appears doubled. Numeric identifiers switch to exponents
  // from 1000000 up ("1e+06") and below 0.0001 ("1e-05"), while 999999 stays as it is.
  const Case cases[] = {
      {"Casso, two transfers: lower case and separators in the text",
       R"({"data":[{"tid":23456789,"description":"thanh toan hd 000123","amount":150000,"bank_sub_acc_id":"0123456789",
         "subAccId":"0123456789","reference":"r1"},
         {"tid":"FT-9","description":"ck hd-000124 cam on","amount":50000,"subAccId":"0123456789"}]})",
       {{150000, "thanh toan hd 000123", "2.3456789e+07", "01234567890123456789", "Casso", "HD000123"},
        {50000, "ck hd-000124 cam on", "FT-9", "0123456789", "Casso", "HD000124"}}},
      {"Casso, amounts of 0 and below left out; accents in the text",
       R"({"data":[{"tid":1,"description":"HD000125","amount":0},{"tid":2,"description":"HD000125","amount":-5000},
         {"tid":250000,"description":"Thanh toán HĐ000125","amount":80000,"bank_sub_acc_id":"0123456789"}]})",
       {{80000, "Thanh toán HĐ000125", "250000", "0123456789", "Casso", "HD000125"}}},
      {"Casso, identifiers of every kind as text",
       R"({"data":[{"tid":1000000,"description":"a","amount":1},{"tid":999999,"description":"b","amount":1},
         {"tid":0.0001,"description":"c","amount":1},{"tid":0.00001,"description":"d","amount":1},
         {"tid":true,"description":"e","amount":1},{"tid":null,"description":"f","amount":1}]})",
       {{1, "a", "1e+06", "", "Casso", ""}, {1, "b", "999999", "", "Casso", ""}, {1, "c", "0.0001", "", "Casso", ""},
        {1, "d", "1e-05", "", "Casso", ""}, {1, "e", "true", "", "Casso", ""}, {1, "f", "", "", "Casso", ""}}},
      {"SePay, incoming: a fraction of a đồng over the QR's amount pays it",
       R"({"id":92704,"gateway":"Vietcombank","transactionDate":"2024-07-25 14:02:37","accountNumber":"0123456789",
         "content":"HD000123 chuyen tien","transferType":"in","transferAmount":150000.4,
         "referenceCode":"MBVCB.3278907687","description":"BankAPINotify"})",
       {{150000.4, "HD000123 chuyen tien BankAPINotify", "MBVCB.3278907687 92704", "0123456789", "Vietcombank",
         "HD000123"}}},
      {"SePay, outgoing: nothing",
       R"({"id":1,"content":"HD000123","transferType":"out","transferAmount":150000})", {}},
      {"SePay, amount 0: nothing", R"({"id":1,"content":"HD000123","transferAmount":0})", {}},
      {"SePay, no type, no gateway, less than the QR asks",
       R"({"id":"abc","content":"HD000123","transferAmount":149000,"referenceCode":"REF"})",
       {{149000, "HD000123 ", "REF abc", "", "SePay", ""}}},
      {"unmatched text", R"({"data":[{"description":"tra no thang 5","amount":100000}]})",
       {{100000, "tra no thang 5", "", "", "Casso", ""}}},
      {"two codes in one text: the one whose amount was paid, not the newer",
       R"({"data":[{"tid":7,"description":"HD000200 va HD000201","amount":10000,"bank_sub_acc_id":"0123456789"}]})",
       {{10000, "HD000200 va HD000201", "7", "0123456789", "Casso", "HD000200"}}},
      {"two codes in one text, the amount of neither: nothing paid",
       R"({"data":[{"tid":9,"description":"HD000200 va HD000201","amount":12000,"bank_sub_acc_id":"0123456789"}]})",
       {{12000, "HD000200 va HD000201", "9", "0123456789", "Casso", ""}}},
      {"one QR named, paid more than it asks: paid",
       R"({"data":[{"tid":10,"description":"HD000125","amount":90000,"bank_sub_acc_id":"0123456789"}]})",
       {{90000, "HD000125", "10", "0123456789", "Casso", "HD000125"}}},
      {"a QR of one đồng more is not paid",
       R"({"data":[{"tid":8,"description":"HD000300","amount":150000,"bank_sub_acc_id":"0123456789"}]})",
       {{150000, "HD000300", "8", "0123456789", "Casso", ""}}},
      {"Casso, a transfer into another account: recorded, pays nothing",
       R"({"data":[{"tid":11,"description":"HD000123","amount":150000,"bank_sub_acc_id":"9876543210",
         "subAccId":"9876543210"}]})",
       {{150000, "HD000123", "11", "98765432109876543210", "Casso", ""}}},
      {"Casso, no account named: pays nothing",
       R"({"data":[{"tid":12,"description":"HD000123","amount":150000}]})",
       {{150000, "HD000123", "12", "", "Casso", ""}}},
      {"SePay, a transfer into another account: recorded, pays nothing",
       R"({"id":13,"gateway":"ACB","accountNumber":"9876543210","content":"HD000123","transferAmount":150000})",
       {{150000, "HD000123 ", " 13", "9876543210", "ACB", ""}}},
      {"an empty Casso list is read as SePay",
       R"({"data":[],"id":1,"transferAmount":50000,"content":"HD000124","accountNumber":"0123456789"})",
       {{50000, "HD000124 ", " 1", "0123456789", "SePay", "HD000124"}}},
      {"a Casso amount that is not a number", R"({"data":[{"description":"HD000124","amount":"50000"}]})", {}},
      {"not JSON", "thanh toan HD000123", {}},
      {"a body read only to its first MiB", mib + R"({"data":[{"description":"HD000124","amount":50000}]})", {}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<StoreLock> g(gLock);
      // Each case starts with no transfers and six pending QRs. Transfers left from an earlier
      // case would shift the positions compared below, and a repeated identifier could be taken
      // for a transaction sent again.
      db().qrs.clear();
      // The list is set to null, not just emptied. Cases that record nothing rely on get() then
      // reading as an empty list.
      db().bankTxs.setNull();
      pending("HD000123", 150000);
      pending("HD000124", 50000);
      pending("HD000125", 80000);
      // Older than HD000201, so if the newest QR named in the text were picked, the case with two
      // codes would fail.
      pending("HD000200", 10000, 120);
      pending("HD000201", 8000, 60);
      pending("HD000300", 150001);
    }
    // The lambda releases the lock as soon as the counter is read, before the notification is
    // sent.
    const uint64_t changes = [] {
      std::lock_guard<StoreLock> g(gLock);
      return storeChanges();
    }();
    auto res = notify(c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 200) << c.name;
    // The number received counts the transfers recorded, whether or not they paid a QR: a text
    // matching nothing still answers 1.
    EXPECT_EQ(res->body, "{\"received\":" + std::to_string(c.want.size()) + ",\"success\":true}\n") << c.name;
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_GT(storeChanges(), changes) << c.name << ": the saver is told even of nothing received";
    const auto& got = db().bankTxs.get();
    // Stops here on a wrong count, since the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      const BankTx& t = got[i];
      const Want& w = c.want[i];
      EXPECT_EQ(t.amount, w.amount) << c.name << " #" << i;
      EXPECT_EQ(t.content, w.content) << c.name << " #" << i;
      EXPECT_EQ(t.ref, w.ref) << c.name << " #" << i;
      EXPECT_EQ(t.account, w.account) << c.name << " #" << i;
      EXPECT_EQ(t.gateway, w.gateway) << c.name << " #" << i;
      EXPECT_EQ(t.matched, w.matched) << c.name << " #" << i;
      EXPECT_FALSE(t.time.isZero()) << c.name;
      // A transfer that paid nothing names no QR to look up, and at() would throw for the empty
      // code.
      if (w.matched.empty()) continue;
      const QRPay& q = db().qrs.at(w.matched);
      EXPECT_EQ(q.status, "paid") << c.name;
      // The QR keeps what arrived, not what it asked for: 90000 on the QR of 80000.
      EXPECT_EQ(q.paidAmount, w.amount) << c.name;
      EXPECT_EQ(q.bankRef, w.ref) << c.name;
      EXPECT_FALSE(q.manual) << c.name;
      EXPECT_FALSE(q.paidAt.isZero()) << c.name;
    }
    size_t paid = 0;
    // Counts over all six QRs, which catches one marked paid though no transfer was matched to it.
    // With 12000 for two codes, for example, both counts must be 0.
    for (const auto& [code, q] : db().qrs) paid += q.status == "paid";
    size_t matched = 0;
    for (const Want& w : c.want) matched += !w.matched.empty();
    EXPECT_EQ(paid, matched) << c.name << ": no other QR is paid";
  }
}

// A service sends a notification again when it missed the answer: one
// transaction is booked once, by either service, also when one notification
// holds it twice; transfers that name no identifier cannot be told apart and
// are each recorded.
TEST_F(BankRoutes, ATransactionSentAgainIsBookedOnce) {
  {
    std::lock_guard<StoreLock> g(gLock);
    pending("HD000123", 150000);
    pending("HD000124", 150000);
  }
  struct Case {
    const char* name;
    std::string body;
    int received;
  };
  // A repeat is still answered with success and a received of 0. In the third case tid 5 is
  // already booked and tid 6 comes twice in one body, so just one transfer is new.
  const Case cases[] = {
      {"Casso", R"({"data":[{"tid":5,"description":"HD000123","amount":150000,"bank_sub_acc_id":"0123456789"}]})", 1},
      {"Casso again", R"({"data":[{"tid":5,"description":"HD000123","amount":150000,"bank_sub_acc_id":"0123456789"}]})",
       0},
      {"Casso, the same transaction twice in one notification, and a new one",
       R"({"data":[{"tid":5,"description":"HD000123","amount":150000,"bank_sub_acc_id":"0123456789"},
         {"tid":6,"description":"HD000124","amount":150000,"bank_sub_acc_id":"0123456789"},
         {"tid":6,"description":"HD000124","amount":150000,"bank_sub_acc_id":"0123456789"}]})",
       1},
      {"SePay", R"({"id":77,"gateway":"MB","accountNumber":"0123456789","content":"tra no","transferAmount":5000,
         "referenceCode":"FT1"})", 1},
      {"SePay again", R"({"id":77,"gateway":"MB","accountNumber":"0123456789","content":"tra no","transferAmount":5000,
         "referenceCode":"FT1"})", 0},
      {"no identifier", R"({"data":[{"description":"tien mat","amount":1000}]})", 1},
      {"no identifier again", R"({"data":[{"description":"tien mat","amount":1000}]})", 1},
  };
  size_t recorded = 0;
  for (const Case& c : cases) {
    auto res = notify(c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->body, "{\"received\":" + std::to_string(c.received) + ",\"success\":true}\n") << c.name;
    // The list must grow by what the answer claims: over the seven cases the total goes 1, 1, 2,
    // 3, 3, 4, 5.
    recorded += size_t(c.received);
    EXPECT_EQ(txs().size(), recorded) << c.name;
  }
  // Fetched before gLock is taken below, because txs() locks for itself. Transfers stand in the
  // order they arrived, so tid 5 is first and tid 6 second.
  auto all = txs();
  EXPECT_EQ(all[0].matched, "HD000123");
  EXPECT_EQ(all[1].matched, "HD000124");
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().qrs.at("HD000123").bankRef, "5");
}

TEST_F(BankRoutes, TheKeyByEachHeaderAndTheQuery) {
  // No identifier: each call that opens the webhook records it anew.
  const std::string body = R"({"data":[{"description":"x","amount":1000}]})";
  const std::string wrong = "{\"error\":\"Sai khóa webhook\"}\n";
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string query;
    int status;
  };
  const std::string k = kKey;
  // The places are tried in a fixed order: Secure-Token, then Authorization, then the query. The
  // first one present decides, so a wrong value there is not rescued by the right key further on.
  // In Authorization the words "Apikey" and "Bearer" are taken off in exactly that spelling, and
  // blanks around the key are ignored.
  const Case cases[] = {
      {"Secure-Token", {{"Secure-Token", k}}, "", 200},
      {"Authorization with Apikey", {{"Authorization", "Apikey " + k}}, "", 200},
      {"Authorization with Bearer", {{"Authorization", "Bearer " + k}}, "", 200},
      {"Authorization alone, blanks around", {{"Authorization", "  " + k + " "}}, "", 200},
      {"the query", {}, "?key=" + k, 200},
      {"Secure-Token judges, not Authorization", {{"Secure-Token", "sai"}, {"Authorization", "Apikey " + k}}, "", 401},
      {"Authorization before the query", {{"Authorization", "Apikey sai"}}, "?key=" + k, 401},
      {"the words in their exact case", {{"Authorization", "apikey " + k}}, "", 401},
      {"a wrong key", {{"Secure-Token", k + "x"}}, "", 401},
      {"a prefix of the key", {{"Secure-Token", k.substr(0, 5)}}, "", 401},
      {"no key", {}, "", 401},
  };
  size_t recorded = 0;
  for (const Case& c : cases) {
    auto res = notify(body, c.headers, c.query);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(res->body, wrong) << c.name;
    } else {
      ++recorded;
    }
    // The total moves only with calls answered 200, five of the eleven cases, so a transfer booked
    // by a refused call would show at once.
    EXPECT_EQ(txs().size(), recorded) << c.name << ": a refused call records nothing";
  }
  // Without a key in the settings, nothing opens the webhook.
  {
    std::lock_guard<StoreLock> g(gLock);
    db().settings.bankWebhookKey.clear();
  }
  EXPECT_EQ(notify(body, {})->status, 401);
  // Here the key sent is as empty as the one in the settings, so finding the two equal must not be
  // enough to open the webhook.
  EXPECT_EQ(notify(body, {{"Secure-Token", ""}}, "?key=")->status, 401);
  EXPECT_EQ(txs().size(), recorded);
}

TEST_F(BankRoutes, TheTransferListKeepsTheNewest) {
  {
    std::lock_guard<StoreLock> g(gLock);
    auto& list = db().bankTxs.make();
    // Written straight into the store, past the webhook, so the list can start out longer than the
    // length it is cut to.
    for (int i = 0; i < 5000; ++i) list.push_back(BankTx{Time::now(), 1, "cu " + std::to_string(i), "", "", "", ""});
  }
  ASSERT_EQ(notify(R"({"data":[{"tid":1,"description":"moi","amount":1000}]})")->status, 200);
  auto all = txs();
  ASSERT_EQ(all.size(), 4000u);
  // 5000 old transfers and the new one make 5001. Keeping the last 4000 drops the first 1001, "cu
  // 0" to "cu 1000".
  EXPECT_EQ(all.front().content, "cu 1001");
  EXPECT_EQ(all.back().content, "moi");

  auto listed = as<std::vector<BankTx>>(get("/api/bank/txs"));
  // The route gives at most the 300 newest, in the reverse of the stored order.
  ASSERT_EQ(listed.size(), 300u);
  EXPECT_EQ(listed[0].content, "moi") << "newest first";
  EXPECT_EQ(listed[1].content, "cu 4999");
  // The "pos" permission lets a cashier make and confirm QRs but not read the list of transfers.
  EXPECT_EQ(get("/api/bank/txs", cashier)->status, 403);
}

TEST_F(BankRoutes, MakeReuseAndConfirmAQR) {
  {
    std::lock_guard<StoreLock> g(gLock);
    // Making a QR needs a bank account to pay into, so it is refused until one is set.
    db().settings.bankAccount.clear();
  }
  EXPECT_EQ(errorOf(post("/api/qr", R"({"amount":100000,"branchId":"CN1"})", cashier)),
            "Chưa khai báo tài khoản ngân hàng (Thiết lập > Thanh toán QR)");
  {
    std::lock_guard<StoreLock> g(gLock);
    db().settings.bankAccount = "0123456789";
    // This QR and the next lie on either side of the seven-day limit; after a QR has been made
    // below, the first is gone and the second still there. Their high numbers do not push the
    // series on, as the first new QR is HD000001.
    pending("HD900001", 1, 8 * 86400);  // past its seven days
    pending("HD900002", 1, 6 * 86400);
  }
  // A QR asks for whole đồng: an amount that rounds to 0 would ask for
  // nothing, and any transfer would pay it.
  for (const char* amount : {"0", "0.4", "-0.6", "-3"})
    EXPECT_EQ(errorOf(post("/api/qr", std::string(R"({"amount":)") + amount + R"(,"branchId":"CN1"})", cashier)),
              "Số tiền phải lớn hơn 0")
        << amount;

  // An empty reuse asks for a new number. The stored amount is the rounded one, 150000 for
  // 150000.4.
  auto qr = as<QRReply>(post("/api/qr", R"({"amount":150000.4,"branchId":"CN1","reuse":""})", cashier));
  EXPECT_EQ(qr.code, "HD000001");
  EXPECT_EQ(qr.amount, 150000);
  EXPECT_EQ(qr.url, "https://img.vietqr.io/image/970436-0123456789-compact2.png?amount=150000&addInfo=HD000001"
                    "&accountName=CUA+HANG+A");
  EXPECT_EQ(qr.bank, "Vietcombank");
  EXPECT_EQ(qr.account, "0123456789");
  EXPECT_EQ(qr.owner, "CUA HANG A");
  EXPECT_FALSE(qr.auto_) << "no transfer has ever been received";
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_FALSE(db().qrs.count("HD900001")) << "a QR older than seven days is dropped";
    EXPECT_TRUE(db().qrs.count("HD900002"));
    const QRPay& stored = db().qrs.at("HD000001");
    EXPECT_EQ(stored.status, "pending");
    EXPECT_EQ(stored.branchId, "CN1");
    EXPECT_FALSE(stored.userId.empty());
  }

  // The same cart with another amount keeps its number; another cashier's
  // QR is not taken over.
  auto again = as<QRReply>(post("/api/qr", R"({"amount":99000,"branchId":"CN1","reuse":"HD000001"})", cashier));
  EXPECT_EQ(again.code, "HD000001");
  EXPECT_EQ(again.amount, 99000);
  // A reuse is held to the same limit as a new QR. The refusal leaves the old amount alone: the
  // confirmation below still finds 99000.
  EXPECT_EQ(errorOf(post("/api/qr", R"({"amount":0.4,"branchId":"CN1","reuse":"HD000001"})", cashier)),
            "Số tiền phải lớn hơn 0");
  // The number asked for belongs to the first cashier, so this is not refused but answered with a
  // new QR.
  auto theirs = as<QRReply>(post("/api/qr", R"({"amount":5000,"branchId":"CN1","reuse":"HD000001"})", cashier2));
  EXPECT_EQ(theirs.code, "HD000002");
  // An invoice takes no number a QR holds.
  auto sale = as<Invoice>(post("/api/invoices", R"({"branchId":"CN1","lines":[{"productId":"a","qty":1,
                                                 "price":1000}],"payCash":1000})"));
  // Invoices and QRs share one series of numbers. HD000001 and HD000002 are held by QRs, so the
  // sale gets the third.
  EXPECT_EQ(sale.code, "HD000003");

  EXPECT_EQ(errorOf(get("/api/qr/HD999999", cashier)), "Không tìm thấy mã QR");
  EXPECT_EQ(errorOf(post("/api/qr/HD999999/confirm", "{}", cashier)), "Không tìm thấy mã QR");
  EXPECT_EQ(as<QRPay>(get("/api/qr/HD000001", cashier)).status, "pending");
  auto confirmed = as<QRPay>(post("/api/qr/HD000001/confirm", "{}", cashier));
  EXPECT_EQ(confirmed.status, "paid");
  EXPECT_TRUE(confirmed.manual);
  // No transfer stands behind a confirmation by hand, so the QR's own amount is taken as paid.
  EXPECT_EQ(confirmed.paidAmount, 99000);
  auto twice = as<QRPay>(post("/api/qr/HD000001/confirm", "{}", cashier));
  EXPECT_TRUE(twice.paidAt == confirmed.paidAt) << "a paid QR stays as it was";
  {
    std::lock_guard<StoreLock> g(gLock);
    // Confirmed twice but logged once: the second call finds the QR paid and adds no audit entry.
    // The detail shows the amount with a dot for the thousands.
    size_t audits = 0;
    for (const AuditEntry& a : db().audit)
      if (a.action == "Xác nhận chuyển khoản thủ công" && a.ref == "HD000001" && a.detail == "99.000") ++audits;
    EXPECT_EQ(audits, 1u);
  }
  // A paid QR is not reused.
  EXPECT_EQ(as<QRReply>(post("/api/qr", R"({"amount":99000,"reuse":"HD000001"})", cashier)).code, "HD000004");

  // The transfer matches no QR and names no account; that one has arrived at all is what turns
  // auto_ on.
  ASSERT_EQ(notify(R"({"data":[{"tid":1,"description":"x","amount":1}]})")->status, 200);
  EXPECT_TRUE(as<QRReply>(post("/api/qr", R"({"amount":1000})", cashier)).auto_)
      << "a key is set and transfers arrive: the POS can wait for them";
  EXPECT_EQ(as<QRReply>(post("/api/qr", R"({"amount":0.5})", cashier)).amount, 1);
}

// Follows one number from the QR through the bank's transfer to the invoice that takes it over.
TEST_F(BankRoutes, AQRPaidByATransferGivesTheSaleItsNumber) {
  auto qr = as<QRReply>(post("/api/qr", R"({"amount":120000,"branchId":"CN1","reuse":""})", cashier));
  ASSERT_EQ(qr.code, "HD000001");
  std::string lower = "ck " + qr.code;
  // The transfer text is sent in lower case, "ck hd000001", so the match has to bridge the
  // difference. The cast is needed because std::tolower is undefined for negative char values.
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  auto res = notify(R"({"data":[{"tid":77,"description":")" + lower +
                    R"(","amount":120000,"bank_sub_acc_id":"0123456789"}]})");
  ASSERT_EQ(res->status, 200);
  // The cashier learns of the payment by asking for the QR again, which now carries the transfer's
  // amount and its identifier.
  auto polled = as<QRPay>(get("/api/qr/" + qr.code, cashier));
  EXPECT_EQ(polled.status, "paid");
  EXPECT_EQ(polled.paidAmount, 120000);
  EXPECT_EQ(polled.bankRef, "77");

  // Naming the paid QR gives the sale that QR's code in place of the next number, and marks the QR
  // as used.
  auto sale = as<Invoice>(post("/api/invoices", R"({"branchId":"CN1","lines":[{"productId":"a","qty":1,
      "price":120000}],"payBank":120000,"qrCode":")" + qr.code + "\"}", cashier));
  EXPECT_EQ(sale.code, qr.code);
  EXPECT_EQ(sale.qrCode, qr.code);
  EXPECT_EQ(sale.payBank, 120000);
  EXPECT_TRUE(as<QRPay>(get("/api/qr/" + qr.code, cashier)).used);
  // The QR's number is taken: a reuse gets a new one, the next sale the next.
  EXPECT_EQ(as<QRReply>(post("/api/qr", R"({"amount":1,"reuse":"HD000001"})", cashier)).code, "HD000002");
  // A used QR does not block the sale that names it: the sale falls back to the series. HD000002
  // has just gone to the new QR, so it becomes HD000003.
  EXPECT_EQ(as<Invoice>(post("/api/invoices", R"({"branchId":"CN1","lines":[{"productId":"a","qty":1,
      "price":1000}],"payCash":1000,"qrCode":"HD000001"})", cashier)).code, "HD000003");
}

}  // namespace
}  // namespace vorda
