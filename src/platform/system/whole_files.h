// Files read as a stream and rewritten whole, for mending a drawing after
// the fact. However large a file is, it is never held in memory at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mirudan::platform {

// A file's bytes from its beginning, a piece at a time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `most` bytes into `into`; 0 at the end of the file. Throws
  // PlatformFailure.
  virtual std::size_t read(char* into, std::size_t most) = 0;
};

class WholeFiles {
 public:
  virtual ~WholeFiles() = default;
  // A regular file (path in UTF-8) for reading. A FIFO, a device or a
  // directory is refused at once, never waited on. Throws PlatformFailure.
  virtual std::unique_ptr<ByteSource> open(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  // The file a symbolic link leads to (through every link on the way), or
  // the path itself when it is no link. Throws PlatformFailure when the
  // link leads nowhere.
  virtual std::string linkTarget(const std::string& path) = 0;
  // Replaces the file with its first `keep` bytes followed by `add` (same
  // owner and mode), keeping the original as `backup`, which must not exist
  // yet: the new contents are copied and flushed beside it first, so that
  // the file is at every moment either the original or the new one. Throws
  // PlatformFailure.
  virtual void rewrite(const std::string& path, std::uint64_t keep, std::string_view add,
                       const std::string& backup) = 0;
};

std::unique_ptr<WholeFiles> makePosixWholeFiles();

}  // namespace mirudan::platform
