// The customer display's relay: one state per user, given back compacted
// and escaped as every JSON reply is; what is not JSON comes back empty.
#include "http.h"
#include "sales/display.h"

namespace vorda {
namespace {

// Spaces go only outside strings, and numbers keep their spelling, so 2.50 and 1e3 are not
// rewritten. Broken text, empty text and two values in a row give no result.
TEST(DisplayState, CompactedWithTheCharactersAPageMustNotMeetEscaped) {
  EXPECT_EQ(compactState(" { \"shop\" : \"A & B <b>\" ,\n \"lines\":[ 1 , 2.50 ,\"x\\\"y\"],\"ts\":1e3}\n"),
            R"({"shop":"A \u0026 B \u003cb\u003e","lines":[1,2.50,"x\"y"],"ts":1e3})");
  // The bytes are U+2028 in UTF-8. The letter after them is no hex digit, which ends the escape
  // there.
  EXPECT_EQ(compactState("\"a\xe2\x80\xa8z\""), "\"a\\u2028z\"");
  EXPECT_EQ(compactState("{}"), "{}");
  EXPECT_FALSE(compactState("{\"shop\":"));
  EXPECT_FALSE(compactState(""));
  EXPECT_FALSE(compactState("{} {}"));
}

// Two staff users, one with the pos right and one with no rights, show that reading the display
// needs no right while posting does.
class DisplayRoutes : public testing::SalesHttp {
 protected:
  void SetUp() override {
    srv.addUser("thungan", "1234", "staff", {"pos"});
    srv.addUser("xem", "1234", "staff", {});
    cashier = srv.login("thungan", "1234");
    viewer = srv.login("xem", "1234");
  }
  std::string cashier, viewer;
};

TEST_F(DisplayRoutes, EachUserSeesTheirOwnLastState) {
  auto none = get("/api/display", viewer);
  EXPECT_EQ(none->status, 200);
  EXPECT_EQ(none->body, "{}\n") << "a user who never posted";

  ASSERT_EQ(post("/api/display", R"({"shop":"Tiệm <A>","ts":1,"lines":[]})", cashier)->body, "{\"ok\":true}\n");
  ASSERT_EQ(post("/api/display", R"({"shop":"Tiệm <A>", "ts":2, "thanks":true})", cashier)->status, 200);
  auto mine = get("/api/display", cashier);
  EXPECT_EQ(mine->status, 200);
  EXPECT_EQ(mine->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // The second post replaces the first whole: its body had no lines, and the earlier empty list is
  // not merged in.
  EXPECT_EQ(mine->body, "{\"shop\":\"Tiệm \\u003cA\\u003e\",\"ts\":2,\"thanks\":true}\n");
  EXPECT_EQ(get("/api/display", viewer)->body, "{}\n") << "another user's display stays its own";
  EXPECT_EQ(post("/api/display", "{}", viewer)->status, 403) << "posting needs pos";
}

TEST_F(DisplayRoutes, ABodyOverOneMiBIsCutNotRefused) {
  // The body runs to about 2 MiB, nearly all of it inside one string. Cutting it at 1 MiB loses
  // the closing quote and brace, so the kept text cannot parse, though the post itself is answered
  // with ok.
  std::string big = R"({"shop":"A","pad":")" + std::string(2 * 1048576, 'x') + "\"}";
  auto res = post("/api/display", big, cashier);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  auto got = get("/api/display", cashier);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "") << "what was kept is no JSON: the display shows its welcome";
  // Not a JSON text at all: the same.
  ASSERT_EQ(post("/api/display", "khong phai json", cashier)->status, 200);
  EXPECT_EQ(get("/api/display", cashier)->body, "");
}

}  // namespace
}  // namespace vorda
