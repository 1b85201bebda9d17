// Takes record lines apart, byte by byte, in chunks of any size: a record
// split across reads and many records in one read give the same records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "digitizer/digitizer_record.h"

namespace mirudan::digitizer {

class RecordParser {
 public:
  // A tag or a field longer than this many bytes is cut there: the parser
  // never holds more than one record's worth of bytes.
  static constexpr std::size_t kFieldLimit = 255;

  // Consumes bytes from `bytes` until a record is complete or the bytes run
  // out. Returns how many bytes were consumed; `complete` tells whether
  // `record` now holds a finished record. Bytes not consumed belong to the
  // next call.
  std::size_t feed(std::string_view bytes, DigitizerRecord& record, bool& complete);

 private:
  // Parser state: see record_parser.cpp.
  int state_ = 0;
  int field_ = 0;
  std::string text_;
  std::string tag_;
  float values_[3] = {0, 0, 0};
  bool skipLf_ = false;
};

}  // namespace mirudan::digitizer
