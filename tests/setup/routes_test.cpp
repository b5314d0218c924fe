// The setup routes: who may call them, what whoami and the setup
// information tell, the server check against real servers and a closed
// port, and the switch to client mode.
#include "setup/routes.h"
#include "server/door.h"

#include <csignal>

#include "other_server.h"
#include "platform/platform.h"
#include "setup/config.h"
#include "setup/servercheck.h"
#include "store/persist.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

// The tests compare these refusal texts whole with the error field of the reply, so rewording one
// in the routes makes the matching rows fail here.
const char* const kLocalOnly = "Chỉ thực hiện trên chính máy này";
const char* const kOtherSite = "Yêu cầu từ trang web khác bị từ chối";
const char* const kNotJSON = "Dữ liệu gửi lên phải ở dạng JSON (Content-Type: application/json)";

using testing::OtherServer;

// A port nothing listens on: one that was free a moment ago.
int closedPort() { return proc::freePort(); }

// Runs each test against the fixture's in-process server. The mode belongs to the whole process
// and several tests leave it at Client, so the destructor puts Server back for whichever test runs
// next.
class SetupRoutes : public testing::HttpTest {
 protected:
  // The expectations take srv.port() as this machine's own port, both in the accepted Host and in
  // the maycon parameter, so it is set before any call is made.
  SetupRoutes() { setWebPort(srv.port()); }
  ~SetupRoutes() override { setMode(Mode::Server); }

  std::string self() const { return "127.0.0.1:" + std::to_string(srv.port()); }
  // Host is filled in only when the caller gave none. Headers can hold a name twice, so adding it
  // regardless would send two Hosts in the rows that test a foreign one. Any method but GET goes
  // out as a POST; for a GET, body and type are ignored.
  httplib::Result call(const std::string& method, const std::string& path, httplib::Headers h,
                       const std::string& body = "", const std::string& type = "application/json") {
    if (!h.count("Host")) h.emplace("Host", self());
    if (method == "GET") return c.Get(path.c_str(), h);
    return c.Post(path.c_str(), h, body, type.c_str());
  }
  // A call without a reply yields the empty text, which equals none of the expected refusals, so
  // the comparison fails instead of a missing result being dereferenced.
  static std::string errorText(const httplib::Result& r) {
    testing::ErrorReply e;
    if (r) json::decodeFirst(r->body, e);
    return e.error;
  }
};

// Crosses each route with each caller, repeats each route through the tunnel, and last calls the
// guard directly with peers that a loopback test client cannot imitate.
TEST_F(SetupRoutes, OnlyThisMachineItselfReachesTheLocalRoutes) {
  testing::RemoteListener remote(srv);
  httplib::Client viaTunnel = remote.client();
  // A 400 also proves that a call got past the guard: the closed port and the unknown mode are
  // turned down by the route itself, where the guard would answer 403 or 415. It also lets choose
  // run for every caller without switching anything.
  struct Route {
    std::string method, path, body;
    int allowed;  // the status of a call this machine makes
  };
  // No search: it would broadcast on this machine's real network.
  const Route routes[] = {
      {"GET", "/api/setup/info", "", 200},
      {"GET", "/api/setup/check?url=127.0.0.1:" + std::to_string(closedPort()), "", 400},
      {"POST", "/api/setup/choose", R"({"mode":"nothing"})", 400},
  };
  struct Caller {
    const char* name;
    httplib::Headers headers;
    std::string type;  // of a POST body
    // Origin and body type count only for a POST, while a wrong Host stops both methods. The form
    // post row, for example, gets 415 from choose but 200 from info.
    bool allowedOnPost, allowedOnGet;
    // Who refuses a POST: the check of this machine, or before it the
    // refusal of other sites' pages and of bodies that are not JSON.
    int refusedWith = 403;
    const char* refusal = kLocalOnly;
  };
  std::string port = std::to_string(srv.port());
  // A Host passes when its name is a loopback one, in any letter case, and its port is the one
  // listened on. A Host without a port is refused just like one with another port. An Origin must
  // likewise be this server's own, so another program on the same machine is refused too.
  const Caller callers[] = {
      {"loopback", {}, "application/json", true, true},
      {"localhost by name, a charset given", {{"Host", "LocalHost:" + port}}, "application/json; charset=utf-8", true,
       true},
      {"loopback IPv6 name", {{"Host", "[::1]:" + port}}, "application/json", true, true},
      {"own page's Origin", {{"Origin", "http://127.0.0.1:" + port}}, "application/json", true, true},
      {"foreign Host", {{"Host", "shop.example:" + port}}, "application/json", false, false},
      {"loopback Host at another port", {{"Host", "127.0.0.1:1"}}, "application/json", false, false},
      {"loopback Host without a port", {{"Host", "127.0.0.1"}}, "application/json", false, false},
      {"foreign Origin", {{"Origin", "http://shop.example"}}, "application/json", false, true, 403, kOtherSite},
      {"opaque Origin", {{"Origin", "null"}}, "application/json", false, true, 403, kOtherSite},
      {"Origin of another local program", {{"Origin", "http://127.0.0.1:1"}}, "application/json", false, true, 403,
       kOtherSite},
      {"form post", {}, "application/x-www-form-urlencoded", false, true, 415, kNotJSON},
      {"text post", {}, "text/plain", false, true, 415, kNotJSON},
  };
  for (const Route& r : routes) {
    for (const Caller& who : callers) {
      SCOPED_TRACE(r.path + " from " + who.name);
      auto res = call(r.method, r.path, who.headers, r.body, who.type);
      ASSERT_TRUE(res);
      bool allowed = r.method == "GET" ? who.allowedOnGet : who.allowedOnPost;
      if (allowed) {
        EXPECT_EQ(res->status, r.allowed) << res->body;
      } else {
        // In this table a GET is refused only for its Host, so the answer is 403 with kLocalOnly
        // whatever the row says about a POST.
        EXPECT_EQ(res->status, r.method == "GET" ? 403 : who.refusedWith);
        EXPECT_EQ(errorText(res), r.method == "GET" ? kLocalOnly : who.refusal);
      }
    }
    // Through the tunnel, although it arrives from the loopback address.
    auto tunnelled = r.method == "GET" ? viaTunnel.Get(r.path.c_str())
                                       : viaTunnel.Post(r.path.c_str(), r.body, "application/json");
    ASSERT_TRUE(tunnelled);
    EXPECT_EQ(tunnelled->status, 403) << r.path;
  }
  // Not one of the choose calls above, let through or refused, may have changed the mode.
  EXPECT_EQ(currentMode(), Mode::Server);

  // The guard itself, for a peer on the LAN and a request the remote gate
  // marked.
  int reached = 0;
  // The inner handler sets no status, so the 200 expected below is the response's initial value.
  // The counter shows that a refused request never gets as far as the handler.
  Handler guarded = door(localRoute("GET /api/setup/info", [&](Request&, Response&) { ++reached; }));
  for (auto [peer, remoteFlag] : {std::pair{"192.168.1.20", false}, {"127.0.0.1", true}, {"::1", false}}) {
    Request req;
    req.method = "GET";
    req.setTarget("/api/setup/info");
    req.peer = peer;
    req.remote = remoteFlag;
    req.headers = {{"Host", self()}};
    Response res;
    guarded(req, res);
    EXPECT_EQ(res.status, std::string(peer) == "::1" ? 200 : 403) << peer;
  }
  EXPECT_EQ(reached, 1);
}

TEST_F(SetupRoutes, WhoamiAnswersEveryoneAndTellsOnlyThisMachineWhereToGo) {
  OtherServer a(true);
  struct Case {
    const char* name;
    Mode mode;
    std::string server;  // configured
    std::string open;    // the page for open=1
  };
  // For a client the page depends on whether the configured server answers: if it does, the page
  // is its address with this machine's port as maycon; if not, the setup page with loi=1. With no
  // server configured the plain setup page is given, as on a first start.
  const Case cases[] = {
      {"server", Mode::Server, "", "/"},
      {"first start", Mode::Setup, "", "/setup.html"},
      {"client without a server", Mode::Client, "", "/setup.html"},
      {"client of a server that answers", Mode::Client, a.address(), a.address() + "/?maycon=" + std::to_string(srv.port())},
      {"client of a closed port", Mode::Client, "http://127.0.0.1:" + std::to_string(closedPort()), "/setup.html?loi=1"},
  };
  testing::RemoteListener remote(srv);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    setMode(k.mode);
    // In the first start row the configuration says server while the mode is Setup, so that row
    // passes only if the reply follows the mode in force.
    setAppConfig(AppConfig{k.mode == Mode::Client ? "client" : "server", k.server});
    std::string mode = modeName(k.mode);
    auto plain = c.Get("/api/whoami", {{"Origin", "http://other.example"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, R"({"app":"vorda-banle","mode":")" + mode + R"(","version":"2.3.1"})" "\n");
    // Browsers reject a reply that carries this header more than once, so the count is checked as
    // well as the value.
    EXPECT_EQ(plain->get_header_value_count("Access-Control-Allow-Origin"), 1u);
    EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Origin"), "*");
    auto open = c.Get("/api/whoami?open=1");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->body, R"({"app":"vorda-banle","mode":")" + mode + R"(","open":")" + k.open +
                              R"(","version":"2.3.1"})" "\n");
    if (k.mode == Mode::Server) {
      // Another machine asking through the tunnel learns no page.
      auto far = remote.client().Get("/api/whoami?open=1");
      ASSERT_TRUE(far);
      EXPECT_EQ(far->body, plain->body);
    }
  }
}

TEST_F(SetupRoutes, SetupInformation) {
  std::vector<std::string> lan;
  // The expected list keeps the order of localIPs() and goes through the same JSON encoder as the
  // reply, so the test holds on a machine with any number of addresses.
  for (const auto& ip : platform::localIPs()) lan.push_back("http://" + ip + ":" + std::to_string(srv.port()));
  ::setenv("VORDA_ANDROID", "1", 1);
  // hasData is expected to turn true from the presence of db.json in the data folder; an empty
  // object is enough.
  files::writeFile(srv.dir() + "/db.json", "{}");
  setAppConfig(AppConfig{"server", ""});
  auto res = call("GET", "/api/setup/info", {});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"android":true,"hasData":true,"lan":)" + json::encode(lan) +
                           R"(,"mode":"server","server":"","version":"2.3.1"})" "\n");

  ::setenv("VORDA_ANDROID", "", 1);  // set but empty: not the Android app
  ::unlink((srv.dir() + "/db.json").c_str());
  setMode(Mode::Client);
  setAppConfig(AppConfig{"client", "http://10.0.0.5:8899"});
  res = call("GET", "/api/setup/info", {});
  ::unsetenv("VORDA_ANDROID");
  // Checked only after the variable is removed, because a failing ASSERT returns at once and would
  // leave it set for later tests.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"android":false,"hasData":false,"lan":)" + json::encode(lan) +
                           R"(,"mode":"client","server":"http://10.0.0.5:8899","version":"2.3.1"})" "\n");
}

TEST(ServerAddress, NormalisedToSchemeHostAndPort) {
  struct Case {
    const char* typed;
    std::string want;  // or the refusal
  };
  const Case cases[] = {
      {"192.168.1.10", "http://192.168.1.10:8899"},
      {"https://10.0.0.5:9000/pos", "http://10.0.0.5:9000"},
      {"  may-chu.local  ", "http://may-chu.local:8899"},
      {"http://user:pw@shop-pc:81/x?y=1#z", "http://shop-pc:81"},
      {"shop-pc:", "http://shop-pc:8899"},
      {"[::1]:9000", "http://[::1]:9000"},
      {"http://[fe80::1]", "http://[fe80::1]:8899"},
      {"", "Chưa nhập địa chỉ máy chủ"},
      {" \t ", "Chưa nhập địa chỉ máy chủ"},
      {"http://", "Địa chỉ máy chủ không hợp lệ"},
      {"http://:8899", "Địa chỉ máy chủ không hợp lệ"},
      {"shop-pc:abc", "Địa chỉ máy chủ không hợp lệ"},
      {"shop-pc:70000", "Địa chỉ máy chủ không hợp lệ"},
      {"shop pc", "Địa chỉ máy chủ không hợp lệ"},
      {"a:b:80", "Địa chỉ máy chủ không hợp lệ"},
      {"[nope]:80", "Địa chỉ máy chủ không hợp lệ"},
      {"1http://x", "Địa chỉ máy chủ không hợp lệ"},
      {"shop-pc\r\nX: 1", "Địa chỉ máy chủ không hợp lệ"},
  };
  for (const Case& c : cases) {
    std::string got;
    // A refusal arrives as an exception; its text goes into the same string, so one comparison
    // serves both kinds of row.
    try {
      got = normServer(c.typed);
    } catch (const ApiErr& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << "typed: " << c.typed;
  }
}

TEST_F(SetupRoutes, ServerCheckAgainstRealServersAndAClosedPort) {
  // The second copy has made no choice yet: it answers as this program but not as a server, which
  // has a refusal of its own.
  OtherServer a(true), fresh(false);
  // An HTTP server of something else, and one that never answers.
  testing::Listener other([](Request&, Response& res) { writeJSONText(res, 200, R"({"app":"kho-hang","mode":"server"})"); });
  // Only whoami is slow. Its 4 seconds exceed the 3.5 allowed below, so a check that waited for
  // this answer would fail on time as well as on text.
  testing::Listener silent([](Request& req, Response& res) {
    if (req.path == "/api/whoami") std::this_thread::sleep_for(std::chrono::seconds(4));
    writeJSONText(res, 200, "{}");
  });
  std::string closed = "127.0.0.1:" + std::to_string(closedPort());
  auto at = [](int port) { return "127.0.0.1:" + std::to_string(port); };
  struct Case {
    std::string url;
    int status;
    std::string reply;  // the normalised url, or the refusal
  };
  // The https row expects the http address back, although normalising alone would keep https: the
  // reply names the address at which the server was really found. The other program also reports
  // mode server, so only its app name can give it away.
  const Case cases[] = {
      {at(a.port()), 200, a.address()},
      {"https://" + at(a.port()) + "/pos", 200, a.address()},
      {at(fresh.port()), 400,
       "http://" + at(fresh.port()) + " chưa phải máy chủ (đang là máy con hoặc chưa chọn chế độ)"},
      {at(other.port()), 400, "http://" + at(other.port()) + " không phải máy chủ Vorda Bán Lẻ"},
      {closed, 400, "Không kết nối được http://" + closed + ". Kiểm tra máy chủ đã bật phần mềm và cùng mạng WiFi/LAN."},
      {at(silent.port()), 400,
       "Không kết nối được http://" + at(silent.port()) + ". Kiểm tra máy chủ đã bật phần mềm và cùng mạng WiFi/LAN."},
      {"", 400, "Chưa nhập địa chỉ máy chủ"},
      {"http://", 400, "Địa chỉ máy chủ không hợp lệ"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    auto started = std::chrono::steady_clock::now();
    // The typed address is itself a URL placed inside a query parameter, hence the encoding.
    auto res = call("GET", "/api/setup/check?url=" + httplib::detail::encode_query_param(k.url), {});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    if (k.status == 200)
      EXPECT_EQ(res->body, R"({"url":")" + k.reply + "\"}\n");
    else
      EXPECT_EQ(errorText(res), k.reply);
    EXPECT_LT(took, 3.5);  // 2.5 s in all, with room for a loaded machine
  }
}

// Goes from a refused choice through an undecodable body to an accepted one, in that order,
// because the last changes the mode and writes the file whose absence is checked first.
TEST_F(SetupRoutes, ChoosingClientModeChecksTheServerFirst) {
  OtherServer a(true), fresh(false);
  std::string cfg = srv.dir() + "/cauhinh.json";
  // A machine still in setup mode is no server: nothing changes.
  auto refused = call("POST", "/api/setup/choose", {}, R"({"mode":"client","server":"127.0.0.1:)" +
                                                           std::to_string(fresh.port()) + "\"}");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(errorText(refused),
            fresh.address() + " chưa phải máy chủ (đang là máy con hoặc chưa chọn chế độ)");
  EXPECT_EQ(currentMode(), Mode::Server);
  EXPECT_FALSE(files::exists(cfg));
  // A body that does not decode names no mode.
  auto broken = call("POST", "/api/setup/choose", {}, "{\"mode\":");
  EXPECT_EQ(errorText(broken), "Chế độ không hợp lệ");

  auto chosen = call("POST", "/api/setup/choose", {}, R"({"mode":"client","server":" 127.0.0.1:)" +
                                                          std::to_string(a.port()) + "/pos \"}");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->status, 200);
  EXPECT_EQ(chosen->body, R"({"go":")" + a.address() + "/?maycon=" + std::to_string(srv.port()) + "\"}\n");
  EXPECT_EQ(currentMode(), Mode::Client);
  // Compared byte for byte: one space of indent and no newline at the end.
  EXPECT_EQ(files::readFile(cfg), "{\n \"mode\": \"client\",\n \"server\": \"" + a.address() + "\"\n}");
  // The gate now closes the API; whoami and the setup routes still answer.
  EXPECT_EQ(get("/api/products")->status, 503);
  EXPECT_EQ(c.Get("/api/whoami")->body, R"({"app":"vorda-banle","mode":"client","version":"2.3.1"})" "\n");
  EXPECT_EQ(call("GET", "/api/setup/info", {})->status, 200);
}

}  // namespace
}  // namespace vorda
