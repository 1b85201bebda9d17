// Mending a drawing that a power cut or a killed program left without its
// end: the DXF file cut back to its last whole LINE or POINT record and
// given its trailer, the coordinate text file cut back to its last whole
// record, and the two files of one drawing brought into step (both ending
// at the last element both hold). Only files of this station are mended;
// anything else is refused and left as it is. The files are read as a
// stream: however large they are, only a few lines are held at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "entity_counts.h"
#include "platform/system/whole_files.h"

namespace mirudan::output {

// What a file holds and what mending it takes.
struct MendPlan {
  bool refused = false;
  std::string reason;        // why it is refused
  bool whole = false;        // nothing to mend: it ends as a finished file does
  std::uint64_t keep = 0;    // bytes kept from the start of the file
  std::uint64_t cut = 0;     // bytes cut behind them
  bool addTrailer = false;   // the DXF trailer follows what is kept
  EntityCounts entities;     // LINE and POINT records kept (DXF)
  std::uint64_t records = 0; // records kept (coordinate text)
  std::uint64_t outOfStep = 0;  // whole records cut because the other file does not hold them
};

// A DXF file of this station: the header as the station writes it (the two
// $EXTMAX values may be any numbers), then whole LINE and POINT records,
// then the trailer. Whatever follows the last whole record when the trailer
// is not there (half a record, half a trailer, bytes the file system left)
// is cut, and the trailer is added.
MendPlan planDxfMend(platform::ByteSource& dxf);

// A coordinate text file of this station: lines of two numbers, two lines a
// record. Every line must be such a line, and a line without its end the
// beginning of one; the half record at the end (a line without its end, or
// the first line of a record alone) is cut.
MendPlan planTextMend(platform::ByteSource& text);

// The two files of one drawing. Each is planned as above, and then both are
// cut back to the last element both hold: every LINE or POINT record that
// has a coordinate record (a chain's segment, a point, a curve's segment)
// must meet it, in the same order, in the text file; the records the text
// file never holds (a chain's closing LINE, the POINTs that mark a curve)
// follow the element they belong to. Records beyond the last element both
// hold are cut from the longer file. Files that hold different elements
// before that are refused.
struct PairPlan {
  MendPlan dxf, text;
};
PairPlan planPairMend(platform::ByteSource& dxf, platform::ByteSource& text);

struct MendOutcome {
  int status = 0;      // 0 mended or whole, 1 refused or failed
  std::string report;  // lines for standard output (mended or whole)
  std::string message; // lines for standard error (refused or failed)
};

// `mirudan --mend FILE...`: one FILE.DXF or FILE.TXT by its extension
// (either case), both files of a drawing, or the drawing's base name (its
// .DXF file and, when there is one, its .TXT file). Each original that is
// changed is kept as FILE.BAK beside it.
MendOutcome mendFiles(const std::vector<std::string>& paths, platform::WholeFiles& files);

}  // namespace mirudan::output
