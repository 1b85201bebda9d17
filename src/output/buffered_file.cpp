#include "output/buffered_file.h"

#include <cerrno>
#include <cstring>

#include "platform/system/failure.h"

namespace mirudan::output {

BufferedFile::BufferedFile(platform::OutputFile& file) : file_(file), buf_(new char[kCapacity]) {}

void BufferedFile::append(std::string_view records) {
  if (size_ + records.size() > kCapacity) {
    flush();
    if (records.size() > kCapacity) {
      // Larger than the whole buffer (never for the records of one element):
      // straight to the file.
      if (beforeWrite_) beforeWrite_();
      file_.append(records);
      written_ += records.size();
      return;
    }
  }
  std::memcpy(buf_.get() + size_, records.data(), records.size());
  size_ += records.size();
  pending();
}

void BufferedFile::flush() {
  if (size_ == 0) return;
  if (beforeWrite_) beforeWrite_();
  file_.append({buf_.get(), size_});
  written_ += size_;
  size_ = 0;
}

void BufferedFile::cutBack(std::uint64_t length) {
  if (length >= written_) {
    size_ = static_cast<std::size_t>(length - written_);
    pending();
    return;
  }
  size_ = 0;
  pending();
  file_.truncate(length);
  written_ = length;
}

void copyInto(BufferedFile& to, platform::ByteSource& from, std::uint64_t bytes) {
  std::unique_ptr<char[]> piece(new char[BufferedFile::kCapacity]);
  while (bytes > 0) {
    const std::size_t most = bytes < BufferedFile::kCapacity ? static_cast<std::size_t>(bytes) : BufferedFile::kCapacity;
    const std::size_t got = from.read(piece.get(), most);
    if (got == 0) throw platform::fileFailure("the drawing taken up", EIO);
    to.append({piece.get(), got});
    bytes -= got;
  }
}

std::uint64_t BufferedFile::settle(std::uint64_t length) {
  // After a failed write the file may hold part of the buffer.
  std::uint64_t holds = file_.size();
  if (holds > length) {
    try {
      file_.truncate(length);
      holds = length;
    } catch (...) {
    }
  } else if (holds < length && holds >= written_) {
    const std::size_t from = static_cast<std::size_t>(holds - written_);
    try {
      file_.append({buf_.get() + from, static_cast<std::size_t>(length - holds)});
    } catch (...) {
    }
    holds = file_.size();
  }
  // From here on the file is what it holds; nothing stays buffered.
  size_ = 0;
  written_ = holds;
  file_.setPending({});
  return holds;
}

}  // namespace mirudan::output
