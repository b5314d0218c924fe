#include "store/db.h"

namespace vorda {

// Written once by start-up before any task or request runs.
static std::string gDataDir = "data";
static int gWebPort = 8899;

std::string dataDir() { return gDataDir; }
void setDataDir(std::string dir) { gDataDir = std::move(dir); }
int webPort() { return gWebPort; }
void setWebPort(int port) { gWebPort = port; }

}  // namespace vorda
