#include "server/wire.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/productlist.h"
#include "store/persist.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::tokenHeader;

TEST(WireRules, AcceptEncodingAllowsGzipByItsQValue) {
  struct Case {
    const char* header;
    bool gzip;
  };
  for (const Case& k : std::initializer_list<Case>{
           {"gzip", true},
           {"gzip, deflate, br", true},
           {"GZIP", true},
           {"x-gzip", true},
           {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
           {"gzip;q=0.001", true},
           {"*", true},
           {"identity, *;q=0.5", true},
           {"", false},
           {"identity", false},
           {"deflate, br", false},
           {"gzip;q=0", false},
           {"gzip; q=0.000", false},
           {"gzip;Q=0", false},
           // Named with q=0, it stays refused whatever the wildcard allows.
           {"gzip;q=0, *", false},
           {"*;q=0", false},
           // A q-value that is no number is no clear yes.
           {"gzip;q=high", false},
           {"gzip;q=2", false},
           {"gzipx, xgzip", false},
       })
    EXPECT_EQ(acceptsGzip(k.header), k.gzip) << k.header;
}

TEST(WireRules, IfNoneMatchNamesTheTag) {
  struct Case {
    const char* header;
    bool match;
  };
  const char* tag = "\"abc\"";
  for (const Case& k : std::initializer_list<Case>{
           {"\"abc\"", true},
           {"*", true},
           {"W/\"abc\"", true},
           {"\"x\", \"abc\"", true},
           {"\"x\",W/\"abc\"", true},
           {"\"x,abc\", \"y\"", false},
           {"\"abc-gz\"", false},
           {"abc", false},
           {"\"ab\"", false},
           {"", false},
           {"\"abc", false},
       })
    EXPECT_EQ(etagMatches(k.header, tag), k.match) << k.header;
}

// Runs step (inflate or deflate) over all of in until it stops giving
// Z_OK; what it wrote. The stream ends whole, with no bytes left over.
template <class Step>
std::string pump(z_stream& z, const std::string& in, Step step) {
  std::string out;
  char buf[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = step(&z);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << "not one whole gzip member";
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip member";
  return out;
}

std::string inflateGzip(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
  std::string out = pump(z, in, [](z_stream* s) { return inflate(s, Z_NO_FLUSH); });
  inflateEnd(&z);
  return out;
}

// Every request on a connection of its own, which the server closes after
// the reply: the client reads to that end, so a 304 that sent a body shows
// it.
class Wire : public testing::HttpTest {
 protected:
  // Products of varied names, stock and costs, under the lock.
  static void seed(int from, int to) {
    std::lock_guard<StoreLock> g(gLock);
    for (int i = from; i < to; ++i) {
      Product& p = db().products["p" + std::to_string(i)];
      p.id = "p" + std::to_string(i);
      p.code = "M" + std::to_string(1000 + i);
      p.name = "Hàng thử số " + std::to_string(i * 7919 % 1000);
      p.type = "normal";
      p.unit = "Cái";
      p.active = true;
      p.created = Time::local(2024, 5, 1 + i % 28, 9, 0, 0);
      p.cost = 1000 + i * 13;
      p.price = 2000 + i * 17;
      p.stock = std::map<std::string, double>{{"CN1", double(i % 50)}};
    }
  }

  // A GET whose body arrives as sent: the client decompresses nothing.
  httplib::Result fetch(const std::string& path, httplib::Headers h, const std::string& who = "") {
    h.emplace("X-Token", who.empty() ? token : who);
    c.set_decompress(false);
    return c.Get(path.c_str(), h);
  }

  // The list as it is made afresh from the store.
  static std::string freshList(bool showCost) {
    std::lock_guard<StoreLock> g(gLock);
    return json::encode(productRows("", showCost)) + "\n";
  }
};

const httplib::Headers kGzip = {{"Accept-Encoding", "gzip, deflate, br"}};
const httplib::Headers kIdentity = {{"Accept-Encoding", "identity"}};

httplib::Headers with(httplib::Headers h, const std::string& name, const std::string& value) {
  h.emplace(name, value);
  return h;
}

TEST_F(Wire, TheProductListIsSentCompressedAndRevalidated) {
  seed(0, 300);
  auto plain = fetch("/api/products", kIdentity);
  ASSERT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, freshList(true));
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(plain->get_header_value("Cache-Control"), "private, no-cache");
  EXPECT_EQ(plain->get_header_value("Vary"), "Accept-Encoding");
  const std::string tag = plain->get_header_value("ETag");
  ASSERT_GT(tag.size(), 2u);
  EXPECT_EQ(tag.front(), '"');  // strong
  EXPECT_EQ(tag.back(), '"');

  auto gz = fetch("/api/products", kGzip);
  ASSERT_EQ(gz->status, 200);
  EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(gz->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_EQ(inflateGzip(gz->body), plain->body);
  EXPECT_LT(gz->body.size() * 5, plain->body.size()) << "compressed " << gz->body.size() << " of "
                                                     << plain->body.size();
  const std::string gzTag = gz->get_header_value("ETag");
  EXPECT_EQ(gzTag, tag.substr(0, tag.size() - 1) + "-gz\"");
  // Asked again, the same bytes; refused by q=0, the identity reply.
  EXPECT_EQ(fetch("/api/products", kGzip)->body, gz->body);
  auto refused = fetch("/api/products", {{"Accept-Encoding", "gzip;q=0, identity"}});
  EXPECT_FALSE(refused->has_header("Content-Encoding"));
  EXPECT_EQ(refused->body, plain->body);

  // HEAD: the headers of the compressed GET, no body.
  c.set_decompress(false);
  auto head = c.Head("/api/products", with(kGzip, "X-Token", token));
  ASSERT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(gz->body.size()));
  EXPECT_EQ(head->get_header_value("ETag"), gzTag);
  EXPECT_EQ(head->body, "");

  struct Case {
    httplib::Headers encoding;
    std::string ifNoneMatch;
    int status;
  };
  for (const Case& k : std::vector<Case>{
           {kIdentity, tag, 304},
           {kGzip, gzTag, 304},
           {kGzip, "\"old\", " + gzTag, 304},
           {kGzip, "W/" + gzTag, 304},
           {kGzip, "*", 304},
           // The tag of the other encoding names other bytes.
           {kGzip, tag, 200},
           {kIdentity, gzTag, 200},
           {kIdentity, "\"old\"", 200},
       }) {
    SCOPED_TRACE(k.ifNoneMatch + (k.encoding == kGzip ? " gzip" : " identity"));
    auto res = fetch("/api/products", with(k.encoding, "If-None-Match", k.ifNoneMatch));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    if (k.status == 304) {
      EXPECT_EQ(res->body, "");
      EXPECT_FALSE(res->has_header("Content-Length"));
      EXPECT_FALSE(res->has_header("Content-Type"));
      EXPECT_EQ(res->get_header_value("ETag"), k.encoding == kGzip ? gzTag : tag);
      EXPECT_EQ(res->get_header_value("Cache-Control"), "private, no-cache");
    }
  }
  // Not logged in: no tag helps.
  EXPECT_EQ(c.Get("/api/products", with(kIdentity, "If-None-Match", tag))->status, 401);

  // A seller sees no costs: other bytes, another tag; their own tag is
  // answered 304 for them.
  srv.addUser("ban", "pw1234", "staff", {"pos"});
  const std::string seller = srv.login("ban", "pw1234");
  auto theirs = fetch("/api/products", kIdentity, seller);
  EXPECT_EQ(theirs->body, freshList(false));
  EXPECT_NE(theirs->body, plain->body);
  const std::string sellerTag = theirs->get_header_value("ETag");
  EXPECT_NE(sellerTag, tag);
  EXPECT_EQ(fetch("/api/products", with(kIdentity, "If-None-Match", tag), seller)->status, 200);

  // A product changes: the old tags are stale, the new replies agree.
  ASSERT_EQ(c.Put("/api/products/p7", tokenHeader(token), R"({"name":"Đổi tên","code":"M1007","cost":77})",
                  "application/json")
                ->status,
            200);
  auto changed = fetch("/api/products", with(kIdentity, "If-None-Match", tag));
  ASSERT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body, freshList(true));
  EXPECT_NE(changed->get_header_value("ETag"), tag);
  auto changedGz = fetch("/api/products", with(kGzip, "If-None-Match", gzTag));
  ASSERT_EQ(changedGz->status, 200);
  EXPECT_EQ(inflateGzip(changedGz->body), changed->body);
  EXPECT_NE(fetch("/api/products", with(kIdentity, "If-None-Match", sellerTag), seller)->status, 304);
}

// Compressed chunks are kept by the chunks they were made of: after every
// change the compressed list is still the list as the store has it, and a
// tag names one list only.
TEST_F(Wire, KeptCompressionFollowsEveryChange) {
  seed(0, 400);
  {
    // The store's slices kept, as after the first save: each change makes
    // again only what it reached. Chunks are shorter than the window here,
    // so one reaches back over several.
    std::lock_guard<StoreLock> g(gLock);
    ASSERT_TRUE(encodeForSave().ok());
  }
  std::mt19937 rnd(7);
  std::map<std::string, std::string> bodyOfTag;
  int next = 400;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard<StoreLock> g(gLock);
      auto& products = db().products;
      for (int k = 0; k < 1 + int(rnd() % 5); ++k) {
        const std::string id = "p" + std::to_string(rnd() % next);
        switch (rnd() % 3) {
          case 0:
            if (products.contains(id)) products[id].name += " mới";
            break;
          case 1: products.erase(id); break;
          default: break;
        }
      }
    }
    if (round % 4 == 0) seed(next, next + 3), next += 3;
    const std::string want = freshList(true);
    auto gz = fetch("/api/products", kGzip);
    ASSERT_EQ(gz->status, 200);
    EXPECT_EQ(inflateGzip(gz->body), want);
    auto plain = fetch("/api/products", kIdentity);
    EXPECT_EQ(plain->body, want);
    auto [seen, fresh] = bodyOfTag.emplace(plain->get_header_value("ETag"), want);
    EXPECT_TRUE(fresh || seen->second == want) << "a tag came back for other bytes";
  }
}

std::string gzipWhole(const std::string& in, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out = pump(z, in, [](z_stream* s) { return deflate(s, Z_FINISH); });
  deflateEnd(&z);
  return out;
}

// A list of many chunks compresses as well as one stream of it: each chunk
// refers back into the chunk before it, as a whole stream would, and a
// chunk kept compressed is made again when the chunk before it changed.
TEST_F(Wire, KeptChunksCompressLikeOneStream) {
  seed(0, 1500);
  {
    // The store's slices kept, as after the first save: from here a change
    // makes again only the rows and chunks it reached.
    std::lock_guard<StoreLock> g(gLock);
    ASSERT_TRUE(encodeForSave().ok());
  }
  auto plain = fetch("/api/products", kIdentity);
  ASSERT_EQ(plain->status, 200);
  const size_t whole = gzipWhole(plain->body, 6).size();
  auto gz = fetch("/api/products", kGzip);
  ASSERT_EQ(inflateGzip(gz->body), plain->body);
  // The punctuation between chunks and the end of each chunk's blocks cost
  // a few bytes each.
  auto near = [](size_t whole) { return whole + whole / 50; };
  EXPECT_LE(gz->body.size(), near(whole)) << "one stream at the default level: " << whole;

  // Every 64th product of the list renamed: every chunk changes, and the
  // one after each with it; then one product in the middle, and the first.
  std::vector<std::string> order;
  {
    std::lock_guard<StoreLock> g(gLock);
    for (const ProductRowView& r : productRows("", true)) order.push_back(r.product->id);
  }
  for (const char* what : {"every chunk", "one in the middle", "the first"}) {
    SCOPED_TRACE(what);
    {
      std::lock_guard<StoreLock> g(gLock);
      for (size_t k = 0; k < order.size(); ++k) {
        const bool pick = std::string_view(what) == "every chunk" ? k % 64 == 5
                          : std::string_view(what) == "the first" ? k == 0
                                                                   : k == order.size() / 2;
        if (pick) db().products[order[k]].name += " đổi tên dài hơn tên cũ " + std::to_string(k);
      }
    }
    const std::string want = freshList(true);
    auto again = fetch("/api/products", kGzip);
    ASSERT_EQ(again->status, 200);
    EXPECT_EQ(inflateGzip(again->body), want);
    EXPECT_LE(again->body.size(), near(gzipWhole(want, 6).size()));
  }
}

// Clients that ask at once after a change, all missing the same chunks,
// each get the whole list as it stands.
TEST_F(Wire, ConcurrentRepliesAfterAChangeAllDecodeToTheList) {
  seed(0, 1500);
  {
    std::lock_guard<StoreLock> g(gLock);
    ASSERT_TRUE(encodeForSave().ok());
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard<StoreLock> g(gLock);
      for (int i = round; i < 1500; i += 97) db().products["p" + std::to_string(i)].price += 1;
    }
    const std::string want = freshList(true);
    std::vector<std::string> bodies(8);
    std::vector<std::thread> clients;
    for (std::string& body : bodies)
      clients.emplace_back([&] {
        httplib::Client mine = srv.client();
        mine.set_decompress(false);
        auto res = mine.Get("/api/products", with(kGzip, "X-Token", token));
        if (res && res->status == 200) body = res->body;
      });
    for (auto& t : clients) t.join();
    for (const std::string& body : bodies) EXPECT_EQ(inflateGzip(body), want);
  }
}

// Customer rows are short: a chunk's window reaches back over several chunks
// before it, and a change to any of them makes the chunk compressed again.
TEST_F(Wire, KeptCompressionReachesBackOverShortChunks) {
  std::vector<std::string> ids;
  {
    std::lock_guard<StoreLock> g(gLock);
    for (int i = 0; i < 900; ++i) {
      const std::string id = "c" + std::to_string(i);
      Customer& c = db().customers[id];
      c.id = id;
      c.code = "KH" + std::to_string(10000 + i);
      c.name = "Khách " + std::to_string(i * 7919 % 10007);
      c.phone = "09" + std::to_string(10000000 + i * 7907 % 9000000);
      c.created = Time::local(2024, 1 + i % 12, 1 + i % 28, 8, i % 60, 0);
      ids.push_back(id);
    }
    ASSERT_TRUE(encodeForSave().ok());
  }
  std::mt19937 rnd(11);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard<StoreLock> g(gLock);
      db().customers[ids[rnd() % ids.size()]].name += " " + std::to_string(round);
    }
    auto plain = fetch("/api/customers", kIdentity);
    ASSERT_EQ(plain->status, 200);
    auto gz = fetch("/api/customers", kGzip);
    ASSERT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(inflateGzip(gz->body), plain->body);
  }
}

TEST_F(Wire, EmbeddedFilesCarryStrongTagsAndAnswer304) {
  std::set<std::string> tags;
  for (const char* path : {"/", "/login.html", "/js/common.js", "/css/app.css", "/pos.html", "/logo.svg"}) {
    SCOPED_TRACE(path);
    auto plain = fetch(path, kIdentity);
    ASSERT_EQ(plain->status, 200);
    const std::string tag = plain->get_header_value("ETag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(tag.front(), '"');
    EXPECT_TRUE(tags.insert(tag).second) << "another file has the tag";
    EXPECT_EQ(plain->get_header_value("Cache-Control"), "no-cache");
    auto gz = fetch(path, kGzip);
    ASSERT_EQ(gz->status, 200);
    if (plain->body.size() >= kGzipMin) {
      EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
      EXPECT_EQ(inflateGzip(gz->body), plain->body);
    } else {
      EXPECT_FALSE(gz->has_header("Content-Encoding"));
      EXPECT_EQ(gz->body, plain->body);
    }
    auto again = fetch(path, with(kGzip, "If-None-Match", gz->get_header_value("ETag")));
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->body, "");
    EXPECT_EQ(fetch(path, with(kIdentity, "If-None-Match", tag))->status, 304);
  }
  // The page aliases are their pages.
  EXPECT_EQ(fetch("/pos", kIdentity)->get_header_value("ETag"), fetch("/pos.html", kIdentity)->get_header_value("ETag"));
}

TEST_F(Wire, OtherRepliesAreCompressedOnlyWhenLargeEnough) {
  // A reply made whole per request: compressed, never tagged.
  auto plain = fetch("/api/me", kIdentity);
  auto gz = fetch("/api/me", kGzip);
  ASSERT_EQ(plain->status, 200);
  ASSERT_GE(plain->body.size(), kGzipMin);
  EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(gz->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_EQ(inflateGzip(gz->body), plain->body);
  EXPECT_FALSE(gz->has_header("ETag"));
  EXPECT_EQ(fetch("/api/me", with(kGzip, "If-None-Match", "*"))->status, 200);
  // Short replies and errors go as they are.
  for (const char* path : {"/api/products/nothing/detail", "/nothing.html", "/api/me/unknown", "/manifest.json"}) {
    auto res = fetch(path, kGzip);
    ASSERT_TRUE(res) << path;
    EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
  }
}

}  // namespace
}  // namespace vorda
