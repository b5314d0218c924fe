#pragma once
// Reading and writing whole files and throwaway folders, for every test
// program.
#include <sys/types.h>

#include <string>

namespace vorda::files {

// The whole file; throws when it cannot be opened.
std::string readFile(const std::string& path);
// Creates or replaces the file with exactly bytes and mode; throws on failure.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
// Whether anything (even a dangling link) is at path.
bool exists(const std::string& path);

// Makes a fresh folder under the temporary folder.
std::string makeTempDir();
// Removes dir with everything in it; errors are ignored.
void removeTree(const std::string& dir);

// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() : path_(makeTempDir()) {}
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vorda::files
