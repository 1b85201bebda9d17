// The coordinate text file: two lines per element, each an X and a Y number.
#pragma once

#include <cstdint>

#include "output/buffered_file.h"
#include "platform/system/files.h"

namespace mirudan::output {

class CoordinateTextWriter {
 public:
  explicit CoordinateTextWriter(platform::OutputFile& file) : out_(file) {}

  // Appends the record (X1 Y1, X2 Y2) to the file's buffer.
  void record(float x1, float y1, float x2, float y2);

  // Bytes of whole records, written or buffered.
  std::uint64_t committed() const { return out_.length(); }
  // The buffered records to the file. Throws PlatformFailure.
  void flush() { out_.flush(); }
  BufferedFile& out() { return out_; }
  // Records written whole so far (written or buffered).
  std::uint64_t records() const { return records_; }
  // After a cut back: the records the file then holds.
  void setRecords(std::uint64_t n) { records_ = n; }

 private:
  BufferedFile out_;
  std::uint64_t records_ = 0;
};

}  // namespace mirudan::output
