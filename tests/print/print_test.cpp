#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "platform/platform.h"
#include "print/print.h"
#include "process/proc_util.h"
#include "store/access.h"
#include "support/files.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using files::exists;
using files::readFile;
using files::TempDir;
using files::writeFile;
using testing::HttpTest;

// A job as "1B 40 …" text, as the golden fixture writes it.
std::string hexOf(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{:02X}", c);
  }
  return out;
}

std::string bytesOf(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(char(b));
  return s;
}

struct GoldenCase {
  std::string name;
  int64_t width = 0, height = 0;
  std::string data;
  int64_t copies = 0;
  bool drawer = false;
  std::string bytes;
};
JSON_FIELDS(GoldenCase, JF(name), JF(width), JF(height), JF(data), JF(copies), JF(drawer), JF(bytes))

std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  json::decode(readFile(VORDA_FIXTURES "/escpos-golden.json"), cases);
  return cases;
}

PrintReq reqOf(const GoldenCase& g) {
  PrintReq r;
  r.width = g.width, r.height = g.height, r.data = g.data, r.copies = g.copies, r.drawer = g.drawer;
  return r;
}

std::string base64Of(std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    out += a[v >> 18];
    out += a[v >> 12 & 63];
    out += i + 1 < bytes.size() ? a[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? a[v & 63] : '=';
  }
  return out;
}

// A bitmap whose every row differs from its neighbours, so a band cut in
// the wrong place shows.
std::string rowsBitmap(int64_t rowBytes, int64_t rows) {
  std::string s;
  for (int64_t r = 0; r < rows; ++r) s.append(size_t(rowBytes), char(r * 7 + 1));
  return s;
}

TEST(EscposJob, GoldenJobsAreTheSharedFixture) {
  auto cases = goldenCases();
  ASSERT_FALSE(cases.empty());
  EXPECT_EQ(cases[0].bytes, "1B 40 1D 76 30 00 01 00 01 00 80 1B 64 04 1D 56 42 00");
  for (const auto& g : cases) EXPECT_EQ(hexOf(makeJob(reqOf(g)).bytes()), g.bytes) << g.name;
}

TEST(EscposJob, BandsOfAtMost240RowsPerCopyThenTheDrawer) {
  // 576 dots wide, 500 rows, two copies, drawer.
  const std::string bitmap = rowsBitmap(72, 500);
  PrintReq r;
  r.width = 576, r.height = 500, r.copies = 2, r.drawer = true, r.data = base64Of(bitmap);
  std::string copy = "\x1b\x40";
  int64_t top = 0;
  for (int rows : {240, 240, 20}) {
    copy += bytesOf({0x1d, 0x76, 0x30, 0x00, 0x48, 0x00, rows, 0x00});
    copy += bitmap.substr(size_t(top * 72), size_t(rows * 72));
    top += rows;
  }
  EXPECT_EQ(escposRaster(576, 500, bitmap), copy);
  copy += bytesOf({0x1b, 0x64, 0x04, 0x1d, 0x56, 0x42, 0x00});
  const std::string want = copy + copy + bytesOf({0x1b, 0x70, 0x00, 0x19, 0xfa, 0x1b, 0x70, 0x01, 0x19, 0xfa});
  EXPECT_EQ(makeJob(r).bytes(), want);

  // Exactly 240 rows make one band; extra data beyond the rows is ignored.
  std::string raster = escposRaster(8, 240, rowsBitmap(1, 241));
  EXPECT_EQ(raster.size(), 2u + 8u + 240u);
  EXPECT_EQ(raster.substr(2, 8), bytesOf({0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0xf0, 0x00}));
}

TEST(EscposJob, CopiesAndTheDrawerJob) {
  const std::string copy = escposRaster(8, 1, "\x80") + bytesOf({0x1b, 0x64, 0x04, 0x1d, 0x56, 0x42, 0x00});
  struct Case {
    int64_t copies;
    size_t printed;
  };
  for (Case c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{20, 20}}) {
    PrintReq r;
    r.width = 8, r.height = 1, r.data = "gA==", r.copies = c.copies;
    std::string want;
    for (size_t i = 0; i < c.printed; ++i) want += copy;
    EXPECT_EQ(makeJob(r).bytes(), want) << "copies " << c.copies;
  }
  // Without a bitmap the copies are not looked at: ESC @ alone.
  PrintReq bare;
  bare.copies = 500;
  EXPECT_EQ(makeJob(bare).bytes(), "\x1b\x40");
  bare.width = 576;  // a width without rows is still no bitmap
  bare.drawer = true;
  EXPECT_EQ(hexOf(makeJob(bare).bytes()), "1B 40 1B 70 00 19 FA 1B 70 01 19 FA");
}

TEST(EscposJob, LanAddressesGetThePrinterPortWhenTheyHaveNone) {
  EXPECT_EQ(lanAddress("192.168.1.50"), "192.168.1.50:9100");
  EXPECT_EQ(lanAddress("192.168.1.100:9100"), "192.168.1.100:9100");
  EXPECT_EQ(lanAddress("printer.local:9101"), "printer.local:9101");
}

// A raw TCP printer on 127.0.0.1: takes one connection and keeps what it
// was sent, or closes it at once.
class RawPrinter {
 public:
  explicit RawPrinter(bool hangUp = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(a.sin_port);
    got_ = std::async(std::launch::async, [this, hangUp] { return serve(hangUp); });
  }
  ~RawPrinter() {
    ::shutdown(fd_, SHUT_RDWR);
    if (got_.valid()) got_.wait();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // What the one connection carried up to its end.
  std::string received() { return got_.get(); }

 private:
  std::string serve(bool hangUp) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return "(no connection)";
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return "(no connection)";
    std::string got;
    char buf[65536];
    while (!hangUp) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 10000) != 1) break;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    ::close(c);
    return got;
  }
  int fd_ = -1;
  int port_ = 0;
  std::future<std::string> got_;
};

// A pseudo-terminal in raw mode: its device takes a job as a printer
// device would; the master side reads what arrived.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("pty");
    path_ = ::ptsname(master_);
    // Held open so the terminal keeps its raw settings between opens.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  const std::string& path() const { return path_; }
  // Reads until n bytes came or nothing more arrives for a while.
  std::string read(size_t n) {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 3000) != 1) break;
      ssize_t k = ::read(master_, buf, sizeof buf);
      if (k <= 0) break;
      got.append(buf, size_t(k));
    }
    return got;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

// Stand-ins for the spooler's programs on PATH: lpstat -e lists the names
// in the file "queues", lpstat -o (the job list) fails as with a stopped
// scheduler once the file "stopped" exists; lp records its arguments (one a line) and its
// standard input, refuses the queue "Hong" as CUPS would refuse a job, and
// keeps the queue "Cho" waiting until the file "release" appears.
class FakeSpooler {
 public:
  FakeSpooler() : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const std::string d = dir_.path();
    writeFile(d + "/queues", "Quay_Thu_Ngan\n  Bep \n\nHong\nCho\n");
    writeFile(d + "/lpstat",
              "#!/bin/sh\n"
              "[ \"$#\" = 1 ] || exit 2\n"
              "[ \"$1\" = -e ] && exec cat '" + d + "/queues'\n"
              "[ \"$1\" = -o ] || exit 2\n"
              "[ -e '" + d + "/stopped' ] || exit 0\n"
              "echo 'lpstat: Scheduler is not running.' >&2; exit 1\n",
              0755);
    writeFile(d + "/lp",
              "#!/bin/sh\n"
              "if [ \"$2\" = Hong ]; then echo 'lp: Unable to print file' >&2; exit 1; fi\n"
              "if [ \"$2\" = Cho ]; then touch '" + d + "/waiting'; "
              "while [ ! -e '" + d + "/release' ]; do sleep 0.02; done; fi\n"
              "printf '%s\\n' \"$@\" > '" + d + "/argv'\n"
              "cat > '" + d + "/stdin'\n"
              "echo \"$2\" >> '" + d + "/order'\n"
              "echo 'request id is X-1 (1 file(s))'\n",
              0755);
    usePath(d + ":" + oldPath_);
  }
  ~FakeSpooler() { usePath(oldPath_); }
  // Only the stand-ins' folder on PATH: with nothing else, neither sh nor
  // cat can run, so lpstat cannot start.
  void usePath(const std::string& p) { ::setenv("PATH", p.c_str(), 1); }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }

 private:
  TempDir dir_;
  std::string oldPath_;
};

class PrintRoute : public HttpTest {
 protected:
  // A settings holder's request printing the golden 8×1 bitmap to a
  // target given in the body.
  static std::string goldenTo(const std::string& target) {
    return R"({"width":8,"height":1,"data":"gA==",)" + target + "}";
  }
  static std::string golden() { return bytesOf({0x1b, 0x40, 0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80,
                                                0x1b, 0x64, 0x04, 0x1d, 0x56, 0x42, 0x00}); }
  void storeSettings(const std::string& mode, const std::string& addr, const std::string& device) {
    std::lock_guard<StoreLock> g(gLock);
    auto& s = db().settings;
    s.printMode = mode, s.printerAddr = addr, s.printerDevice = device, s.printerName = "";
  }
  // Until that many jobs are being sent or wait their turn.
  static void waitQueued(uint64_t n) {
    for (int i = 0; i < 1000 && TEST_printJobsQueued() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(TEST_printJobsQueued(), n);
  }
  std::string cashier() {
    srv.addUser("thungan", "matkhau1", "staff", {"pos"});
    return srv.login("thungan", "matkhau1");
  }
};

TEST_F(PrintRoute, RefusalsAndTheirTexts) {
  TempDir tmp;
  const std::string missing = tmp.path() + "/khong-co";
  const std::string browserMode =
      "Chế độ in đang là \"In qua trình duyệt\" - hãy chọn máy in LAN / Windows trong Thiết lập";
  // A port nothing listens on: bound, then given back.
  std::string closedPort;
  {
    RawPrinter gone(true);
    closedPort = gone.address();
  }
  struct Case {
    std::string body, error;
  };
  const std::string lan = R"("mode":"lan","addr":"127.0.0.1:1")";
  const Case cases[] = {
      // The bitmap is checked before any transport is tried.
      {R"({"width":570,"height":1,"data":"gA==",)" + lan + "}", "Dữ liệu in không hợp lệ"},
      {R"({"width":8,"height":1,"data":"gA",)" + lan + "}", "Dữ liệu in không hợp lệ"},
      {R"({"width":8,"height":1,"data":"g===",)" + lan + "}", "Dữ liệu in không hợp lệ"},
      {R"({"width":8,"height":1,"data":"gA==gA==",)" + lan + "}", "Dữ liệu in không hợp lệ"},
      {R"({"width":8,"height":1,"data":"g*==",)" + lan + "}", "Dữ liệu in không hợp lệ"},
      {R"({"width":16,"height":2,"data":"gA==",)" + lan + "}", "Dữ liệu in không hợp lệ"},
      {R"({"width":1048576,"height":1,"data":"",)" + lan + "}", "Dữ liệu in không hợp lệ"},
      {R"({"width":576,"height":116509,"data":"",)" + lan + "}", "Ảnh in quá lớn (tối đa 8 MiB)"},
      {R"({"width":800000000000000,"height":800000000000000,"data":"",)" + lan + "}",
       "Ảnh in quá lớn (tối đa 8 MiB)"},
      {R"({"width":8,"height":1,"data":"gA==","copies":21,)" + lan + "}", "Số bản in tối đa là 20"},
      // The transport and its target.
      {goldenTo(R"("mode":"")"), browserMode},
      {goldenTo(R"("mode":"browser")"), browserMode},
      {goldenTo(R"("mode":"LAN","addr":"127.0.0.1:1")"), browserMode},
      {R"({"drawer":true,"mode":"lan"})", "Chưa nhập địa chỉ IP máy in"},
      {goldenTo(R"("mode":"lan","addr":")" + closedPort + "\""),
       "Không kết nối được máy in " + closedPort + " (kiểm tra IP, cùng mạng, máy in đã bật)"},
      {goldenTo(R"("mode":"device")"), "Chưa nhập đường dẫn thiết bị máy in (vd /dev/usb/lp0)"},
      {goldenTo(R"("mode":"device","device":")" + missing + "\""),
       "Không mở được " + missing + ": No such file or directory"},
      {goldenTo(R"("mode":"device","device":")" + tmp.path() + "\""),
       "Không mở được " + tmp.path() + ": Is a directory"},
      {goldenTo(R"("mode":"windows")"), "Chưa chọn máy in Windows"},
      {goldenTo(R"("mode":"windows","name":"-o")"), "Tên máy in không hợp lệ"},
      {goldenTo(R"("mode":"windows","name":"Bep\nx")"), "Tên máy in không hợp lệ"},
  };
  for (const auto& k : cases) EXPECT_EQ(errorOf(post("/api/print", k.body)), k.error) << k.body;
  // The device is opened, never made.
  EXPECT_FALSE(exists(missing));
  // Nobody logged in: nothing is printed.
  EXPECT_EQ(c.Post("/api/print", R"({"drawer":true})", "application/json")->status, 401);
}

TEST_F(PrintRoute, StoredSettingsAreUsedWhenTheBodyNamesNone) {
  storeSettings("browser", "", "");
  EXPECT_EQ(errorOf(post("/api/print", R"({"width":8,"height":1,"data":"gA=="})")),
            "Chế độ in đang là \"In qua trình duyệt\" - hãy chọn máy in LAN / Windows trong Thiết lập");
  RawPrinter printer;
  storeSettings("lan", printer.address(), "");
  ASSERT_EQ(post("/api/print", R"({"width":8,"height":1,"data":"gA=="})")->body, "{\"ok\":true}\n");
  EXPECT_EQ(printer.received(), golden());
}

TEST_F(PrintRoute, LanPrinterGetsTheWholeJob) {
  RawPrinter printer;
  // Two copies of a 500-row receipt and the drawer: the bytes the job
  // builder makes, whole, on one connection.
  const std::string bitmap = rowsBitmap(72, 500);
  PrintReq r;
  r.width = 576, r.height = 500, r.copies = 2, r.drawer = true, r.data = base64Of(bitmap);
  auto res = post("/api/print", R"({"width":576,"height":500,"copies":2,"drawer":true,"data":")" + r.data +
                                    R"(","cut":true,"test":true,"mode":"lan","addr":")" + printer.address() + "\"}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  const std::string got = printer.received();
  EXPECT_EQ(got.size(), makeJob(r).bytes().size());
  EXPECT_TRUE(got == makeJob(r).bytes());
}

TEST_F(PrintRoute, ACashierPrintsWhereTheSettingsSayWhateverTheBodyNames) {
  RawPrinter printer;
  storeSettings("lan", printer.address(), "");
  TempDir tmp;
  const std::string file = tmp.path() + "/db.json";
  writeFile(file, "{}");
  auto res = post("/api/print", goldenTo(R"("mode":"device","device":")" + file + "\""), cashier());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(printer.received(), golden());
  EXPECT_EQ(readFile(file), "{}");
}

TEST_F(PrintRoute, AClosedPrinterConnectionIsAnErrorNotTheEndOfTheProcess) {
  // The printer hangs up at once while 20 copies of a large receipt are
  // still on their way: the write fails (a broken connection would raise
  // SIGPIPE, which this test process does not ignore).
  RawPrinter printer(true);
  const std::string data = base64Of(std::string(size_t(72 * 14000), '\x55'));
  auto res = post("/api/print", R"({"width":576,"height":14000,"copies":20,"data":")" + data +
                                    R"(","mode":"lan","addr":")" + printer.address() + "\"}");
  EXPECT_EQ(errorOf(res).rfind("Lỗi gửi dữ liệu tới máy in: ", 0), 0u) << errorOf(res);
  EXPECT_EQ(get("/api/me")->status, 200);
}

TEST_F(PrintRoute, DeviceTakesTheJobAlsoThroughALink) {
  Pty pty;
  TempDir tmp;
  const std::string link = tmp.path() + "/lp0";
  ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
  for (const std::string& path : {pty.path(), link}) {
    auto res = post("/api/print", goldenTo(R"("drawer":true,"mode":"device","device":")" + path + "\""));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(hexOf(pty.read(28)), hexOf(golden()) + " 1B 70 00 19 FA 1B 70 01 19 FA") << path;
  }
}

// Only a printer port or a serial line takes a job: a regular file (the
// store itself, say), or a character device of another kind (the null
// device, memory, a console), is refused before it is even opened.
TEST_F(PrintRoute, OnlyAPrinterDeviceTakesAJob) {
  TempDir tmp;
  const std::string file = tmp.path() + "/db.json";
  writeFile(file, R"({"products":{}})", 0600);
  TempDir other;
  const std::string link = other.path() + "/lp0", nullLink = other.path() + "/lp1";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", nullLink.c_str()), 0);
  for (const std::string& path : {file, link, std::string("/dev/null"), std::string("/dev/zero"), nullLink}) {
    EXPECT_EQ(errorOf(post("/api/print", goldenTo(R"("mode":"device","device":")" + path + "\""))),
              path + " không phải là thiết bị máy in - hãy nhập đường dẫn thiết bị (vd /dev/usb/lp0)");
    EXPECT_EQ(readFile(file), R"({"products":{}})");
  }
}

// Printing needs a right of the screens that print (the till, the document
// lists, the printer settings); the drawer, which holds the cash, the till's
// or the settings' right, and each opening is in the audit log.
TEST_F(PrintRoute, PrintingAndTheDrawerNeedTheirRightsAndTheDrawerIsAudited) {
  srv.addUser("xem", "1234", "staff", {});
  srv.addUser("baocao", "1234", "staff", {"reports"});
  const std::string none = srv.login("xem", "1234"), viewer = srv.login("baocao", "1234"), till = cashier();
  auto drawerEntries = [] {
    std::lock_guard<StoreLock> g(gLock);
    std::vector<AuditEntry> out;
    for (const AuditEntry& a : db().audit)
      if (a.action == "Mở két tiền") out.push_back(a);
    return out;
  };
  const std::string receipt = R"({"width":8,"height":1,"data":"gA==")", drawerToo = receipt + R"(,"drawer":true})";
  {
    RawPrinter printer;
    storeSettings("lan", printer.address(), "");
    EXPECT_EQ(post("/api/print", R"({"drawer":true})", none)->status, 403);
    EXPECT_EQ(post("/api/print", receipt + "}", none)->status, 403);
    for (const std::string& body : {std::string(R"({"drawer":true})"), drawerToo})
      EXPECT_EQ(errorOf(post("/api/print", body, viewer)), "Tài khoản không có quyền mở két tiền") << body;
    // The first connection the printer sees carries the viewer's receipt
    // alone: nothing refused reached it.
    auto printed = post("/api/print", receipt + "}", viewer);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->status, 200) << printed->body;
    EXPECT_EQ(hexOf(printer.received()), hexOf(golden()));
  }
  EXPECT_TRUE(drawerEntries().empty());
  for (const auto& [body, detail] : {std::pair{std::string(R"({"drawer":true})"), ""},
                                     std::pair{drawerToo, "kèm in phiếu"}}) {
    RawPrinter printer;
    storeSettings("lan", printer.address(), "");
    auto opened = post("/api/print", body, till);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200) << opened->body;
    EXPECT_TRUE(hexOf(printer.received()).ends_with("1B 70 00 19 FA 1B 70 01 19 FA")) << body;
    auto log = drawerEntries();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().user, "Nhân viên thungan");
    EXPECT_EQ(log.back().detail, detail);
  }
  EXPECT_EQ(drawerEntries().size(), 2u);
  // A drawer that could not be reached was not opened: nothing is logged.
  storeSettings("lan", "127.0.0.1:1", "");
  EXPECT_NE(post("/api/print", R"({"drawer":true})", till)->status, 200);
  EXPECT_EQ(drawerEntries().size(), 2u);
}

TEST_F(PrintRoute, SpoolerQueueGetsARawJobThroughAnArgumentVector) {
  FakeSpooler lp;
  auto res = post("/api/print", goldenTo(R"("mode":"windows","name":"Quay_Thu_Ngan")"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(readFile(lp.file("argv")), "-d\nQuay_Thu_Ngan\n-o\nraw\n");
  EXPECT_EQ(readFile(lp.file("stdin")), golden());

  // A name with blanks and shell characters reaches lp as one argument.
  writeFile(lp.file("queues"), "Bep; touch pwned $(id)\n");
  res = post("/api/print", R"j({"drawer":true,"mode":"windows","name":"Bep; touch pwned $(id)"})j");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(readFile(lp.file("argv")), "-d\nBep; touch pwned $(id)\n-o\nraw\n");
  EXPECT_EQ(hexOf(readFile(lp.file("stdin"))), "1B 40 1B 70 00 19 FA 1B 70 01 19 FA");
  EXPECT_FALSE(exists("pwned"));
}

TEST_F(PrintRoute, SpoolerFailuresUseThePrinterTexts) {
  FakeSpooler lp;
  EXPECT_EQ(errorOf(post("/api/print", goldenTo(R"("mode":"windows","name":"Khac")"))),
            "Không mở được máy in \"Khac\": CUPS không có máy in này");
  EXPECT_EQ(errorOf(post("/api/print", goldenTo(R"("mode":"windows","name":"Hong")"))),
            "Máy in từ chối lệnh in: lp: Unable to print file");
  lp.usePath(lp.file("nothing-here"));
  EXPECT_EQ(errorOf(post("/api/print", goldenTo(R"("mode":"windows","name":"Bep")"))),
            "Không mở được máy in \"Bep\": không tìm thấy lệnh lpstat (CUPS chưa được cài)");
  EXPECT_FALSE(exists(lp.file("argv")));
}

TEST_F(PrintRoute, PrinterListComesFromTheSpooler) {
  FakeSpooler lp;
  EXPECT_EQ(get("/api/printers")->body, "[\"Quay_Thu_Ngan\",\"Bep\",\"Hong\",\"Cho\"]\n");
  writeFile(lp.file("queues"), "\n  \n");
  EXPECT_EQ(get("/api/printers")->body, "null\n");
  EXPECT_EQ(get("/api/printers", cashier())->status, 403);
  // Spooler programs installed, their scheduler stopped: no spooler to ask.
  writeFile(lp.file("stopped"), "");
  EXPECT_EQ(get("/api/printers")->body, "[]\n");
  // No spooler to ask (CUPS absent): an empty list.
  lp.usePath(lp.file("nothing-here"));
  EXPECT_EQ(get("/api/printers")->body, "[]\n");
  // A spooler that fails (lpstat's own check of its arguments stands in).
  writeFile(lp.file("lpstat"), "#!/bin/sh\nexit 1\n", 0755);
  lp.usePath(lp.file("") + ":/bin:/usr/bin");
  EXPECT_EQ(get("/api/printers")->body, "[]\n");
}

TEST_F(PrintRoute, JobsGoOutInOrderWithoutHoldingTheStore) {
  FakeSpooler lp;
  // The first job waits in the spooler; the store keeps serving, and the
  // job asked for after it waits its turn.
  auto first = std::async(std::launch::async, [&] {
    auto cl = srv.client();
    return cl.Post("/api/print", testing::tokenHeader(token), goldenTo(R"("mode":"windows","name":"Cho")"),
                   "application/json");
  });
  for (int i = 0; i < 500 && !exists(lp.file("waiting")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(exists(lp.file("waiting")));
  auto second = std::async(std::launch::async, [&] {
    auto cl = srv.client();
    return cl.Post("/api/print", testing::tokenHeader(token), goldenTo(R"("mode":"windows","name":"Bep")"),
                   "application/json");
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/api/me")->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  waitQueued(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(exists(lp.file("order")));
  writeFile(lp.file("release"), "");
  EXPECT_EQ(first.get()->status, 200);
  EXPECT_EQ(second.get()->status, 200);
  EXPECT_EQ(readFile(lp.file("order")), "Cho\nBep\n");
}

TEST_F(PrintRoute, AStuckPrinterHoldsAtMostEightJobs) {
  FakeSpooler lp;
  std::vector<std::future<int>> queued;
  for (int i = 0; i < 8; ++i) {
    queued.push_back(std::async(std::launch::async, [&] {
      auto cl = srv.client();
      cl.set_read_timeout(30);
      auto res = cl.Post("/api/print", testing::tokenHeader(token), goldenTo(R"("mode":"windows","name":"Cho")"),
                         "application/json");
      return res ? res->status : 0;
    }));
  }
  waitQueued(8);
  EXPECT_EQ(errorOf(post("/api/print", R"({"drawer":true,"mode":"lan","addr":"127.0.0.1:1"})")),
            "Máy in đang bận với các lệnh in trước - vui lòng thử lại sau");
  writeFile(lp.file("release"), "");
  for (auto& q : queued) EXPECT_EQ(q.get(), 200);
  EXPECT_EQ(readFile(lp.file("order")), "Cho\nCho\nCho\nCho\nCho\nCho\nCho\nCho\n");
}

// An environment variable set for a while, then as it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// What of CUPS a real scheduler test needs and is not installed; empty
// when everything is there.
std::string missingCups() {
  for (const char* path : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/lpstat"})
    if (::access(path, X_OK) != 0) return path;
  // Debian ships the socket backend in the package cups, not cups-daemon.
  if (::access("/usr/lib/cups/backend/socket", X_OK) != 0) return "/usr/lib/cups/backend/socket";
  return "";
}

// A CUPS scheduler of the test's own: configuration, spool, cache, state
// and logs in a fresh folder, listening on 127.0.0.1 only, without
// browsing, sharing or web interface. Clients (the server's lp and lpstat
// among them) find it through CUPS_SERVER.
class PrivateCups {
 public:
  PrivateCups() : port_(proc::freePort()) {
    const std::string d = dir_.path();
    writeFile(d + "/cupsd.conf",
              "Listen 127.0.0.1:" + std::to_string(port_) +
                  "\n"
                  "Browsing No\n"
                  "BrowseLocalProtocols none\n"
                  "WebInterface No\n"
                  "DefaultAuthType None\n"
                  "Printcap\n"
                  "LogLevel info\n"
                  "<Policy default>\n"
                  "  <Limit All>\n"
                  "    Order allow,deny\n"
                  "    Allow 127.0.0.1\n"
                  "  </Limit>\n"
                  "</Policy>\n",
              0600);
    std::string files = "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nCacheDir " + d + "/cache\nStateDir " + d +
                        "/state\nErrorLog " + d + "/error_log\nAccessLog " + d + "/access_log\nPageLog " + d +
                        "/page_log\n";
    // Not run as root, the scheduler runs its backends as the user it is.
    if (::geteuid() != 0) {
      const passwd* pw = ::getpwuid(::geteuid());
      const group* gr = ::getgrgid(::getegid());
      if (pw && gr) files += std::string("User ") + pw->pw_name + "\nGroup " + gr->gr_name + "\n";
    }
    writeFile(d + "/cups-files.conf", files, 0600);
    // The check also gives the folder the owners and permissions the
    // scheduler insists on (the spool readable by the backends' user, the
    // configuration not writable by others), or says why it refuses them.
    auto check = platform::runProgram({"/usr/sbin/cupsd", "-t", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"},
                                      {}, std::chrono::seconds(30));
    if (!check.ok() || !check->succeeded())
      throw std::runtime_error("cupsd -t refuses its configuration:\n" +
                               (check.ok() ? check->out + check->err : check.status().text()));
    cupsd_ = std::make_unique<proc::Proc>(
        std::vector<std::string>{"/usr/sbin/cupsd", "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"},
        logs_.path());
    if (!proc::waitServing(*cupsd_, port_, std::chrono::seconds(20)))
      throw std::runtime_error("cupsd does not answer on " + server() + "\n" + log());
    server_.emplace("CUPS_SERVER", server());
  }
  ~PrivateCups() {
    server_.reset();
    cupsd_->signal(SIGTERM);
    cupsd_->waitExit();
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const {
    const std::string path = dir_.path() + "/error_log";
    return cupsd_->describe() + "\n--- error_log ---\n" + (exists(path) ? readFile(path) : "");
  }
  // A raw queue (no driver, no filter) whose jobs CUPS's socket backend
  // sends to a raw TCP printer; one that does not accept jobs refuses them.
  void addRawQueue(const std::string& name, const std::string& printer, bool accepting) {
    std::vector<std::string> args{"/usr/sbin/lpadmin", "-h", server(), "-p", name};
    if (accepting) args.push_back("-E");
    args.insert(args.end(), {"-v", "socket://" + printer, "-m", "raw"});
    auto r = platform::runProgram(args, {}, std::chrono::seconds(30));
    if (!r.ok() || !r->succeeded())
      throw std::runtime_error("lpadmin: " + (r.ok() ? r->err : r.status().text()) + "\n" + log());
    queues_.insert(name);
  }
  const std::set<std::string>& queues() const { return queues_; }

 private:
  TempDir dir_, logs_;
  int port_;
  std::unique_ptr<proc::Proc> cupsd_;
  std::optional<ScopedEnv> server_;
  std::set<std::string> queues_;
};

// Jobs through a real CUPS: one scheduler for all the cases of a run.
class CupsQueue : public PrintRoute {
 protected:
  static void TearDownTestSuite() { cups_.reset(); }
  void SetUp() override {
    const std::string missing = missingCups();
    if (!missing.empty())
      GTEST_SKIP() << "CUPS is not installed (no " << missing
                   << "; Debian packages cups-daemon, cups-client and cups): the spooler's argument vector is "
                      "checked with the stand-ins only";
    if (!cups_) cups_ = std::make_unique<PrivateCups>();
  }
  // The names a printer list reply holds.
  static std::set<std::string> listed(const httplib::Result& res) {
    std::vector<std::string> names;
    if (res && res->status == 200) json::decode(res->body, names);
    return {names.begin(), names.end()};
  }
  static inline std::unique_ptr<PrivateCups> cups_;
};

TEST_F(CupsQueue, ARawJobReachesThePrinterByteForByte) {
  RawPrinter printer;
  cups_->addRawQueue("Quay_Thu_Ngan", printer.address(), true);
  EXPECT_EQ(listed(get("/api/printers")), cups_->queues());

  // Every byte value, NUL, CR, LF and ESC among them, two copies and the
  // drawer: a spooler that filtered or converted the job would show.
  std::string bitmap;
  for (int v = 0; v < 256; ++v) bitmap.push_back(char(v));
  PrintReq r;
  r.width = 64, r.height = 32, r.copies = 2, r.drawer = true, r.data = base64Of(bitmap);
  auto res = post("/api/print", R"({"width":64,"height":32,"copies":2,"drawer":true,"data":")" + r.data +
                                    R"(","mode":"windows","name":"Quay_Thu_Ngan"})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body << cups_->log();
  const std::string got = printer.received();
  EXPECT_EQ(got.size(), makeJob(r).bytes().size()) << cups_->log();
  EXPECT_TRUE(got == makeJob(r).bytes());
}

TEST_F(CupsQueue, UnknownAndRefusingQueuesGiveThePrinterTexts) {
  RawPrinter printer;
  cups_->addRawQueue("Tam_Dung", printer.address(), false);
  EXPECT_EQ(errorOf(post("/api/print", goldenTo(R"("mode":"windows","name":"Khong_Co")"))),
            "Không mở được máy in \"Khong_Co\": CUPS không có máy in này");
  // lp's own words follow, in the language of the environment.
  const std::string refused = errorOf(post("/api/print", goldenTo(R"("mode":"windows","name":"Tam_Dung")")));
  EXPECT_EQ(refused.rfind("Máy in từ chối lệnh in: lp: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("Tam_Dung"), std::string::npos) << refused;
}

TEST_F(PrintRoute, CupsInstalledWithItsSchedulerStoppedHasNoPrinters) {
  if (::access("/usr/bin/lpstat", X_OK) != 0) GTEST_SKIP() << "CUPS's lpstat is not installed";
  // A port on 127.0.0.1 that nothing listens on: the scheduler is not
  // running.
  std::string closedPort;
  {
    RawPrinter gone(true);
    closedPort = gone.address();
  }
  ScopedEnv server("CUPS_SERVER", closedPort);
  EXPECT_EQ(get("/api/printers")->body, "[]\n");
  const std::string err = errorOf(post("/api/print", goldenTo(R"("mode":"windows","name":"Bep")")));
  EXPECT_EQ(err.rfind("Không mở được máy in \"Bep\": lpstat: ", 0), 0u) << err;
}

}  // namespace
}  // namespace vorda
