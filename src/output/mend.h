// Mending a drawing that a power cut or a killed program left without its
// end: the DXF file cut back to its last whole LINE or POINT record and
// given its trailer, the coordinate text file cut back to its last whole
// record. Only files of this station are mended; anything else is refused
// and left as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
};

// A DXF file of this station: the header as the station writes it (the two
// $EXTMAX values may be any numbers), then whole LINE and POINT records,
// then the trailer. Whatever follows the last whole record when the trailer
// is not there (half a record, half a trailer, bytes the file system left)
// is cut, and the trailer is added.
MendPlan planDxfMend(std::string_view bytes);

// A coordinate text file of this station: lines of two numbers, two lines a
// record. Every complete line must be such a line; the half record at the
// end (a line without its end, or the first line of a record alone) is cut.
MendPlan planTextMend(std::string_view bytes);

struct MendOutcome {
  int status = 0;      // 0 mended or whole, 1 refused or failed
  std::string report;  // one line for standard output (mended or whole)
  std::string message; // lines for standard error (refused or failed)
};

// `mirudan --mend FILE`: FILE.DXF or FILE.TXT by its extension (either
// case); the original is kept as FILE.BAK beside it.
MendOutcome mendFile(const std::string& path, platform::WholeFiles& files);

}  // namespace mirudan::output
