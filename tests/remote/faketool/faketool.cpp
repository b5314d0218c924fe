// Stands in for cloudflared and ngrok in tests. It follows a plan written by
// the test in $FAKE_TOOL_DIR: "plan.N" for its N-th start (counted from 0),
// else "plan". One step a line:
//   say TEXT   writes TEXT and a line break to its log stream
//   long N     writes a line of N characters
//   sleep MS   pauses
//   exit N     ends with status N
//   wait       waits until killed
// Its log stream is standard error when started as "tunnel …" (cloudflared)
// and standard output otherwise (ngrok). Every start appends one line to
// $FAKE_TOOL_DIR/started: its pid, the secrets it found in its environment
// and its arguments, separated by tabs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const char* dirEnv = std::getenv("FAKE_TOOL_DIR");
  if (!dirEnv) return 2;
  std::string dir = dirEnv;
  int starts = 0;
  {
    std::ifstream in(dir + "/started");
    for (std::string line; std::getline(in, line);) ++starts;
  }
  {
    const char* token = std::getenv("TUNNEL_TOKEN");
    const char* auth = std::getenv("NGROK_AUTHTOKEN");
    std::ostringstream line;
    line << getpid() << "\tTUNNEL_TOKEN=" << (token ? token : "") << "\tNGROK_AUTHTOKEN=" << (auth ? auth : "");
    for (int i = 1; i < argc; ++i) line << "\t" << argv[i];
    std::ofstream out(dir + "/started", std::ios::app);
    out << line.str() << "\n";
  }
  FILE* log = argc > 1 && std::string(argv[1]) == "tunnel" ? stderr : stdout;
  std::ifstream plan(dir + "/plan." + std::to_string(starts));
  if (!plan) plan.open(dir + "/plan");
  for (std::string step; std::getline(plan, step);) {
    std::string word = step.substr(0, step.find(' '));
    std::string rest = step.size() > word.size() ? step.substr(word.size() + 1) : "";
    if (word == "say") {
      std::fprintf(log, "%s\n", rest.c_str());
      std::fflush(log);
    } else if (word == "long") {
      std::string line(std::stoul(rest), 'x');
      std::fprintf(log, "%s\n", line.c_str());
      std::fflush(log);
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
    } else if (word == "exit") {
      return std::stoi(rest);
    } else if (word == "wait") {
      for (;;) pause();
    }
  }
  return 0;
}
