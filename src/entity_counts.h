// The LINE and POINT records of a drawing, counted together: what the DXF
// file holds, what one element wrote, what a cut took away, what the status
// line shows.
#pragma once

#include <cstdint>

namespace mirudan {

struct EntityCounts {
  std::uint64_t lines = 0;
  std::uint64_t points = 0;

  std::uint64_t total() const { return lines + points; }
  bool operator==(const EntityCounts&) const = default;
  EntityCounts& operator+=(const EntityCounts& more) {
    lines += more.lines;
    points += more.points;
    return *this;
  }
  // The records of `earlier` taken away; `earlier` holds no more of either.
  friend EntityCounts operator-(EntityCounts later, const EntityCounts& earlier) {
    later.lines -= earlier.lines;
    later.points -= earlier.points;
    return later;
  }
};

}  // namespace mirudan
