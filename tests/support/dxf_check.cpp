/*
 * Takes apart the bytes of DXF and text output and says where they stop being well formed. Both
 * checkers split the bytes into CR LF lines, group these into records of fixed length and describe
 * trouble in `problem` instead of throwing. The records gathered before the trouble are kept, so
 * isPrefix can compare a cut file with a whole one and linePoints can read the coordinates back.
 */
#include "support/dxf_check.h"

#include <algorithm>
#include <cstddef>

namespace mirudan::testsupport {

namespace {

constexpr std::size_t kHeaderLines = 274;

// Splits into CR LF lines, each kept with its line end; bytes after the last
// line end come back in `rest`.
std::vector<std::string_view> lines(std::string_view bytes, std::string_view& rest) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string_view::npos) break;
    out.push_back(bytes.substr(at, end + 2 - at));
    at = end + 2;
  }
  // After a final CR LF `at` equals the size, which substr allows and answers with an empty view.
  rest = bytes.substr(at);
  return out;
}

// The line must still have its CR LF; with fewer than 2 bytes the length would wrap round.
std::string_view body(std::string_view line) { return line.substr(0, line.size() - 2); }

// The caller makes sure that from + count stays within ls. The result is a copy and does not
// depend on the checked bytes.
std::string join(const std::vector<std::string_view>& ls, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < from + count; ++i) out += ls[i];
  return out;
}

}  // namespace

// Stops at the first problem. A file that ends exactly between two records reports none, but
// `trailer` is not set, which tells it from a finished file.
DxfParts checkDxf(std::string_view bytes) {
  DxfParts parts;
  if (bytes.empty()) {
    parts.empty = true;
    return parts;
  }
  std::string_view rest;
  std::vector<std::string_view> ls = lines(bytes, rest);
  if (ls.size() < kHeaderLines) {
    parts.problem = "partial header: " + std::to_string(ls.size()) + " lines";
    return parts;
  }
  if (body(ls[0]) != "0" || body(ls[1]) != "SECTION" || body(ls[kHeaderLines - 2]) != "2" ||
      body(ls[kHeaderLines - 1]) != "ENTITIES") {
    parts.problem = "the header does not run from SECTION to ENTITIES";
    return parts;
  }
  parts.header = join(ls, 0, kHeaderLines);
  std::size_t i = kHeaderLines;
  while (i < ls.size()) {
    const std::size_t left = ls.size() - i;
    if (body(ls[i]) != " 0 ") {
      parts.problem = "line " + std::to_string(i + 1) + " does not start a record: '" +
                      std::string(body(ls[i])) + "'";
      return parts;
    }
    if (left < 2) {
      parts.problem = "a record cut after its first line at line " + std::to_string(i + 1);
      return parts;
    }
    std::string_view kind = body(ls[i + 1]);
    // Sizes count lines, two to a group: LINE has 8 groups, POINT 5, and ENDSEC is taken together
    // with the EOF group behind it. 0 marks an unknown kind.
    std::size_t size = kind == "LINE" ? 16 : kind == "POINT" ? 10 : kind == "ENDSEC" ? 4 : 0;
    if (size == 0) {
      parts.problem = "unknown entity '" + std::string(kind) + "' at line " + std::to_string(i + 2);
      return parts;
    }
    if (left < size) {
      parts.problem = std::string(kind) + " record cut after " + std::to_string(left) + " of " +
                      std::to_string(size) + " lines at line " + std::to_string(i + 1);
      return parts;
    }
    if (kind == "ENDSEC") {
      if (body(ls[i + 2]) != " 0 " || body(ls[i + 3]) != "EOF") {
        parts.problem = "a damaged trailer at line " + std::to_string(i + 1);
        return parts;
      }
      if (left > size || !rest.empty()) {
        parts.problem = "bytes after the trailer";
        return parts;
      }
      parts.trailer = true;
      return parts;
    }
    // The group-code lines of the record, so that a record cut short and
    // followed by something else is not taken for a whole one.
    static const char* const kLine[] = {" 0 ", " 8 ", " 6 ", " 62 ", " 10 ", " 20 ", " 11 ", " 21 "};
    static const char* const kPoint[] = {" 0 ", " 8 ", " 62 ", " 10 ", " 20 "};
    const char* const* codes = kind == "LINE" ? kLine : kPoint;
    // Only the code lines are compared, not the values between them. size / 2 must equal the
    // length of the table chosen above, 8 or 5.
    for (std::size_t k = 0; k < size / 2; ++k) {
      if (body(ls[i + 2 * k]) != codes[k]) {
        parts.problem = std::string(kind) + " record broken at line " + std::to_string(i + 2 * k + 1) +
                        ": '" + std::string(body(ls[i + 2 * k])) + "'";
        return parts;
      }
    }
    parts.records.push_back(join(ls, i, size));
    i += size;
  }
  // Reached when whole records run out without a trailer; they stay in `records`.
  if (!rest.empty()) parts.problem = "a line without its end: '" + std::string(rest) + "'";
  return parts;
}

TextParts checkText(std::string_view bytes) {
  TextParts parts;
  std::string_view rest;
  std::vector<std::string_view> ls = lines(bytes, rest);
  // Writing the bound as i + 1 keeps an empty file from wrapping below zero and leaves an odd last
  // line out.
  for (std::size_t i = 0; i + 1 < ls.size(); i += 2) parts.records.push_back(join(ls, i, 2));
  if (ls.size() % 2 != 0) {
    parts.problem = "a record cut after its first line";
  } else if (!rest.empty()) {
    parts.problem = "a line without its end: '" + std::string(rest) + "'";
  }
  return parts;
}

// An empty list is a prefix of any list, and a list is a prefix of itself. The size test keeps
// whole[i] in range.
bool isPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  if (part.size() > whole.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != whole[i]) return false;
  }
  return true;
}

// Gives one entry per LINE record, in file order: start x, start y, end x, end y. POINT records
// are skipped.
std::vector<std::vector<double>> linePoints(const DxfParts& dxf) {
  std::vector<std::vector<double>> out;
  for (const std::string& r : dxf.records) {
    std::vector<std::string> l;
    for (std::size_t at = 0, end; (end = r.find("\r\n", at)) != std::string::npos; at = end + 2)
      l.push_back(r.substr(at, end - at));
    if (l.size() < 2 || l[1] != "LINE") continue;
    std::vector<double> v;
    for (const char* code : {" 10 ", " 20 ", " 11 ", " 21 "}) {
      auto it = std::find(l.begin(), l.end(), code);
      // A missing code gives 0.0, so the entry keeps its four numbers; a value that is not a
      // number makes stod throw.
      v.push_back(it != l.end() && it + 1 != l.end() ? std::stod(*(it + 1)) : 0.0);
    }
    out.push_back(v);
  }
  return out;
}

}  // namespace mirudan::testsupport
