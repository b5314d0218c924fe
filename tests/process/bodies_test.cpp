// Bodies a shop never sends, from employees with a login, against the built
// server: each is refused with a message, the server's memory stays near
// what it held, and GET /api/me from another connection is answered
// meanwhile as it is otherwise. What the store file already holds, however
// long, still loads.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_util.h"
#include "sales/voucher.h"
#include "store/db.h"
#include "support/http_fixture.h"
#include "support/repeat.h"

namespace vorda::proc {
namespace {

using testing::jsonList;
using testing::repeated;

// The peak resident size of a process so far (VmHWM), in MiB.
size_t peakMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return size_t(std::stoull(line.substr(6))) / 1024;
  ADD_FAILURE() << "no VmHWM for " << pid;
  return 0;
}

class HostileBodies : public ProcessTest {
 protected:
  Served s = startServing({"-server"});
  std::string admin = adminToken(s.port);

  // A logged-in employee holding only these permissions.
  std::string employee(const std::string& username, const std::vector<std::string>& perms) {
    json::Object u;
    u.set("username", username).set("name", "Nhân viên " + username).set("password", "1234").set("active", true);
    u.set("perms", perms);
    httplib::Client c("127.0.0.1", s.port);
    auto made = c.Post("/api/users", {{"X-Token", admin}}, json::encode(u), "application/json");
    EXPECT_TRUE(made && made->status == 200) << (made ? made->body : "no reply");
    std::string token = loginToken(s.port, username, "1234");
    EXPECT_FALSE(token.empty());
    return token;
  }

  struct Outcome {
    int status = 0;
    std::string body;
    testing::GetTimes usual;  // GET /api/me just before, on this machine as loaded as it is
    testing::GetTimes me;     // GET /api/me while the request ran
    size_t grewMiB = 0;       // the server's peak resident size, beyond what it was before
  };
  static testing::GetTimes timesOf(std::vector<double> took) {
    std::sort(took.begin(), took.end());
    testing::GetTimes t;
    t.count = took.size();
    t.worst = took.back();
    t.p99 = took[std::min(took.size() - 1, took.size() * 99 / 100)];
    return t;
  }
  // Asks GET /api/me a few times, then POSTs the body on a connection of
  // its own and asks GET /api/me, one request at a time, until its reply
  // came.
  Outcome send(const std::string& path, const std::string& body, const std::string& who) {
    const size_t before = peakMiB(s.proc->pid());
    Outcome out;
    std::vector<double> usual;
    for (int i = 0; i < 50; ++i) usual.push_back(testing::timeGets(s.port, "/api/me", admin, Ms(0)).worst);
    out.usual = timesOf(std::move(usual));
    std::atomic<bool> done{false};
    std::thread sender([&] {
      httplib::Client c("127.0.0.1", s.port);
      c.set_read_timeout(120, 0);
      c.set_write_timeout(120, 0);
      auto res = c.Post(path, {{"X-Token", who}}, body, "application/json");
      if (res) out.status = res->status, out.body = res->body;
      done = true;
    });
    std::vector<double> took;
    do {
      took.push_back(testing::timeGets(s.port, "/api/me", admin, Ms(0)).worst);
    } while (!done);
    sender.join();
    out.me = timesOf(std::move(took));
    out.grewMiB = peakMiB(s.proc->pid()) - before;
    return out;
  }

  // Nobody waited on it: GET /api/me no more than 100 ms slower than it
  // was just before, and never a second.
  static bool unstalled(const Outcome& o) { return o.me.p99 < o.usual.p99 + 100 && o.me.worst < 1000; }

  // send(), up to three times until unstalled: a request that holds the
  // others back does so each time, the machine's other work only now and
  // then. The memory it grew is the most of all the tries.
  Outcome sendTimed(const std::string& path, const std::string& body, const std::string& who) {
    const size_t before = peakMiB(s.proc->pid());
    Outcome o;
    for (int i = 0; i < 3; ++i)
      if (unstalled(o = send(path, body, who))) break;
    o.grewMiB = peakMiB(s.proc->pid()) - before;
    return o;
  }

  static std::string errorOf(const Outcome& o) {
    if (o.status != 400) return "status " + std::to_string(o.status) + ": " + o.body.substr(0, 200);
    testing::ErrorReply e;
    json::decode(o.body, e);
    return e.error;
  }

  static void expectNoStall(const Outcome& o) {
    EXPECT_TRUE(unstalled(o)) << "GET /api/me meanwhile: p99 " << o.me.p99 << " ms, slowest " << o.me.worst
                              << " ms of " << o.me.count << " (before: p99 " << o.usual.p99 << " ms)";
  }
};

// A sale of millions of empty lines (9 and 15 MB) was decoded under the
// store's lock into 1.2 to 2 GB of lines, every other request waiting for
// it.
TEST_F(HostileBodies, LatencyOfASaleOfMillionsOfEmptyLines) {
  const std::string cashier = employee("thungan", {"pos"});
  for (size_t lines : {3000000, 5000000}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string body = "{\"lines\":[{}";
    body += repeated(",{}", lines - 1) + "]}";
    Outcome o = sendTimed("/api/invoices", body, cashier);
    EXPECT_EQ(errorOf(o), "Dữ liệu gửi lên không hợp lệ: dữ liệu có quá nhiều giá trị (tối đa 2000000)");
    expectNoStall(o);
    EXPECT_LT(o.grewMiB, 150u) << "MiB more at the peak, for a body of " << body.size() / 1000000 << " MB";
  }
  // Below that, the lines themselves are bounded.
  Outcome o = send("/api/invoices", "{\"lines\":[{}" + repeated(",{}", 5000) + "]}", cashier);
  EXPECT_EQ(errorOf(o), "Dữ liệu gửi lên không hợp lệ: trường \"lines\": quá nhiều phần tử (tối đa 5000)");
}

// Three customers with a note of 40 MB each, from a cashier, made db.json
// 120 MB, rewritten by every save, and the customer list took seconds.
TEST_F(HostileBodies, LatencyOfCustomersWithNotesOfMegabytes) {
  const std::string cashier = employee("thungan", {"pos"});
  const std::string note = repeated("N", 40000000);
  const size_t before = peakMiB(s.proc->pid());
  for (int i = 0; i < 3; ++i) {
    const std::string body = "{\"name\":\"Khách " + std::to_string(i) + "\",\"note\":\"" + note + "\"}";
    Outcome o = sendTimed("/api/customers", body, cashier);
    EXPECT_EQ(errorOf(o), "Dữ liệu gửi lên không hợp lệ: trường \"note\": quá dài (tối đa 2000 ký tự)");
    expectNoStall(o);
  }
  EXPECT_LT(peakMiB(s.proc->pid()) - before, 400u) << "MiB more at the peak after bodies of 40 MB";
  // A note a shop writes is taken, and nothing of the refused ones is kept.
  Outcome o = send("/api/customers", "{\"name\":\"Khách quen\",\"note\":\"" + repeated("ghi chú ", 250) + "\"}",
                   cashier);
  EXPECT_EQ(o.status, 200) << o.body;
  httplib::Client c("127.0.0.1", s.port);
  auto list = c.Get("/api/customers", {{"X-Token", cashier}});
  ASSERT_TRUE(list && list->status == 200);
  EXPECT_LT(list->body.size(), 10000u);
  EXPECT_NE(list->body.find("Khách quen"), std::string::npos);
  EXPECT_EQ(list->body.find("Khách 0"), std::string::npos);
}

// 1,000 vouchers made at once, each with a note of 4 MiB, took the server
// past 3 GiB: the note is copied into every one. And each code drawn was
// checked by a walk of every voucher: with 20,000 of them a batch held
// every request back for seconds.
TEST_F(HostileBodies, LatencyOfBulkVouchersMultiplyingTheirInput) {
  const std::string promoter = employee("khuyenmai", {"promotions"});
  auto bulk = [](const std::string& prefix, const std::string& note) {
    return "{\"count\":1000,\"value\":1,\"prefix\":\"" + prefix + "\",\"note\":\"" + note + "\"}";
  };
  Outcome o = sendTimed("/api/vouchers/bulk", bulk("B", repeated("N", 4 << 20)), promoter);
  EXPECT_EQ(errorOf(o), "Dữ liệu gửi lên không hợp lệ: trường \"note\": quá dài (tối đa 2000 ký tự)");
  expectNoStall(o);
  EXPECT_LT(o.grewMiB, 150u);

  httplib::Client c("127.0.0.1", s.port);
  c.set_read_timeout(120, 0);
  for (int i = 0; i < 20; ++i) {
    auto made = c.Post("/api/vouchers/bulk", {{"X-Token", promoter}}, bulk("C" + std::to_string(i), ""),
                       "application/json");
    ASSERT_TRUE(made && made->status == 200);
  }
  // The longest note taken, a thousand times over.
  o = sendTimed("/api/vouchers/bulk", bulk("B", repeated("ư", 2000)), promoter);
  ASSERT_EQ(o.status, 200) << o.body.substr(0, 200);
  VoucherCodes made;
  json::decode(o.body, made);
  EXPECT_EQ(made.codes.size(), 1000u);
  EXPECT_LT(o.me.worst, 1000) << "slowest of " << o.me.count << " GET /api/me meanwhile, ms";
  EXPECT_LT(o.grewMiB, 150u);
}

// A store written before its texts were bounded loads whole: bounds are
// for what is sent, never for what is kept. A change to such a record must
// bring the text within its bound, and says which.
TEST_F(ProcessTest, LongTextsTheStoreHoldsStillLoad) {
  const std::string note = repeated("ghi chú dài ", 10000);  // 120,000 characters
  {
    auto first = startServing({"-server"});
    first.proc->signal(SIGTERM);
    ASSERT_TRUE(first.proc->waitExit()) << first.proc->describe();
  }
  DB d;
  json::decode(readFile(db()), d);
  Customer c;
  c.id = "khach-cu";
  c.name = "Khách cũ";
  c.note = note;
  d.customers["khach-cu"] = c;
  writeFile(db(), json::encode(d), 0600);
  ::unlink((data_ + "/db.journal").c_str());

  auto s = startServing();
  const std::string token = adminToken(s.port);
  httplib::Client cli("127.0.0.1", s.port);
  auto list = cli.Get("/api/customers", {{"X-Token", token}});
  ASSERT_TRUE(list && list->status == 200) << s.proc->describe();
  std::vector<Customer> got;
  json::decode(list->body, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].note, note);
  auto edit = cli.Put("/api/customers/khach-cu", {{"X-Token", token}}, json::encode(got[0]), "application/json");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->status, 400);
  EXPECT_NE(edit->body.find("trường \\\"note\\\": quá dài (tối đa 2000 ký tự)"), std::string::npos) << edit->body.substr(0, 300);
}

}  // namespace
}  // namespace vorda::proc
