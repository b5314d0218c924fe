// The two commands of the README and the benchmark command build what they
// run and nothing more: the shop's first start builds the server alone.
// The scripts run from a copy of the scripts folder, with stand-ins for the
// build tools (and for what the scripts then start) first on PATH, which
// note the command lines they are given.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "proc_util.h"

namespace vorda::proc {
namespace {

using namespace std::chrono_literals;

// An executable script at path: body, under a shell's #! line unless it has
// one of its own.
void script(const std::string& path, const std::string& body) {
  writeFile(path, body.starts_with("#!") ? body : "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}
// One that appends its name and arguments as one line to the file $LOG.
void recorder(const std::string& path, const std::string& name) {
  script(path, "printf '%s\\n' \"" + name + " $*\" >> \"$LOG\"\n");
}

struct ScriptCase {
  const char* name;
  std::vector<std::string> command;  // the script and its arguments
  std::vector<std::string> ran;      // the lines the stand-ins noted, in order
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class Scripts : public testing::TestWithParam<ScriptCase> {};

TEST_P(Scripts, BuildOnlyWhatTheyRun) {
  const ScriptCase& c = GetParam();
  TempDir tmp;
  const std::string root = tmp.path() + "/repo", bin = tmp.path() + "/bin", log = tmp.path() + "/ran.txt";
  for (const std::string& d : {root, root + "/scripts", root + "/build", bin}) ::mkdir(d.c_str(), 0755);
  for (const char* name : {"run.sh", "setup.sh", "test.sh", "bench.sh"})
    script(root + "/scripts/" + name, readFile(std::string(VORDA_SOURCE_DIR) + "/scripts/" + name));
  // Every package counts as installed, so nothing is installed.
  script(bin + "/dpkg-query", "printf 'install ok installed'\n");
  script(bin + "/nproc", "echo 4\n");
  for (const char* tool : {"cmake", "ninja", "ctest", "node", "npm", "taskset"}) recorder(bin + "/" + tool, tool);
  recorder(root + "/scripts/fuzz.sh", "fuzz.sh");
  for (const char* program : {"vorda", "bench_store", "bench_sale", "bench_report", "bench_import"})
    recorder(root + "/build/" + program, program);

  std::vector<std::string> argv = {"env", "PATH=" + bin + ":/usr/bin:/bin", "LOG=" + log, "HOME=" + tmp.path(),
                                   "bash"};
  argv.push_back(root + "/" + c.command[0]);
  argv.insert(argv.end(), c.command.begin() + 1, c.command.end());
  Result<platform::ProgramRun> started = platform::runProgram(argv, "", 60s);
  ASSERT_TRUE(started.ok()) << started.status().text();
  const platform::ProgramRun& run = *started;
  ASSERT_TRUE(run.succeeded()) << run.status << "\n" << run.out << run.err;

  std::vector<std::string> ran;
  std::string text = exists(log) ? readFile(log) : "";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    ran.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // The configure step's own arguments do not matter here.
  std::erase_if(ran, [](const std::string& line) { return line.starts_with("cmake "); });
  EXPECT_EQ(ran, c.ran);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Scripts,
    testing::Values(
        ScriptCase{"run", {"scripts/run.sh"}, {"ninja -C build vorda", "vorda -server -port 8899 -data ./data"}},
        ScriptCase{"run_with_flags",
                   {"scripts/run.sh", "-nobrowser"},
                   {"ninja -C build vorda", "vorda -server -port 8899 -data ./data -nobrowser"}},
        ScriptCase{"test",
                   {"scripts/test.sh"},
                   {"ninja -C build", "ctest --test-dir build --output-on-failure -j 4", "node --test tests/web/",
                    "fuzz.sh 30"}},
        ScriptCase{"bench",
                   {"scripts/bench.sh"},
                   {"ninja -C build bench_store bench_sale bench_report bench_import", "bench_store ", "bench_sale ",
                    "taskset -c 0 build/bench_report", "bench_import "}},
        ScriptCase{"bench_one", {"scripts/bench.sh", "sale", "-rounds", "5"}, {"ninja -C build bench_sale",
                                                                              "bench_sale -rounds 5"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorda::proc
