// GHTK shipment orders: the request built for an invoice, the exchange with
// a stand-in for the service over HTTPS, the waybill kept, the failures, and
// the shop served while the service is slow.
#include "integrations/ghtk.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "integrations/fake_ghtk.h"
#include "server/httpclient.h"
#include "store/access.h"
#include "store/persist.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::tokenHeader;

using namespace std::chrono_literals;

// The code doubles as the product id, so one short string identifies the line in both places. No
// price is set, because the amounts the tests check come from the invoice's totals and not from
// its lines.
Line line(const std::string& name, const std::string& code, double qty) {
  Line l;
  l.productId = code;
  l.name = name;
  l.code = code;
  l.qty = qty;
  l.rate = 1;
  return l;
}

// A delivery invoice of 350,000.9 đồng that still owes 150,000.7.
Invoice deliveryInvoice() {
  Invoice inv;
  inv.id = "i1";
  inv.code = "HD000007";
  inv.branchId = "CN1";
  inv.status = "done";
  inv.time = Time::now();
  // The quantities 2, 1 and 3 differ on purpose: sharing 1.5 kg by pieces would give 0.5, 0.25 and
  // 0.75, while the expected split by lines gives 0.5 to each.
  inv.lines = std::vector<Line>{line("Áo thun", "AT-01", 2), line("Quần jean", "Q-01", 1), line("Nón", "N-1", 3)};
  // The fractions tell cutting from rounding: 350000.9 must go out as 350000, and the two
  // remainders, 150000.7 together, as 150000. Rounding would give 350001 and 150001.
  inv.total = 350000.9;
  inv.remainCash = 100000.4;
  inv.remainCompany = 50000.3;
  inv.note = "Gọi trước <5 phút> & giao";
  Delivery dl;
  dl.receiver = "Chị Hoa";
  dl.phone = "0901234567";
  dl.address = "12 Lê Lợi";
  dl.status = "pending";
  inv.delivery = dl;
  return inv;
}

// Works on settings of its own rather than the store's, so the builder test needs neither the lock
// nor a running server.
Settings pickUp() {
  Settings st;
  testing::setGhtkAccount(st);
  return st;
}

// Calls the builder directly, without any exchange. Each case starts from a fresh invoice and
// request and changes only what its name says, so a wrong figure points at one rule.
TEST(GhtkShipment, BuiltFromTheInvoiceTheBodyAndThePickUp) {
  struct Case {
    std::string name;
    std::function<void(Invoice&, GhtkReq&)> change;
    int64_t pickMoney;
    // One expected weight per product, in the order of the invoice's lines.
    std::vector<double> weights;
    std::string address;
  };
  const Case cases[] = {
      {"three lines share 1.5 kg whatever their quantities", [](Invoice&, GhtkReq& w) { w.weight = 1.5; }, 150000,
       {0.5, 0.5, 0.5}, "12 Lê Lợi"},
      {"no weight counts as one kilogram in all", [](Invoice&, GhtkReq&) {}, 150000, {1.0 / 3, 1.0 / 3, 1.0 / 3},
       "12 Lê Lợi"},
      {"a negative weight too", [](Invoice&, GhtkReq& w) { w.weight = -4; }, 150000, {1.0 / 3, 1.0 / 3, 1.0 / 3},
       "12 Lê Lợi"},
      {"one line takes the whole weight",
       [](Invoice& inv, GhtkReq& w) {
         // A quantity of 5 shows that the weight is not divided by pieces: the line carries 2.4,
         // not 0.48.
         inv.lines = std::vector<Line>{line("Áo thun", "AT-01", 5)};
         w.weight = 2.4;
       },
       150000, {2.4}, "12 Lê Lợi"},
      {"a fully paid invoice collects nothing",
       [](Invoice& inv, GhtkReq&) { inv.remainCash = inv.remainCompany = 0; }, 0, {1.0 / 3, 1.0 / 3, 1.0 / 3},
       "12 Lê Lợi"},
      {"a partial payment leaves the rest, cut to whole đồng",
       [](Invoice& inv, GhtkReq&) {
         // The two remainders are added before the cut: 0.9 + 99.2 = 100.1 gives 100, whereas
         // cutting each one first would give 0 + 99 = 99.
         inv.remainCash = 0.9;
         inv.remainCompany = 99.2;
       },
       100, {1.0 / 3, 1.0 / 3, 1.0 / 3}, "12 Lê Lợi"},
      {"the address sent replaces the stored one", [](Invoice&, GhtkReq& w) { w.address = "99 Nguyễn Huệ"; }, 150000,
       {1.0 / 3, 1.0 / 3, 1.0 / 3}, "99 Nguyễn Huệ"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Invoice inv = deliveryInvoice();
    // The empty address lets the invoice's own address through, and the weight 0 falls back to one
    // kilogram, a third for each of the three lines. A case that needs something else sets it in
    // change.
    GhtkReq where{"Hà Nội", "Ba Đình", "Kim Mã", "", 0, 0};
    cs.change(inv, where);
    GhtkShipment s = ghtkShipment(inv, pickUp(), where);
    EXPECT_EQ(s.order.pick_money, cs.pickMoney);
    EXPECT_EQ(s.order.value, 350000);
    EXPECT_EQ(s.order.address, cs.address);
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(s.products.size(), cs.weights.size());
    for (size_t i = 0; i < s.products.size(); ++i) {
      EXPECT_DOUBLE_EQ(s.products[i].weight, cs.weights[i]) << i;
      // Compared with the invoice after the change, so the one-line case is checked against its
      // replaced line.
      EXPECT_EQ(s.products[i].quantity, inv.lines.get()[i].qty);
      EXPECT_EQ(s.products[i].product_code, inv.lines.get()[i].code);
    }
  }
}

// The shipment request exactly as it goes out for the invoice above, sent
// with 1.5 kg and no address.
const char* const kSentBody =
    "{\"order\":{\"address\":\"12 Lê Lợi\",\"district\":\"Ba Đình\",\"hamlet\":\"Khác\",\"id\":\"HD000007\","
    "\"is_freeship\":\"1\",\"name\":\"Chị Hoa\",\"note\":\"Gọi trước \\u003c5 phút\\u003e \\u0026 giao\","
    "\"pick_address\":\"5 Hai Bà Trưng\",\"pick_district\":\"Quận 3\",\"pick_money\":150000,"
    "\"pick_name\":\"Cửa hàng Vorda\",\"pick_province\":\"TP. Hồ Chí Minh\",\"pick_tel\":\"0281234567\","
    "\"pick_ward\":\"Phường 6\",\"province\":\"Hà Nội\",\"tel\":\"0901234567\",\"transport\":\"road\","
    "\"value\":350000,\"ward\":\"Kim Mã\"},\"products\":[{\"name\":\"Áo thun\",\"product_code\":\"AT-01\","
    "\"quantity\":2,\"weight\":0.5},{\"name\":\"Quần jean\",\"product_code\":\"Q-01\",\"quantity\":1,"
    "\"weight\":0.5},{\"name\":\"Nón\",\"product_code\":\"N-1\",\"quantity\":3,\"weight\":0.5}]}";

// The mixed letter case of the keys checks that they are matched whatever their case: "WARD" still
// arrives as the ward in kSentBody. The value of 999 must have no effect, since 350000 from the
// invoice's total goes out, and the empty address keeps the stored one.
const char* const kSendBody =
    R"({"Province":"Hà Nội","district":"Ba Đình","WARD":"Kim Mã","address":"","Weight":1.5,"Value":999})";

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which asks the system to choose a free one; getsockname then tells which one
  // it was. As listen is never called and the socket is closed, a connection to that port is
  // refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The socket address holds the port in network byte order, so it is converted before it goes
  // into a URL.
  return ntohs(a.sin_port);
}

// Runs the shop's server from the base fixture with its GHTK client pointed at the fake, and a
// store holding the account and one deliverable invoice, "i1".
class Ghtk : public testing::HttpTest {
 protected:
  // As a member it is built before the constructor's body, which already needs its port and
  // certificate, and it is destroyed only after the destructor's body has run.
  testing::FakeGhtk fake;

  Ghtk() {
    TEST_setGhtkBase(fake.base());
    // The fake's certificate is its own authority, so the client must be told to accept it;
    // without this the exchange ends in SSLServerVerification, as one of the failure cases shows.
    TEST_setCaFile(fake.certificate().certFile());
    std::lock_guard<StoreLock> g(gLock);
    testing::setGhtkAccount(db().settings);
    db().invoices["i1"] = deliveryInvoice();
  }
  // The setting lives outside the fixture and would otherwise go on naming a certificate file that
  // belongs to this test's fake.
  ~Ghtk() override { TEST_setCaFile(""); }

  httplib::Result send(const std::string& who = "") { return post("/api/invoices/i1/ghtk", kSendBody, who); }
  // Encodes the whole invoice, so comparing two texts catches a change in whichever field is
  // encoded. It takes the store lock itself; call it outside a locked block. A missing invoice
  // gives an empty text.
  static std::string invoiceText() {
    std::lock_guard<StoreLock> g(gLock);
    auto it = db().invoices.find("i1");
    return it == db().invoices.end() ? "" : json::encode(it->second);
  }
  static size_t auditCount() {
    std::lock_guard<StoreLock> g(gLock);
    return db().audit.size();
  }
  // Runs the send on a thread of its own; the result once joined.
  struct Pending {
    // The test may look at done while the thread runs, hence the atomic. The result has no such
    // protection and may be read only after the join.
    std::thread thread;
    std::optional<httplib::Result> result;
    std::atomic<bool> done{false};
  };
  // The thread keeps a reference to p, so p must stay alive until its thread is joined. The thread
  // uses a client of its own, which leaves the fixture's free for requests made in the meantime.
  void sendLater(Pending& p) {
    p.thread = std::thread([this, &p] {
      auto cl = srv.client();
      p.result = cl.Post("/api/invoices/i1/ghtk", tokenHeader(token), kSendBody, "application/json");
      p.done = true;
    });
  }
  // Polls for about ten seconds at most (1000 waits of 10 ms) and reports whether n requests
  // arrived in total, counting those of earlier cases. Tests use it to act once GHTK has the
  // request but its delayed answer is still due.
  bool waitSeen(size_t n) {
    for (int i = 0; i < 1000 && fake.seen().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return fake.seen().size() >= n;
  }
};

struct InvoiceDelivery {
  std::string code;
  Delivery delivery;
};
JSON_FIELDS(InvoiceDelivery, JF(code), JF(delivery))

TEST_F(Ghtk, SendsTheShipmentOverHttpsAndKeepsTheWaybill) {
  fake.answer(200, testing::ghtkAccepted("S1.A1.1737"));
  // Clears the mark left by earlier changes, so that the check at the end proves that this send
  // marked the store for saving.
  TEST_clearDirty();
  auto res = send();
  ASSERT_EQ(res->status, 200) << res->body;
  InvoiceDelivery reply = as<InvoiceDelivery>(res);
  EXPECT_EQ(reply.code, "HD000007");
  EXPECT_EQ(reply.delivery.code, "S1.A1.1737");
  EXPECT_EQ(reply.delivery.partner, "Giao Hàng Tiết Kiệm");
  EXPECT_EQ(reply.delivery.receiver, "Chị Hoa");

  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/services/shipment/order/?ver=1.5");
  EXPECT_EQ(seen[0].body, kSentBody);
  // Collects all values of a header: one sent twice gives two entries and one not sent gives none,
  // so the comparisons below also catch duplicates.
  auto header = [&](const char* name) {
    auto [b, e] = seen[0].headers.equal_range(name);
    std::vector<std::string> values;
    for (auto it = b; it != e; ++it) values.push_back(it->second);
    return values;
  };
  EXPECT_EQ(header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(header("Token"), std::vector<std::string>{"tok-123"});
  // The length counts bytes, not letters: "Áo" alone takes three in UTF-8.
  EXPECT_EQ(header("Content-Length"), std::vector<std::string>{std::to_string(std::string(kSentBody).size())});
  EXPECT_EQ(header("X-Token"), std::vector<std::string>{});  // nothing of the shop's own request goes along

  std::lock_guard<StoreLock> g(gLock);
  const Invoice& inv = db().invoices.at("i1");
  EXPECT_EQ(inv.delivery->code, "S1.A1.1737");
  EXPECT_EQ(inv.delivery->partner, "Giao Hàng Tiết Kiệm");
  // Receiving a waybill does not move the delivery on; its status stays what it was before the
  // send.
  EXPECT_EQ(inv.delivery->status, "pending");
  const AuditEntry& a = db().audit.get().back();
  EXPECT_EQ(a.user, "Quản trị");
  EXPECT_EQ(a.action, "Gửi đơn GHTK");
  EXPECT_EQ(a.ref, "HD000007");
  EXPECT_EQ(a.detail, "S1.A1.1737");
  EXPECT_TRUE(TEST_dirtyPending());
}

TEST_F(Ghtk, SendingAgainReplacesTheWaybill) {
  {
    std::lock_guard<StoreLock> g(gLock);
    // A code that was there before the send is no obstacle. Only one stored while the send is
    // under way blocks the new label, as WhatChangedMeanwhileIsNotOverwritten checks.
    db().invoices["i1"].delivery->code = "S1.OLD";
  }
  fake.answer(200, testing::ghtkAccepted("S1.NEW"));
  ASSERT_EQ(send()->status, 200);
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().invoices["i1"].delivery->code, "S1.NEW");
}

TEST_F(Ghtk, FailuresLeaveTheInvoiceAsItWas) {
  struct Case {
    std::string name;
    // Runs with the store lock already held, so it may change db() directly and must not take the
    // lock itself.
    std::function<void()> setup;
    std::string refusal;
    // Whether the fake records a request. A failed certificate check ends the exchange during the
    // handshake, before any request is sent, so that case counts as not reaching it.
    bool reachesGhtk;
  };
  const Case cases[] = {
      {"no token", [] { db().settings.ghtkToken.clear(); }, "Chưa nhập Token GHTK (Thiết lập > Giao hàng)", false},
      {"an invoice without lines", [] { db().invoices["i1"].lines.make().clear(); },
       "Hóa đơn không có hàng hóa, không gửi được GHTK", false},
      {"an invoice without delivery", [] { db().invoices["i1"].delivery.reset(); },
       "Hóa đơn không có thông tin giao hàng", false},
      {"the service is not there", [] { TEST_setGhtkBase("https://127.0.0.1:" + std::to_string(closedPort())); },
       "Không kết nối được GHTK: Connection", false},
      {"a certificate no trusted authority signed", [] { TEST_setCaFile(""); },
       "Không kết nối được GHTK: SSLServerVerification", false},
      {"a status other than 200 without JSON", [this] { fake.answer(502, "<html>Bad Gateway</html>"); },
       "GHTK từ chối: <html>Bad Gateway</html>", true},
      {"success false with a message",
       [this] { fake.answer(200, R"({"success":false,"message":"Địa chỉ lấy hàng không hợp lệ"})"); },
       "GHTK từ chối: Địa chỉ lấy hàng không hợp lệ", true},
      {"success false without a message: the reply as text",
       [this] { fake.answer(200, R"({"success":false,"message":""})"); },
       R"(GHTK từ chối: {"success":false,"message":""})", true},
      {"a reply that is not JSON", [this] { fake.answer(200, "OK"); }, "GHTK từ chối: OK", true},
      {"a reply of the wrong shape", [this] { fake.answer(200, R"({"success":"yes","order":{"label":"X"}})"); },
       R"(GHTK từ chối: {"success":"yes","order":{"label":"X"}})", true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Undoes what the previous case left behind, such as the closed port or the missing authority.
    // The planned answer is an acceptance, so a case that wrongly got through would store
    // "S1.never" and fail the comparison.
    fake.answer(200, testing::ghtkAccepted("S1.never"));
    TEST_setGhtkBase(fake.base());
    TEST_setCaFile(fake.certificate().certFile());
    std::string before;
    {
      std::lock_guard<StoreLock> g(gLock);
      db().settings.ghtkToken = "tok-123";
      db().invoices["i1"] = deliveryInvoice();
      cs.setup();
      // Taken after setup, so that the case's own change, such as the removed delivery, is part of
      // the expected state.
      before = json::encode(db().invoices["i1"]);
    }
    // The audit and the fake's record grow across the cases, so only the differences count.
    size_t audits = auditCount(), requests = fake.seen().size();
    auto res = send();
    // Whatever goes wrong with GHTK, the shop itself must still answer its client.
    ASSERT_TRUE(res);
    EXPECT_EQ(errorOf(res), cs.refusal);
    EXPECT_EQ(invoiceText(), before);
    EXPECT_EQ(auditCount(), audits);
    EXPECT_EQ(fake.seen().size(), requests + (cs.reachesGhtk ? 1 : 0));
  }
  // An unknown invoice is refused in the same words as one without a delivery.
  EXPECT_EQ(errorOf(post("/api/invoices/none/ghtk", kSendBody)), "Hóa đơn không có thông tin giao hàng");
}

TEST_F(Ghtk, TheShopIsServedWhileGhtkIsSlow) {
  // The two seconds must outlast the cashier's two requests below; otherwise the check that the
  // send is still running would fail without anything having waited.
  fake.answer(200, testing::ghtkAccepted("S1.SLOW"), 2s);
  srv.addUser("thungan", "1234", "staff", {"pos"});
  std::string cashier = srv.login("thungan", "1234");
  Pending p;
  sendLater(p);
  ASSERT_TRUE(waitSeen(1));
  {
    // The lock is free meanwhile, and no one's change would be booked to
    // the sender.
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(currentUserSlot(), nullptr);
  }
  auto me = get("/api/me", cashier);
  EXPECT_EQ(me->status, 200);
  auto list = get("/api/invoices", cashier);
  EXPECT_EQ(list->status, 200);
  EXPECT_FALSE(p.done) << "the other requests waited for GHTK";
  p.thread.join();
  // Two things are checked: that the thread stored a result, and that this result holds a response
  // rather than a connection error.
  ASSERT_TRUE(p.result && *p.result);
  EXPECT_EQ((*p.result)->status, 200) << (*p.result)->body;
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().invoices["i1"].delivery->code, "S1.SLOW");
  // The entry is written after the wait, during which no current user was set, and must still name
  // the sender.
  EXPECT_EQ(db().audit.get().back().user, "Quản trị");
}

TEST_F(Ghtk, WhatChangedMeanwhileIsNotOverwritten) {
  struct Case {
    std::string name;
    // Runs under the store lock after GHTK has received the request and before its answer is due.
    std::function<void()> meanwhile;
    std::string refusal;
    std::string codeAfter;  // "-" when the invoice is gone
  };
  // The case that removes the user has to stay last: the loop restores the invoice each time but
  // not the user.
  const Case cases[] = {
      {"another waybill was stored", [] { db().invoices["i1"].delivery->code = "GHN-77"; },
       "Hóa đơn vừa được gán mã vận đơn GHN-77 trong lúc gửi: đơn GHTK S1.LATE đã tạo nhưng chưa được lưu",
       "GHN-77"},
      {"the invoice is gone", [] { db().invoices.erase("i1"); },
       "Hóa đơn không còn thông tin giao hàng: đơn GHTK S1.LATE đã tạo nhưng chưa được lưu", "-"},
      {"the sending user is gone", [] {
         for (auto it = db().users.begin(); it != db().users.end(); ++it)
           if (it->second.username == "admin") {
             // Erasing invalidates the iterator, so the loop has to end here instead of advancing
             // it.
             db().users.erase(it);
             break;
           }
       }, "", "S1.LATE"},
  };
  // The delay is the window in which the change must land: shorter, and the label could be stored
  // before the change is made.
  fake.answer(200, testing::ghtkAccepted("S1.LATE"), 300ms);
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    {
      std::lock_guard<StoreLock> g(gLock);
      // Brings back the invoice that an earlier case erased or gave another code.
      db().invoices["i1"] = deliveryInvoice();
    }
    size_t n = fake.seen().size();
    Pending p;
    sendLater(p);
    ASSERT_TRUE(waitSeen(n + 1));
    {
      std::lock_guard<StoreLock> g(gLock);
      cs.meanwhile();
    }
    p.thread.join();
    ASSERT_TRUE(p.result && *p.result);
    const httplib::Result& res = *p.result;
    // An empty refusal means that the send is expected to succeed despite the change.
    if (cs.refusal.empty()) {
      EXPECT_EQ(res->status, 200) << res->body;
      // The audit names the sender, though that user no longer exists.
      std::lock_guard<StoreLock> g(gLock);
      EXPECT_EQ(db().audit.get().back().user, "Quản trị");
    } else {
      EXPECT_EQ(errorOf(res), cs.refusal);
    }
    std::lock_guard<StoreLock> g(gLock);
    auto it = db().invoices.find("i1");
    // When the send is refused the other change wins: GHN-77 stays, and an erased invoice is not
    // brought back by the late label.
    EXPECT_EQ(it == db().invoices.end() ? "-" : it->second.delivery->code, cs.codeAfter);
  }
}

}  // namespace
}  // namespace vorda
