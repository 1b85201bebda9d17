// Takes apart the DXF and coordinate text files that a run left behind:
// header, whole entity records, trailer; anything else is reported as a
// problem (half a record, bytes after the trailer, a line without its end).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirudan::testsupport {

struct DxfParts {
  bool empty = false;    // no bytes at all (the header never got out)
  std::string header;    // the 274 header lines, when all of them are there
  std::vector<std::string> records;  // each whole LINE or POINT record, bytes as written
  bool trailer = false;  // ends with " 0 ", "ENDSEC", " 0 ", "EOF"
  std::string problem;   // empty when the file holds whole parts only
};

// A DXF file: an empty file, or the header followed by whole LINE (16 lines)
// and POINT (10 lines) records and, at most once and last, the trailer.
DxfParts checkDxf(std::string_view bytes);

struct TextParts {
  std::vector<std::string> records;  // each two-line record, bytes as written
  std::string problem;
};

// A coordinate text file: records of two CR LF lines, nothing else.
TextParts checkText(std::string_view bytes);

// The points of each LINE record, in order: X1, Y1, X2, Y2 (the values after
// group codes 10, 20, 11, 21), as numbers.
std::vector<std::vector<double>> linePoints(const DxfParts& dxf);

// True when `part` is `whole` or its beginning.
bool isPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole);

}  // namespace mirudan::testsupport
