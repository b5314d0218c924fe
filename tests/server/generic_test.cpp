/*
 * Tests the generic list, detail and create/update/delete routes over HTTP, with two global maps
 * in the place of real stores. The route callbacks read those maps at request time, so a test
 * fills them directly, sends a request and compares the reply or the map afterwards. One map is
 * listed through two routes, by a full scan and through its time order, so that their replies can
 * be set against each other. The last test calls the id check on its own, without a server.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "server/generic.h"
#include "store/persist.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

// A document kind of the test's own.
struct Memo {
  // Also the key in the map. The detail route accepts either this or the code.
  std::string id;
  std::string code;
  std::string branchId;
  std::string status;
  std::string title;
  Time time;
};
JSON_FIELDS(Memo, JF(id), JF(code), JF(branchId), JF(status), JF(title), JF(time))

IdMap<Memo> memos;

// A master-record kind of the test's own.
struct Gadget {
  std::string id;
  std::string name;
  // When true, the delete check refuses the record and an update keeps its stored note.
  bool locked = false;
  std::string note;
};
JSON_FIELDS(Gadget, JF(id), JF(name), JF(locked), JF(note))

IdMap<Gadget> gadgets;
int preps = 0;

void routes(Router& router) {
  Routes r;
  listTx(r, "memos", "pos|reports", [] {
    // Rows leave here in the map's order; the newest-first order of the replies comes from the
    // listing code. Code and title are joined into one search text, which is why q finds a memo by
    // either.
    std::vector<TxRow> rows;
    for (const auto& [id, m] : std::as_const(memos))
      rows.push_back(txRow(m, m.time, m.branchId, m.status, m.code + " " + m.title));
    return rows;
  });
  // The same kind listed through its time order.
  listTx(r, "memos-ordered", "pos|reports", []() -> const IdMap<Memo>& { return memos; }, &Memo::time,
         [](const Memo& m) { return txRow(m, m.time, m.branchId, m.status, m.code + " " + m.title); });
  // The first callback after the source sees the incoming record before it is stored: it may
  // change the record or throw to refuse the request. The last one is asked before a delete.
  crud<Gadget>(r, {"gadgets", "products", []() -> const IdMap<Gadget>& { return gadgets; },
                   [](const Gadget* old, Gadget& neu, bool isNew) {
                     ++preps;
                     if (neu.name.empty()) throw fail("Nhập tên");
                     // isNew is tested first so that old is dereferenced only for an update.
                     if (!isNew && old->locked) neu.note = old->note;  // keeps a field of the stored record
                   },
                   [](const Gadget& g) {
                     // Throwing stops the delete: the caller gets a 400 with this text and the
                     // record stays.
                     if (g.locked) throw fail("Đang khóa");
                   }});
  addRoutes(router, std::move(r));
}

// The inherited request helpers take an optional token. Calls without one pass the permission
// checks of these routes, so only the permission test has to log in as somebody else.
class Generic : public testing::HttpTest {
 protected:
  Generic() : HttpTest(routes) {}
  // The maps outlive a test, so records left in them would turn up in the next test's lists.
  void SetUp() override {
    memos.clear();
    gadgets.clear();
    preps = 0;
  }
  // Replaces a memo of the same id. It does not call noteTimed, and the ordered-list test relies
  // on that for its unnoted additions.
  void addMemo(const std::string& id, const std::string& code, const std::string& branch, const std::string& status,
               const std::string& title, Time t) {
    memos[id] = Memo{id, code, branch, status, title, t};
  }
  // The query is appended as it stands, so it brings its own '?' and percent-encoding. Codes come
  // back in reply order, which lets one comparison check both the filter and the sorting.
  std::vector<std::string> list(const std::string& query) {
    auto res = get("/api/memos" + query);
    EXPECT_EQ(res->status, 200) << res->body;
    std::vector<Memo> out;
    json::decode(res->body, out);
    std::vector<std::string> codes;
    for (const auto& m : out) codes.push_back(m.code);
    return codes;
  }
};

TEST_F(Generic, ListFilters) {
  // This memo and the next lie one minute apart, on either side of midnight. With from and to both
  // 2025-03-31 the reply must hold b and c but neither a nor d, so both ends of the range count as
  // whole days.
  addMemo("a", "HD000001", "CN1", "done", "Hóa đơn bán lẻ", Time::local(2025, 3, 30, 23, 59));
  addMemo("b", "HD000002", "CN2", "cancelled", "Hoa don huy", Time::local(2025, 3, 31, 0, 0));
  addMemo("c", "HD000003", "", "done", "Chuyển kho", Time::local(2025, 3, 31, 12, 0));
  // The capital letter sets this memo apart: status=done,cancelled gives the other three,
  // status=Done gives this one alone.
  addMemo("d", "HD000004", "CN1", "Done", "Khác", Time::local(2025, 4, 1, 9, 0));
  using V = std::vector<std::string>;
  // The search ignores case and Vietnamese marks, so "hoa don" finds both "Hóa đơn" and "Hoa don",
  // and a search of blanks filters nothing. A limit of 0, -5, "abc" or "2x" counts as no limit at
  // all.
  struct Case {
    const char* query;
    V want;
  } cases[] = {
      {"", V{"HD000004", "HD000003", "HD000002", "HD000001"}},
      {"?from=2025-03-31&to=2025-03-31", V{"HD000003", "HD000002"}},
      {"?to=2025-03-30", V{"HD000001"}},
      {"?branch=CN2", V{"HD000003", "HD000002"}},  // rows without a branch appear under every branch
      {"?status=done,cancelled", V{"HD000003", "HD000002", "HD000001"}},
      {"?status=Done", V{"HD000004"}},
      {"?status=done,%20cancelled", V{"HD000003", "HD000001"}},  // pieces are not trimmed
      {"?q=hoa%20don", V{"HD000002", "HD000001"}},
      {"?q=%20%20", V{"HD000004", "HD000003", "HD000002", "HD000001"}},
      {"?q=hd000003", V{"HD000003"}},
      {"?limit=2", V{"HD000004", "HD000003"}},
      {"?limit=0", V{"HD000004", "HD000003", "HD000002", "HD000001"}},
      {"?limit=-5", V{"HD000004", "HD000003", "HD000002", "HD000001"}},
      {"?limit=abc", V{"HD000004", "HD000003", "HD000002", "HD000001"}},
      {"?limit=2x", V{"HD000004", "HD000003", "HD000002", "HD000001"}},
      {"?status=none", V{}},
  };
  for (const auto& cs : cases) EXPECT_EQ(list(cs.query), cs.want) << cs.query;
}

TEST_F(Generic, EmptyListAndLimitKeepsTheNewest) {
  auto res = get("/api/memos");
  // No rows give an empty array and a newline, not null.
  EXPECT_EQ(res->body, "[]\n");
  for (int i = 0; i < 250; ++i) {
    char code[16];
    snprintf(code, sizeof code, "M%03d", i);
    // Each memo is a minute later than the one before, so the newest 100 of the 250 are M249 down
    // to M150. The from date lies before them all and removes none.
    addMemo(code, code, "CN1", "done", "", Time::fromUnix(1700000000 + i * 60, 0, 7 * 3600));
  }
  auto codes = list("?limit=100&from=2023-01-01");
  ASSERT_EQ(codes.size(), 100u);
  EXPECT_EQ(codes.front(), "M249");
  EXPECT_EQ(codes.back(), "M150");
}

TEST_F(Generic, DetailByIdThenCodeByteForByte) {
  addMemo("id1", "HD000001", "CN1", "done", "Một", Time::local(2025, 3, 30));
  // Its id equals the code of id1, so one key can match two memos through different fields.
  addMemo("HD000001", "HD000099", "CN1", "done", "Mã trùng id", Time::local(2025, 3, 30));
  auto byId = get("/api/memos/id1");
  ASSERT_EQ(byId->status, 200);
  EXPECT_EQ(byId->body, json::encode(memos["id1"]) + "\n");
  auto byCode = get("/api/memos/HD000099");
  EXPECT_EQ(byCode->body, json::encode(memos["HD000001"]) + "\n");
  // The first row in source order whose id or code matches: "HD000001" is
  // the code of id1, which the map walks first.
  auto either = get("/api/memos/HD000001");
  // The reply is the memo stored under that id, not id1, which has the same text as its code.
  EXPECT_EQ(either->body, json::encode(memos["HD000001"]) + "\n");
  // Unlike the list's q, the detail key is compared with its case. A miss is a 400 with a JSON
  // error, not a 404.
  auto lower = get("/api/memos/hd000099");
  EXPECT_EQ(lower->status, 400);
  EXPECT_EQ(lower->body, "{\"error\":\"Không tìm thấy chứng từ\"}\n");
}

// The list walked in time order gives the bytes of the full scan for every
// filter, on a random store with many documents of one instant, and stays
// so as documents come (noted or not) and go.
TEST_F(Generic, OrderedListGivesTheFullScansBytes) {
  // The fixed seed repeats the same number sequence on each run, so a mismatch can be looked into
  // again.
  std::mt19937 rng(20240611);
  // Gives 0 to n - 1; n is a modulus here and must be above zero.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const char* branches[] = {"", "CN1", "CN2"};
  const char* statuses[] = {"done", "cancelled", "Done", "draft"};
  const char* titles[] = {"Hóa đơn bán lẻ", "Hoa don si", "Chuyển kho", "Giao hàng nhanh", ""};
  auto add = [&](int i) {
    // The random half scatters the ids; the half made from i keeps them distinct.
    const std::string id = fmt::format("{:08x}{:08x}", rng(), i);
    // Minutes across four days around midnight, many on the same instant,
    // some recorded in UTC rather than in local time.
    const int64_t unix = 1743354000 + int64_t(pick(6 * 24 * 60 / 7)) * 420;
    // The step is one of 0 to 1233, each of 420 seconds, so the times spread over a little under
    // six days. About one memo in five keeps offset 0, so its written time differs from that of a
    // local memo of the same instant.
    Time t = pick(5) == 0 ? Time::fromUnix(unix, 0, 0) : Time::localFromUnix(unix);
    addMemo(id, fmt::format("HD{:06d}", i), branches[pick(3)], statuses[pick(4)], titles[pick(5)], t);
    return id;
  };
  for (int i = 0; i < 700; ++i) add(i);
  // No expected rows are written down; the two routes only have to agree. The limits fall on both
  // sides of the 700 memos, one range runs backwards, and some dates do not exist or lack a zero.
  const char* queries[] = {
      "", "?limit=20", "?limit=1", "?limit=699", "?limit=5000", "?limit=0", "?limit=x",
      "?from=2025-03-31", "?to=2025-03-31", "?from=2025-03-31&to=2025-03-31", "?from=2025-04-01&to=2025-03-31",
      "?from=2025-03-31&to=2025-04-01&limit=30", "?from=2025-02-31&limit=10", "?to=2025-03-32", "?to=2025-3-31",
      "?from=2025-13-01", "?branch=CN1&limit=25", "?branch=CN2&status=done,cancelled&limit=40",
      "?status=Done", "?q=hoa%20don&limit=15", "?q=chuyen&from=2025-04-01", "?q=HD00012",
  };
  // ASSERT_EQ leaves only this lambda, so a bad status ends one round and the later rounds still
  // run.
  auto compare = [&](const char* when) {
    for (const char* q : queries) {
      auto full = get(std::string("/api/memos") + q);
      auto ordered = get(std::string("/api/memos-ordered") + q);
      ASSERT_EQ(full->status, 200);
      // Comparing bytes also fixes the order among memos of the same instant.
      EXPECT_EQ(ordered->body, full->body) << when << " " << q;
    }
  };
  compare("random store");
  // Equal replies would prove little if both were empty, so the day used in the ranges must hold
  // more than 50 memos.
  ASSERT_GT(list("?from=2025-03-31&to=2025-03-31").size(), 50u);

  // New documents, noted as a kind's own creation code notes them; then
  // removals and additions nobody notes.
  for (int i = 700; i < 760; ++i) {
    std::lock_guard<StoreLock> g(gLock);
    const std::string id = add(i);
    // Comes after the insertion, because the time is read back from the map.
    noteTimed(memos, id, memos[id].time);
  }
  compare("after noted additions");
  // Picks from the current size, so the iterator stays before end() while the map shrinks from 760
  // to 720.
  for (int i = 0; i < 40; ++i) memos.erase(std::next(memos.begin(), pick(int(memos.size()))));
  compare("after removals");
  for (int i = 760; i < 780; ++i) add(i);
  compare("after unnoted additions");

  // Details as the full scan finds them.
  for (const std::string& key : {memos.begin()->first, std::string("HD000777"), std::string("HD999999")}) {
    // The keys are an id, the code of an unnoted memo and a code that no memo has, so both kinds
    // of hit and a miss are compared.
    auto full = get("/api/memos/" + key);
    auto ordered = get("/api/memos-ordered/" + key);
    EXPECT_EQ(ordered->status, full->status) << key;
    EXPECT_EQ(ordered->body, full->body) << key;
  }
}

TEST_F(Generic, CrudCreateUpdateDelete) {
  EXPECT_EQ(get("/api/gadgets")->body, "[]\n");

  auto made = post("/api/gadgets", R"({"id":"free-id_1","name":"Máy"})");
  ASSERT_EQ(made->status, 200);
  EXPECT_EQ(made->body, "{\"id\":\"free-id_1\",\"name\":\"Máy\",\"locked\":false,\"note\":\"\"}\n");
  // The id is in use by now, so the new record gets a generated one of 16 characters instead of
  // overwriting.
  auto taken = post("/api/gadgets", R"({"id":"free-id_1","name":"Khác"})");
  Gadget g;
  json::decode(taken->body, g);
  EXPECT_EQ(g.id.size(), 16u);
  EXPECT_EQ(gadgets["free-id_1"].name, "Máy");  // the existing record is unchanged
  auto fresh = post("/api/gadgets", R"({"name":"Không id"})");
  json::decode(fresh->body, g);
  EXPECT_EQ(g.id.size(), 16u);

  // Update: the path id wins, fields left out become empty, the stored
  // object is changed in place.
  const Gadget* before = &gadgets["free-id_1"];
  // Gives the update something to clear: the record is not locked, so the prep callback does not
  // carry the note over.
  gadgets["free-id_1"].note = "ghi chú";
  auto updated = put("/api/gadgets/free-id_1", R"({"id":"other","name":"Mới"})");
  ASSERT_EQ(updated->status, 200);
  EXPECT_EQ(updated->body, "{\"id\":\"free-id_1\",\"name\":\"Mới\",\"locked\":false,\"note\":\"\"}\n");
  EXPECT_EQ(&gadgets["free-id_1"], before);
  EXPECT_EQ(gadgets.count("other"), 0u);

  auto removed = del("/api/gadgets/free-id_1");
  EXPECT_EQ(removed->body, "{\"ok\":true}\n");
  EXPECT_EQ(gadgets.count("free-id_1"), 0u);
  // Three records were created, one of them under a generated id in place of the taken one, and
  // one was deleted.
  EXPECT_EQ(gadgets.size(), 2u);
}

TEST_F(Generic, CrudRefusalsLeaveTheStoreUnchangedAndUnsaved) {
  gadgets["k"] = Gadget{"k", "Khóa", true, "giữ"};
  // The whole store as text; comparing it after each case shows that nothing was added, removed or
  // altered.
  auto snapshot = json::encode(gadgets);
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* error;
  } cases[] = {
      {"PUT", "/api/gadgets/nope", R"({"name":"x"})", "Không tìm thấy dữ liệu"},
      {"DELETE", "/api/gadgets/nope", "", "Không tìm thấy dữ liệu"},
      {"POST", "/api/gadgets", R"({"name":""})", "Nhập tên"},
      {"POST", "/api/gadgets", R"({"name":1})", "Dữ liệu gửi lên không hợp lệ: trường \"name\": cần chuỗi, gặp số"},
      {"POST", "/api/gadgets", R"({"id":"a|b","name":"x"})",
       "Mã định danh không hợp lệ: chỉ dùng chữ, số, '-' và '_', tối đa 64 ký tự"},
      {"POST", "/api/gadgets", "{\"id\":\"" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" "\",\"name\":\"x\"}",
       "Mã định danh không hợp lệ: chỉ dùng chữ, số, '-' và '_', tối đa 64 ký tự"},
      {"DELETE", "/api/gadgets/k", "", "Đang khóa"},
  };
  for (const auto& cs : cases) {
    // Clears the flag so that the check below speaks of this request alone.
    TEST_clearDirty();
    httplib::Result res = std::string(cs.method) == "PUT"      ? put(cs.path, cs.body)
                          : std::string(cs.method) == "DELETE" ? del(cs.path)
                                                               : post(cs.path, cs.body);
    EXPECT_EQ(res->status, 400) << cs.path << " " << cs.body;
    // The text is encoded because it may hold quotes, as the one about "name" does.
    EXPECT_EQ(res->body, std::string("{\"error\":") + json::encode(std::string(cs.error)) + "}\n");
    EXPECT_FALSE(TEST_dirtyPending());
    EXPECT_EQ(json::encode(gadgets), snapshot);
  }
  // prep may keep a field of the stored record.
  auto kept = put("/api/gadgets/k", R"({"name":"Khóa 2","locked":true})");
  // The body leaves note out, yet the old one returns: the stored gadget was locked. The lock
  // refuses a delete, not an update.
  EXPECT_EQ(kept->body, "{\"id\":\"k\",\"name\":\"Khóa 2\",\"locked\":true,\"note\":\"giữ\"}\n");
  EXPECT_TRUE(TEST_dirtyPending());
}

TEST_F(Generic, ListNeedsOnlyALoginWritesNeedThePermission) {
  // The user holds "pos" but not "products": enough for the memo list, which takes either of its
  // two names, and not for creating a gadget.
  srv.addUser("ban", "1234", "staff", {"pos"});
  std::string staff = srv.login("ban", "1234");
  EXPECT_EQ(get("/api/gadgets", staff)->status, 200);
  EXPECT_EQ(post("/api/gadgets", R"({"name":"x"})", staff)->status, 403);
  EXPECT_EQ(get("/api/memos", staff)->status, 200);
}

TEST(PlainId, Table) {
  for (const char* ok : {"a", "CN1", "abc-DEF_123", "0123456789abcdef"}) EXPECT_TRUE(plainId(ok)) << ok;
  // One character over the limit; the last check of this test takes the limit itself, 64.
  std::string longId(65, 'a');
  for (const std::string& bad : {std::string(""), std::string("a|b"), std::string("a b"), std::string("ả"),
                                 std::string("../x"), longId})
    EXPECT_FALSE(plainId(bad)) << bad;
  EXPECT_TRUE(plainId(std::string(64, 'z')));
}

}  // namespace
}  // namespace vorda
