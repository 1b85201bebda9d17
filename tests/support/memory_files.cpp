/*
 * Keeps each file as an entry in a map under its UTF-8 name. A MemoryFile holds only that name and
 * a reference to the file system, and looks the entry up at each call, so the file system must
 * outlive its handles while the bytes stay readable after a handle is gone. Appends through any
 * handle share one counter, which decides where an injected failure strikes.
 */
#include "support/memory_files.h"

#include <algorithm>
#include <cerrno>

#include "platform/system/failure.h"
#include "sjis.h"

namespace mirudan::testsupport {

class MemoryFile : public platform::OutputFile {
 public:
  MemoryFile(MemoryFileSystem& fs, std::string name) : fs_(fs), name_(std::move(name)) {}

  void append(std::string_view bytes) override {
    MemoryFileSystem::File& f = fs_.files_[name_];
    if (!f.open) throw platform::fileFailure(name_, EBADF);
    // Counted before the check, so failed appends take a number too; appends to a closed file do
    // not. After failAppend(3, ENOSPC, 4, true) the third append keeps 4 bytes and throws, and
    // later ones keep none and throw; without `full` the fourth succeeds.
    int n = ++fs_.appends_;
    if (fs_.failAt_ != 0 && (n == fs_.failAt_ || (fs_.failFull_ && n > fs_.failAt_))) {
      std::size_t part = n == fs_.failAt_ ? std::min(fs_.failWritten_, bytes.size()) : 0;
      f.bytes.append(bytes.substr(0, part));
      f.pending.clear();
      throw platform::fileFailure(name_, fs_.failError_);
    }
    f.bytes.append(bytes);
    f.pending.clear();
  }

  std::uint64_t size() const override { return fs_.files_[name_].bytes.size(); }

  // Replaces the earlier pending bytes; they count neither in size() nor in contents().
  void setPending(std::string_view bytes) override { fs_.files_[name_].pending.assign(bytes); }

  void truncate(std::uint64_t size) override {
    MemoryFileSystem::File& f = fs_.files_[name_];
    if (!f.open) throw platform::fileFailure(name_, EBADF);
    if (fs_.truncateError_ != 0) throw platform::fileFailure(name_, fs_.truncateError_);
    f.bytes.resize(size);
  }

  void close() override {
    MemoryFileSystem::File& f = fs_.files_[name_];
    // Only the closing of an open file counts; a repeated close changes nothing.
    if (f.open) ++f.closes;
    f.open = false;
  }

  const std::string& name() const override { return name_; }

 private:
  MemoryFileSystem& fs_;
  std::string name_;
};

std::unique_ptr<platform::OutputFile> MemoryFileSystem::create(std::string_view sjisName) {
  std::string name;
  // Both failures come before the entry is touched, so an existing file keeps its bytes.
  if (!sjis::toUtf8(sjisName, name)) throw platform::fileFailure(std::string(sjisName), EILSEQ);
  auto error = createErrors_.find(name);
  if (error != createErrors_.end()) throw platform::fileFailure(name, error->second);
  File& f = files_[name];
  f.bytes.clear();
  f.open = true;
  created_.push_back(name);
  return std::make_unique<MemoryFile>(*this, name);
}

std::string MemoryFileSystem::keepBackup(std::string_view sjisName) {
  std::string name;
  if (!sjis::toUtf8(sjisName, name)) return {};
  auto it = files_.find(name);
  // An empty result means nothing was moved: the name has no UTF-8 form, or the file is missing or
  // empty.
  if (it == files_.end() || it->second.bytes.empty()) return {};
  const std::string backup = name + ".BAK";
  // Overwrites the bytes of an older backup.
  files_[backup].bytes = it->second.bytes;
  files_.erase(name);
  return backup;
}

// The counter is not reset here, so `n` includes the appends already made; 0 turns the failure
// off.
void MemoryFileSystem::failAppend(int n, int error, std::size_t written, bool full) {
  failAt_ = n;
  failError_ = error;
  failWritten_ = written;
  failFull_ = full;
}

void MemoryFileSystem::failCreate(const std::string& name, int error) {
  createErrors_[name] = error;
}

std::string MemoryFileSystem::contents(const std::string& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? std::string() : it->second.bytes;
}

const MemoryFileSystem::File* MemoryFileSystem::file(const std::string& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace mirudan::testsupport
