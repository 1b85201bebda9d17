// One output file as the writers see it: whole records gathered in a buffer
// and handed to the file with one write, before every read of the tablet and
// every wait for a key (run control asks for it), and whenever the buffer
// fills. The buffered records are also the file's pending bytes, so the
// abrupt end of the program writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/system/files.h"
#include "platform/system/whole_files.h"

namespace mirudan::output {

class BufferedFile {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;

  explicit BufferedFile(platform::OutputFile& file);

  // Appends whole records. When they do not fit behind what is buffered,
  // the buffer goes to the file first. Throws PlatformFailure.
  void append(std::string_view records);
  // The buffered records to the file with one write (nothing when none are
  // buffered). Throws PlatformFailure; the file may then hold part of them.
  void flush();

  // Bytes of whole records: written and buffered.
  std::uint64_t length() const { return written_ + size_; }
  std::size_t buffered() const { return size_; }

  // Makes the file end at `length`, a record end at most length(): buffered
  // bytes past it are dropped, written ones cut off the file. Throws
  // PlatformFailure.
  void cutBack(std::uint64_t length);

  // After a failure: makes the file hold exactly the first `length` bytes
  // (at most length()), writing what of them is still buffered or cutting
  // back what is past them. Returns the bytes the file holds afterwards,
  // which differ from `length` only when that could not be done. Never
  // throws.
  std::uint64_t settle(std::uint64_t length);

  platform::OutputFile& file() { return file_; }

  // Called before every write of buffered records to the file (a flush, a
  // buffer that fills): another file that must reach the disk first.
  void beforeWrite(std::function<void()> hook) { beforeWrite_ = std::move(hook); }

 private:
  void pending() { file_.setPending({buf_.get(), size_}); }

  platform::OutputFile& file_;
  std::function<void()> beforeWrite_;
  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;        // bytes buffered
  std::uint64_t written_ = 0;   // bytes of records before the buffer's first
};

// Appends the first `bytes` bytes of `from` to `to`, a buffer at a time.
// Throws PlatformFailure, also when `from` ends before them.
void copyInto(BufferedFile& to, platform::ByteSource& from, std::uint64_t bytes);

}  // namespace mirudan::output
