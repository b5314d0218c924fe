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

// A command line read: the flags, or help asked for, or an error.
struct ParsedFlags {
  FlagResult result = FlagResult::Ok;
  Flags flags;
  std::string text;  // on Help or Error: what to print on standard error
};
// Parses the command line: a flag has one (or two) leading dashes, its
// value follows after a blank or "=", a truth flag alone means true, and
// the first word that is not a flag ends the flags.
ParsedFlags parseFlags(const std::vector<std::string>& args, const std::string& program = "vorda");
std::string usageText(const std::string& program);

// The whole life of the process; gives the exit status.
int runMain(int argc, char** argv);

}  // namespace vorda
