/*
 * Checks how the page server answers: aliases, files and their content types, index redirects and
 * missing paths. One test hands a request straight to the static handler and looks at the path it
 * leaves behind; the others go through a running server with an HTTP client. Expected page bodies
 * are read from the web folder or from the reply to another path, so the page contents are hardly
 * repeated here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "server/pages.h"
#include "support/files.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using files::readFile;
using testing::HttpFixture;

namespace fs = std::filesystem;

// The repository's web folder.
fs::path webDir() { return fs::path(VORDA_WEB_DIR); }

class Pages : public ::testing::Test {
 protected:
  HttpFixture srv;
  // Declared after srv, from which it is made: members are initialised in the order of their
  // declaration.
  httplib::Client c = srv.client();
};

TEST(PageServer, AliasesRewriteOnlyTheirExactPath) {
  struct Case {
    const char* path;
    // The request's path after the call; equal to path where no alias applies.
    const char* served;
  };
  // The list type is spelled out because a range-for cannot deduce Case from nested braces.
  for (const Case& k : std::initializer_list<Case>{
           {"/pos", "/pos.html"},
           {"/ban-hang", "/pos.html"},
           {"/dang-nhap", "/login.html"},
           // Not aliases: other case, a trailing slash, an added extension.
           {"/POS", "/POS"},
           {"/Ban-hang", "/Ban-hang"},
           {"/pos/", "/pos/"},
           {"/dang-nhap/", "/dang-nhap/"},
           {"/dang-nhap.html", "/dang-nhap.html"},
           {"/ban-hang.html", "/ban-hang.html"},
       }) {
    Request req;
    req.method = "GET";
    req.path = k.path;
    Response res;
    handleStatic(req, res);
    EXPECT_EQ(req.path, k.served) << k.path;
    EXPECT_EQ(res.header("Cache-Control"), "no-cache") << k.path;
  }
}

TEST_F(Pages, EveryFileOfTheWebFolderIsServedAsItIsOnDisk) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(webDir())) {
    if (!e.is_regular_file()) continue;
    std::string name = fs::relative(e.path(), webDir()).generic_string();
    // An index page keeps only its folder: "/index.html" has 11 characters and loses the last 10,
    // which leaves "/".
    std::string path = "/" + name;
    // Index pages are served under their folder's path.
    if (path.size() >= 11 && path.compare(path.size() - 11, 11, "/index.html") == 0) path.resize(path.size() - 10);
    auto res = c.Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body, readFile(e.path())) << path;
    ++n;
  }
  // Without a minimum the loop would also pass on an empty folder.
  EXPECT_GE(n, 5);
}

TEST_F(Pages, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // "/" and "/dang-nhap" have no extension of their own and get the type of the page behind them.
  // The text types carry a charset, the SVG and JSON ones do not.
  for (const Case& k : std::initializer_list<Case>{
           {"/", "text/html; charset=utf-8"},
           {"/login.html", "text/html; charset=utf-8"},
           {"/dang-nhap", "text/html; charset=utf-8"},
           {"/js/common.js", "text/javascript; charset=utf-8"},
           {"/css/app.css", "text/css; charset=utf-8"},
           {"/logo.svg", "image/svg+xml"},
           {"/manifest.json", "application/json"},
           {"/vendor/html2canvas.min.js", "text/javascript; charset=utf-8"},
           {"/vendor/html2canvas.LICENSE.txt", "text/plain; charset=utf-8"},
       }) {
    auto res = c.Get(k.path);
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, 200) << k.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), k.type) << k.path;
  }
}

TEST_F(Pages, AliasesServeTheirPagesUnderTheirOwnAddress) {
  auto login = c.Get("/login.html");
  auto alias = c.Get("/dang-nhap");
  ASSERT_EQ(alias->status, 200);
  EXPECT_EQ(alias->body, login->body);
  EXPECT_NE(alias->body.find("<title>Đăng nhập - Vorda Bán Lẻ</title>"), std::string::npos);
  // The page is served in place; a redirect would carry this header.
  EXPECT_FALSE(alias->has_header("Location"));
  // The POS aliases answer exactly what the POS page's own path answers.
  auto pos = c.Get("/pos.html");
  for (const char* path : {"/pos", "/ban-hang"}) {
    auto res = c.Get(path);
    // Expects whatever status /pos.html gave, not a fixed 200.
    EXPECT_EQ(res->status, pos->status) << path;
    EXPECT_EQ(res->body, pos->body) << path;
  }
  // "/dang-nhap.html" is missing as well, since the file behind that alias is login.html.
  for (const char* path : {"/DANG-NHAP", "/dang-nhap/", "/dang-nhap.html", "/POS", "/pos/", "/ban-hang.html"})
    EXPECT_EQ(c.Get(path)->status, 404) << path;
}

TEST_F(Pages, IndexPathsRedirectToTheirFolder) {
  // The client does not follow redirects, so the 301 itself is what the test sees.
  auto res = c.Get("/index.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 301);
  EXPECT_EQ(res->get_header_value("Location"), "./");
  // The query travels along; the address stays relative to the folder, so a
  // doubled slash cannot lead to another host.
  EXPECT_EQ(c.Get("/index.html?maycon=8899")->get_header_value("Location"), "./?maycon=8899");
  EXPECT_EQ(c.Get("//example.com/index.html")->get_header_value("Location"), "./");
  auto root = c.Get("/");
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, readFile(webDir() / "index.html"));
  // A folder without an index page is not found.
  EXPECT_EQ(c.Get("/js/")->status, 404);
  // Without its slash the folder is a 404 too, not a redirect to "/js/".
  EXPECT_EQ(c.Get("/js")->status, 404);
}

TEST_F(Pages, EveryReplyIsMarkedNoCacheTheMissingOnesIncluded) {
  // The paths mix served pages, a redirect, an alias and missing ones. Only the header is
  // compared, so their different statuses do not matter here.
  for (const char* path : {"/", "/js/app.js", "/index.html", "/dang-nhap", "/nothing.html", "/api/nothing",
                           "/api/me/unknown", "/js/"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache") << path;
  }
  // Every method reaches the page server when no route takes it.
  auto post = c.Post("/nothing", "{}", "application/json");
  EXPECT_EQ(post->status, 404);
  EXPECT_EQ(post->get_header_value("Cache-Control"), "no-cache");
}

TEST_F(Pages, UnknownPathsGetAPlainTextNotFoundUnderApiToo) {
  // The last path tries to climb out of the folder and gets a 404, although /login.html itself is
  // served.
  for (const char* path : {"/nothing.html", "/api/nothing", "/api/products/x/y/z", "/../login.html"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8") << path;
    // A brace would mean that a JSON error object had been sent.
    EXPECT_EQ(res->body.find('{'), std::string::npos) << path;
  }
  // A route that exists for another method is not a JSON error either.
  auto wrongMethod = c.Delete("/api/me");
  // The path answers GET, but DELETE has no route there and falls through to the page server, so
  // the reply is a 404 and not a 405.
  EXPECT_EQ(wrongMethod->status, 404);
  EXPECT_EQ(wrongMethod->get_header_value("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace vorda
