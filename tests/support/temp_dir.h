// A temporary directory for one test, removed with everything in it.
#pragma once

#include <string>

namespace mirudan::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole contents of a file ("" when it does not exist).
std::string readFile(const std::string& path);
// Writes the bytes as the whole file, replacing what was there; throws when
// the file cannot be written.
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

}  // namespace mirudan::testsupport
