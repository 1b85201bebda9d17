// The sheet window's picture of the scan: tiles of the sheet's levels read
// as the view needs them and kept within a bound, painted through the view.
// No SDL: it paints 32-bit pixels through a table of the 256 grey levels.
//
// The view draws from the level whose resolution is nearest the screen's. A tile not read yet is painted from a coarser level that
// is, so a pan or a zoom shows at once and sharpens as the reads catch up:
// paint() reads for at most the time it is given and says whether more is
// to come. The coarsest level is read whole first.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "devices/window/sheet_view.h"
#include "platform/sheet/sheet_levels.h"

namespace mirudan::platform {

class SheetTiles {
 public:
  static constexpr int kTile = 256;
  static constexpr std::size_t kDefaultBudget = 128u * 1024 * 1024;

  explicit SheetTiles(SheetLevels& levels, std::size_t budgetBytes = kDefaultBudget);

  // The level drawn at `scale` drawable pixels per scan pixel.
  int levelFor(double scale) const;

  // Paints the view into `out` (`pitch` pixels a row, the view's window
  // size), the sheet's grey levels through `grey`, outside the sheet
  // `background`. Reads tiles for at most `readMs` milliseconds (the
  // coarsest level is read whole in any case). True when everything shown
  // came from the level the view wants; false when tiles are still to be
  // read (paint again soon).
  bool paint(const SheetView& view, std::uint32_t* out, int pitch, const std::uint32_t (&grey)[256],
             std::uint32_t background, int readMs);

  std::size_t tilesHeld() const { return tiles_.size(); }
  std::size_t bytesHeld() const { return bytes_; }
  std::uint64_t reads() const { return reads_; }

 private:
  struct Tile {
    int level;
    std::int64_t tx, ty;
    int width, height;
    std::vector<std::uint8_t> grey;
  };
  using Key = std::uint64_t;
  static Key keyOf(int level, std::int64_t tx, std::int64_t ty) {
    return (static_cast<Key>(level) << 56) | (static_cast<Key>(ty) << 28) | static_cast<Key>(tx);
  }
  // The tile if held (and marks it used).
  const Tile* held(int level, std::int64_t tx, std::int64_t ty);
  const Tile* load(int level, std::int64_t tx, std::int64_t ty);
  void trim();

  SheetLevels& levels_;
  std::size_t budget_;
  std::list<Tile> tiles_;  // most recently used first
  std::unordered_map<Key, std::list<Tile>::iterator> index_;
  std::size_t bytes_ = 0;
  std::uint64_t reads_ = 0;
  std::vector<std::int64_t> columns_, rows_;
  std::vector<int> inTile_;
  using Clock = std::chrono::steady_clock;
  Clock::duration lastRead_{};  // how long the last tile read took
};

}  // namespace mirudan::platform
