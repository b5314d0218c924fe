// Product pictures: uploaded under a fresh name chosen from the content,
// served back byte for byte to anybody with a year's cache, and nothing but
// a picture file inside the images folder ever served.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "catalog/images.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

struct Url {
  std::string url;
};
JSON_FIELDS(Url, JF(url))

class Images : public testing::HttpTest {
 protected:
  httplib::Result upload(const std::string& bytes, const std::string& who = "") {
    return c.Post("/api/upload", testing::tokenHeader(who.empty() ? token : who), bytes, "image/jpeg");
  }
  // A picture of size bytes with a signature in front and varied bytes after.
  static std::string picture(std::string head, size_t size) {
    std::string b = std::move(head);
    while (b.size() < size) b.push_back(char((b.size() * 131 + 7) & 0xFF));
    b.resize(size);
    return b;
  }
  static std::string png(size_t size) { return picture("\x89PNG\r\n\x1a\n", size); }
  static std::string jpeg(size_t size) { return picture("\xFF\xD8\xFF\xE0", size); }
  static std::string webp(size_t size) { return picture(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), size); }
  std::string dir() const { return srv.dir() + "/images"; }
};

TEST_F(Images, UploadedAndServedBackByteForByte) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* ext;
    const char* type;
  };
  const std::vector<Case> cases = {
      {"png at the limit", png(kMaxImage), ".png", "image/png"},
      {"jpeg", jpeg(5000), ".jpg", "image/jpeg"},
      {"webp", webp(64), ".webp", "image/webp"},
      {"smallest jpeg", std::string("\xFF\xD8\x00\x00", 4), ".jpg", "image/jpeg"},
  };
  httplib::Client open = srv.client();  // no token at all
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto res = upload(k.bytes);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    Url u;
    json::decode(res->body, u);
    ASSERT_TRUE(u.url.starts_with("/img/"));
    EXPECT_TRUE(u.url.ends_with(k.ext));
    std::string name = u.url.substr(5);
    EXPECT_EQ(name.size(), 16 + std::string(k.ext).size());
    struct stat st {};
    ASSERT_EQ(::stat((dir() + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    auto got = open.Get(u.url.c_str());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_TRUE(got->body == k.bytes) << "served " << got->body.size() << " bytes";
    EXPECT_EQ(got->get_header_value("Cache-Control"), "public, max-age=31536000");
    EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got->get_header_value("Content-Type"), k.type);
  }
}

TEST_F(Images, RefusedUploadsWriteNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"one byte over", png(kMaxImage + 1), "Ảnh quá lớn (tối đa 8MB)"},
      {"gif", picture("GIF89a", 300), "Chỉ nhận ảnh JPG, PNG, WEBP"},
      {"nothing", "", "Chỉ nhận ảnh JPG, PNG, WEBP"},
      {"PNG mark in 4 bytes only", std::string("\x89PNG", 4), "Chỉ nhận ảnh JPG, PNG, WEBP"},
      {"WEBP mark in 12 bytes only", std::string("RIFF\0\0\0\0WEBP", 12), "Chỉ nhận ảnh JPG, PNG, WEBP"},
      {"jpeg start in 3 bytes", std::string("\xFF\xD8\xFF", 3), "Chỉ nhận ảnh JPG, PNG, WEBP"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(errorOf(upload(k.bytes)), k.error);
  }
  // A body declared longer than any route takes is not read: the route
  // refuses it as a picture too large.
  EXPECT_EQ(errorOf(upload(jpeg(kMaxBody + 1))), "Ảnh quá lớn (tối đa 8MB)");
  EXPECT_FALSE(std::filesystem::exists(dir()) && !std::filesystem::is_empty(dir()));
  // Only holders of products may upload.
  srv.addUser("ban-hang", "mat-khau-1", "staff", {"pos"});
  EXPECT_EQ(upload(jpeg(100), srv.login("ban-hang", "mat-khau-1"))->status, 403);
}

TEST_F(Images, OnlyPictureFilesInTheFolderAreServed) {
  auto res = upload(png(1000));
  Url u;
  json::decode(res->body, u);
  const std::string name = u.url.substr(5);
  namespace fs = std::filesystem;
  fs::create_directory(dir() + "/sub");
  std::ofstream(dir() + "/sub/x.png") << "inner";
  fs::create_symlink(srv.dir() + "/db.json", dir() + "/store.png");
  fs::create_symlink(dir() + "/sub", dir() + "/folder.png");

  httplib::Client open = srv.client();
  struct Case {
    const char* path;
    int status;
  };
  const std::vector<Case> cases = {
      {"/img/..", 404},
      {"/img/.", 404},
      {"/img/%2e%2e", 404},
      {"/img/%2E", 404},
      {"/img/x%5C..", 404},              // a last element of ".." after a backslash
      {"/img/x%5C", 404},                // an empty last element
      {"/img/sub", 404},                 // a folder
      {"/img/folder.png", 404},          // a link to a folder
      {"/img/store.png", 404},           // a link to a file outside
      {"/img/..%2Fdb.json", 404},        // an encoded slash: no such route
      {"/img/%2e%2e%5Cdb.json", 404},    // only the last element: images/db.json
      {"/img/khong-co.png", 404},
      {"/img/a%00.png", 404},
      {"/img/", 404},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    auto got = open.Get(k.path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, k.status);
    EXPECT_EQ(got->body.find("\"version\""), std::string::npos);  // never the store
    EXPECT_EQ(got->body.find("inner"), std::string::npos);
    if (std::string(k.path).starts_with("/img/") && std::string(k.path) != "/img/" &&
        std::string(k.path).find("%2F") == std::string::npos) {
      EXPECT_EQ(got->get_header_value("Cache-Control"), "public, max-age=31536000");
    }
  }
  // A folder part before a backslash is dropped: the file of the last
  // element in the images folder is served.
  auto served = open.Get(("/img/sub%5C..%5C" + name).c_str());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, png(1000));
}

TEST_F(Images, RangesAndConditionalRequests) {
  auto res = upload(jpeg(1000));
  Url u;
  json::decode(res->body, u);
  httplib::Client open = srv.client();
  const std::string bytes = jpeg(1000);

  // A range is of the bytes as they are: never compressed.
  auto first = open.Get(u.url.c_str(), {{"Range", "bytes=0-3"}, {"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 206);
  EXPECT_FALSE(first->has_header("Content-Encoding"));
  EXPECT_EQ(first->body, bytes.substr(0, 4));
  EXPECT_EQ(first->get_header_value("Content-Range"), "bytes 0-3/1000");
  auto tail = open.Get(u.url.c_str(), {{"Range", "bytes=-10"}});
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, bytes.substr(990));
  auto open_ended = open.Get(u.url.c_str(), {{"Range", "bytes=995-"}});
  EXPECT_EQ(open_ended->body, bytes.substr(995));
  auto beyond = open.Get(u.url.c_str(), {{"Range", "bytes=1000-"}});
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */1000");

  auto whole = open.Get(u.url.c_str());
  std::string modified = whole->get_header_value("Last-Modified");
  ASSERT_FALSE(modified.empty());
  auto same = open.Get(u.url.c_str(), {{"If-Modified-Since", modified}});
  EXPECT_EQ(same->status, 304);
  EXPECT_EQ(same->body, "");
  auto older = open.Get(u.url.c_str(), {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(older->status, 200);
  EXPECT_EQ(older->body, bytes);
}

}  // namespace
}  // namespace vorda
