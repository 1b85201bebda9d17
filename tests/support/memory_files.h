// Output files held in memory, with failures injected by number: "the N-th
// append fails with errno E, after writing K bytes of it".
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/files.h"

namespace mirudan::testsupport {

class MemoryFileSystem : public platform::FileSystem {
 public:
  struct File {
    std::string bytes;
    // What the abrupt end of the program would write behind the bytes.
    std::string pending;
    bool open = false;
    int closes = 0;
  };

  // Creates or replaces the file; names are kept in UTF-8, as on disk.
  std::unique_ptr<platform::OutputFile> create(std::string_view sjisName) override;
  // A non-empty file is moved to the name + ".BAK".
  std::string keepBackup(std::string_view sjisName) override;

  // The n-th append (counted from 1 over all files) fails with `error` after
  // writing the first `written` bytes of it. With `full`, every later append
  // fails too, writing nothing: a disk that stays full.
  void failAppend(int n, int error, std::size_t written = 0, bool full = false);
  // Creating this (UTF-8) name fails with `error`.
  void failCreate(const std::string& name, int error);
  // Every cut-back fails with `error`.
  void failTruncate(int error) { truncateError_ = error; }

  // A file that exists before the run.
  void put(const std::string& name, std::string bytes) { files_[name].bytes = std::move(bytes); }

  bool exists(const std::string& name) const { return files_.count(name) != 0; }
  // The bytes of the file ("" when it does not exist).
  std::string contents(const std::string& name) const;
  const File* file(const std::string& name) const;
  // The names in the order they were created.
  const std::vector<std::string>& created() const { return created_; }
  int appends() const { return appends_; }

 private:
  friend class MemoryFile;
  std::map<std::string, File> files_;
  std::map<std::string, int> createErrors_;
  std::vector<std::string> created_;
  int appends_ = 0;
  int failAt_ = 0;
  int failError_ = 0;
  std::size_t failWritten_ = 0;
  bool failFull_ = false;
  int truncateError_ = 0;
};

}  // namespace mirudan::testsupport
