// The coordinate text file: two lines per element, each an X and a Y number.
#pragma once

#include <cstdint>

#include "platform/system/files.h"

namespace mirudan::output {

class CoordinateTextWriter {
 public:
  explicit CoordinateTextWriter(platform::OutputFile& file) : file_(file) {}

  // Appends the record (X1 Y1, X2 Y2) with one write.
  void record(float x1, float y1, float x2, float y2);

  std::uint64_t committed() const { return committed_; }
  // Records written whole so far.
  std::uint64_t records() const { return records_; }
  platform::OutputFile& file() { return file_; }

 private:
  platform::OutputFile& file_;
  std::uint64_t committed_ = 0;
  std::uint64_t records_ = 0;
};

}  // namespace mirudan::output
