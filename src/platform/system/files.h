// Output files: create or replace, append whole records, cut back, close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mirudan::platform {

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Appends the bytes with one write to the operating system. The pending
  // bytes (below) are taken to be these and are given up in the same step,
  // so that the program's abrupt end never writes them twice. Throws
  // PlatformFailure; the file may then hold part of the bytes (size() says
  // how many).
  virtual void append(std::string_view bytes) = 0;
  // Bytes the file holds: what has reached the operating system.
  virtual std::uint64_t size() const = 0;
  // Whole records that are to follow the end of the file but are still held
  // by the program: the abrupt end of the program (a second stop signal, a
  // crash) writes them before it exits. The bytes must stay in place until
  // the next call or append. An empty view clears them.
  virtual void setPending(std::string_view wholeRecords) { (void)wholeRecords; }
  // Keeps room on the disk for `bytes` more bytes behind the end of the
  // file, so that they can still be written when the disk fills up: an
  // append that would eat into that room fails as a full disk does, before
  // any of it is written. 0 gives the room up. Where the file system cannot
  // set room aside, nothing is kept.
  virtual void keepInReserve(std::uint64_t bytes) { (void)bytes; }
  // The unit in which the file system gives a file room on the disk (its
  // block), or 0 when it is not known.
  virtual std::uint64_t blockSize() const { return 0; }
  // Cuts the file back to `size` bytes. Throws PlatformFailure.
  virtual void truncate(std::uint64_t size) = 0;
  // Flushes to disk and closes. Throws PlatformFailure. Closing twice is
  // harmless.
  virtual void close() = 0;
  // The name as given (UTF-8), for messages.
  virtual const std::string& name() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates or replaces the file (mode 0666 less the umask). The name is
  // Shift JIS, as typed; it is turned into UTF-8 here. Throws PlatformFailure.
  virtual std::unique_ptr<OutputFile> create(std::string_view sjisName) = 0;
  // Before a file is replaced: a non-empty regular file of this name is kept
  // as the name + ".BAK" (an older backup is replaced), so that replacing a
  // drawing never loses it at once. Returns the backup's name (UTF-8), or ""
  // when there was nothing to keep. Throws PlatformFailure.
  virtual std::string keepBackup(std::string_view sjisName) {
    (void)sjisName;
    return {};
  }
  // Throws the PlatformFailure that keepBackup() of this name would throw
  // where that can be told beforehand (its backup's name is a folder's), so
  // that a run checks every backup before it moves any.
  virtual void checkBackup(std::string_view sjisName) { (void)sjisName; }
};

class KeyTrap;

// The operating system's files. A stop marked in `trap` ends a wait in
// creating a file (a FIFO without a reader).
std::unique_ptr<FileSystem> makePosixFileSystem(KeyTrap& trap);

// Writes every open file's pending whole records (text file first, in the
// order the files were created). Async-signal-safe: for the abrupt end.
void writePendingOutput();

}  // namespace mirudan::platform
