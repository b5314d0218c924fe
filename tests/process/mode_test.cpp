// The mode a start ends up in: its banner, the page the browser opens, and
// what is left in cauhinh.json.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "proc_util.h"

namespace vorda::proc {
namespace {

// The exact bytes the program writes when a start settles on server mode: one-space indent, no
// newline at the end. The server_config case expects its own compact text back instead, so a file
// that already says server is left as it was.
const std::string kServerConfig = "{\n \"mode\": \"server\",\n \"server\": \"\"\n}";
// Stands for a missing file in the comparison of contents, so one EXPECT_EQ covers both "not
// written" and "written wrong".
const std::string kAbsent = "<absent>";
// Its leading and closing newlines matter: joined to the lines around it in the server banner,
// they give one blank line before and one after.
const std::string kFirstLogin =
    "\n  Đăng nhập lần đầu: tài khoản admin, mật khẩu mặc định của bản cài đặt: tepuk\n"
    "  Hãy đổi mật khẩu ngay sau khi đăng nhập (bấm tên tài khoản > Đổi mật khẩu).\n";

enum class Kind { Setup, Server, Client };

struct ModeCase {
  const char* name;
  std::string config;  // cauhinh.json before the start ("" = none); "{addr}" is an address nobody serves
  bool dbFile;         // a db.json from an earlier run
  bool serverFlag;
  Kind kind;
  std::string configAfter;  // cauhinh.json afterwards, byte for byte
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failures rather
// than the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// Each search starts again from the front, so addr must not itself contain "{addr}", or the loop
// would never end. The 6 is the length of that placeholder.
std::string replaceAddr(std::string s, const std::string& addr) {
  for (size_t at; (at = s.find("{addr}")) != std::string::npos;) s.replace(at, 6, addr);
  return s;
}

class ProcessModeTest : public ProcessTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(ProcessModeTest, BannerStartPageAndConfig) {
  const ModeCase& c = GetParam();
  std::string addr = "http://127.0.0.1:" + std::to_string(freePort());
  makeData();
  std::string cfg = data_ + "/cauhinh.json";
  // An empty config means no file at all, so a case cannot ask for an empty cauhinh.json.
  if (!c.config.empty()) writeFile(cfg, replaceAddr(c.config, addr));
  if (c.dbFile) writeFile(db(), R"({"version":1})", 0600);

  std::string marker = root_ + "/browser.url";
  fakeBrowser(root_ + "/bin", marker);
  // The flags come from a callback because the port is known only when startServing calls it. They
  // leave out -nobrowser, since the page handed to the browser is part of what is checked.
  auto s = startServing(
      [&](int port) {
        std::vector<std::string> f{"-data", data_, "-port", std::to_string(port)};
        if (c.serverFlag) f.push_back("-server");
        return f;
      },
      root_ + "/bin");
  // The banner is printed before the browser task starts.
  ASSERT_TRUE(waitUntil([&] { return exists(marker); }, kStartLimit)) << s.proc->describe();

  std::string local = "http://localhost:" + std::to_string(s.port);
  std::string banner, url;
  switch (c.kind) {
    case Kind::Setup:
      banner = "\n  VORDA BÁN LẺ v2.3.1 - lần chạy đầu tiên: chọn Máy chủ hoặc Máy con trong cửa sổ trình duyệt.\n";
      url = local + "/setup.html";
      break;
    case Kind::Server:
      // Listening on 127.0.0.1 only, it names no address of the LAN; each of
      // these stores gets its first administrator now.
      banner = "\n  VORDA BÁN LẺ v2.3.1 - MÁY CHỦ\n  Dữ liệu: " + data_ + "\n  Trên máy này:  " + local + "\n" +
               kFirstLogin + "\n  Đóng cửa sổ này sẽ tắt máy chủ (máy con mất kết nối).\n";
      url = local;
      break;
    // The unreachable server sends the user back to the setup page, with loi=1 in its address,
    // while the configuration stays on client.
    case Kind::Client:
      banner = "\n  VORDA BÁN LẺ v2.3.1 - MÁY CON của " + addr + "\n  Không kết nối được máy chủ: " + addr + "\n";
      url = local + "/setup.html?loi=1";
      break;
  }
  // Compared whole, so one extra line on standard output fails the case.
  EXPECT_EQ(s.proc->out(), banner);
  EXPECT_EQ(readFile(marker), url);
  EXPECT_EQ(exists(cfg) ? readFile(cfg) : kAbsent, replaceAddr(c.configAfter, addr));
  // Only a server loads (and so creates) the store.
  EXPECT_EQ(exists(db()), c.kind == Kind::Server);
}

// Used as both the text before and the text after: a failed connection must not rewrite the
// client's configuration.
const std::string kClientConfig = R"({"mode":"client","server":"{addr}"})";

// Case names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, ProcessModeTest,
    testing::Values(ModeCase{"setup_empty_folder", "", false, false, Kind::Setup, kAbsent},
                    ModeCase{"setup_written_as_mode", R"({"mode":"setup","server":""})", false, false, Kind::Setup,
                             R"({"mode":"setup","server":""})"},
                    ModeCase{"setup_broken_config", "{\"mode\":", false, false, Kind::Setup, "{\"mode\":"},
                    ModeCase{"server_flag", "", false, true, Kind::Server, kServerConfig},
                    ModeCase{"server_config", R"({"mode":"server","server":""})", false, false, Kind::Server,
                             R"({"mode":"server","server":""})"},
                    ModeCase{"server_by_existing_store", "", true, false, Kind::Server, kServerConfig},
                    ModeCase{"server_flag_over_client_config",
                             "{\n \"mode\": \"client\",\n \"server\": \"http://192.168.1.50:8899\"\n}", false, true,
                             Kind::Server, kServerConfig},
                    ModeCase{"client_server_unreachable", kClientConfig, false, false, Kind::Client, kClientConfig}),
    [](const auto& info) { return std::string(info.param.name); });

// A configuration that cannot be written is logged; this run keeps the mode
// it chose.
TEST_F(ProcessTest, ConfigThatCannotBeWrittenIsLogged) {
  makeData();
  const std::string tmp = data_ + "/cauhinh.json.tmp";
  // A folder in the temporary file's place makes opening it for writing fail even for root, whom
  // file permissions would not stop.
  ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
  auto s = startServing({"-server"});
  EXPECT_TRUE(hasLogStartingWith(s.proc->err(), "Lỗi ghi cauhinh.json: open " + tmp + ": ")) << s.proc->describe();
  EXPECT_FALSE(exists(data_ + "/cauhinh.json"));
  // A login that works shows the server mode was kept although it could not be stored.
  EXPECT_EQ(loginAdmin(s.port), 200);
}

TEST_F(ProcessTest, InterruptInSetupModeWritesNothing) {
  auto s = startServing();
  ASSERT_TRUE(waitUntil([&] { return !s.proc->out().empty(); }, kStartLimit));
  // Proves the run is in setup mode; without this the empty folder checked at the end would say
  // nothing about that mode.
  ASSERT_NE(s.proc->out().find("lần chạy đầu tiên"), std::string::npos) << s.proc->describe();
  s.proc->signal(SIGINT);
  auto status = s.proc->waitExit();
  ASSERT_TRUE(status) << "still running after the interrupt\n" << s.proc->describe();
  EXPECT_EQ(*status, 0) << s.proc->describe();
  // Looked at only after the exit, so a write made while stopping would be caught too.
  EXPECT_TRUE(snapshot(data_).empty()) << "the data folder holds files after a setup-mode run";
}

}  // namespace
}  // namespace vorda::proc
