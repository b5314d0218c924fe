#pragma once
// Process start-up: flags, data folder, mode, routes, banners, serving.
#include <string>
#include <vector>

namespace vorda {

struct Flags {
  int port = 8899;
  bool server = false;
  std::string data;
  bool nobrowser = false;
  bool nowindow = false;
};

enum class FlagResult { Ok, Help, Error };

// Parses the command line the way the system's flags are written: one (or
// two) leading dashes, the value after a blank or "=", a truth flag alone
// meaning true. On Help or Error, out holds what to print on standard error.
FlagResult parseFlags(const std::vector<std::string>& args, Flags& f, std::string& out,
                      const std::string& program = "vorda");
std::string usageText(const std::string& program);

// The whole life of the process; gives the exit status.
int runMain(int argc, char** argv);

}  // namespace vorda
