/*
 * Rebuilds the folder tree that a power cut would leave, from notes kept while a process ran.
 * env() gives that process the preloaded library, the root to watch and the notes folder;
 * rebuild() later reads the notes. They are keyed by inode: "root" names the starting folder,
 * dir-<inode> lists a folder's flushed names, and data-<inode> holds a file's flushed bytes.
 */
#include "powercut.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorda::proc {

namespace {

// The names a folder's last flush kept: kind, inode, name.
struct Name {
  char kind = 0;
  std::string inode, name;
};

std::vector<Name> namesOf(const std::string& notes, const std::string& inode) {
  std::vector<Name> out;
  std::ifstream in(notes + "/dir-" + inode);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    Name n;
    f >> n.kind >> n.inode;
    // Takes the rest of the line, so names may hold spaces: "d 12 my shop" gives kind d, inode 12,
    // name "my shop".
    std::getline(f >> std::ws, n.name);
    out.push_back(n);
  }
  return out;
}

// The target must not exist yet, though its parent must; otherwise mkdir fails and this throws.
void rebuildDir(const std::string& notes, const std::string& inode, const std::string& to) {
  if (::mkdir(to.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + to);
  for (const Name& n : namesOf(notes, inode)) {
    const std::string path = to + "/" + n.name;
    if (n.kind == 'd') {
      rebuildDir(notes, n.inode, path);
    } else {
      // A file whose bytes were never flushed holds none.
      const std::string data = notes + "/data-" + n.inode;
      files::writeFile(path, files::exists(data) ? files::readFile(data) : std::string(), 0600);
    }
  }
}

}  // namespace

PowerCut::PowerCut(std::string root) : root_(std::move(root)) {}

std::vector<std::string> PowerCut::env() const {
  return {std::string("LD_PRELOAD=") + VORDA_POWERCUT_SHIM, "VORDA_POWERCUT_ROOT=" + root_,
          "VORDA_POWERCUT_NOTES=" + notes_.path()};
}

// Returns false, creating nothing, when a folder on the path has no kept name.
bool PowerCut::rebuild(const std::string& rel, const std::string& to) const {
  std::string inode = files::readFile(notes_.path() + "/root");
  // Down the path, one kept name at a time.
  std::istringstream parts(rel);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part.empty()) continue;
    bool found = false;
    for (const Name& n : namesOf(notes_.path(), inode))
      if (n.kind == 'd' && n.name == part) {
        inode = n.inode;
        found = true;
      }
    if (!found) return false;
  }
  rebuildDir(notes_.path(), inode, to);
  return true;
}

}  // namespace vorda::proc
