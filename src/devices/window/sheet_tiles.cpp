#include "devices/window/sheet_tiles.h"

#include <algorithm>
#include <cmath>


namespace mirudan::platform {

SheetTiles::SheetTiles(SheetLevels& levels, std::size_t budgetBytes) : levels_(levels), budget_(budgetBytes) {}

int SheetTiles::levelFor(double scale) const {
  int level = 0;
  // Level k has 2^-k pixels per scan pixel: the one nearest the screen's
  // (within a factor of the square root of two), so that fine ink is
  // averaged into the screen's pixels rather than picked or dropped.
  while (level + 1 < levels_.count() && std::ldexp(1.0, level + 1) * scale <= 1.4142135623730951) ++level;
  return level;
}

const SheetTiles::Tile* SheetTiles::held(int level, std::int64_t tx, std::int64_t ty) {
  auto it = index_.find(keyOf(level, tx, ty));
  if (it == index_.end()) return nullptr;
  tiles_.splice(tiles_.begin(), tiles_, it->second);
  return &*it->second;
}

const SheetTiles::Tile* SheetTiles::load(int level, std::int64_t tx, std::int64_t ty) {
  Tile t;
  t.level = level;
  t.tx = tx;
  t.ty = ty;
  const std::int64_t x = tx * kTile, y = ty * kTile;
  t.width = static_cast<int>(std::min<std::int64_t>(kTile, levels_.levelWidth(level) - x));
  t.height = static_cast<int>(std::min<std::int64_t>(kTile, levels_.levelHeight(level) - y));
  t.grey.resize(static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height));
  levels_.read(level, {x, y, t.width, t.height}, t.grey);
  ++reads_;
  bytes_ += t.grey.size() + sizeof(Tile);
  tiles_.push_front(std::move(t));
  index_[keyOf(level, tx, ty)] = tiles_.begin();
  const Tile* front = &tiles_.front();
  trim();
  return front;
}

void SheetTiles::trim() {
  // The tile just read stays (it is at the front).
  while (bytes_ > budget_ && tiles_.size() > 1) {
    const Tile& last = tiles_.back();
    bytes_ -= last.grey.size() + sizeof(Tile);
    index_.erase(keyOf(last.level, last.tx, last.ty));
    tiles_.pop_back();
  }
}

bool SheetTiles::paint(const SheetView& view, std::uint32_t* out, int pitch, const std::uint32_t (&grey)[256],
                       std::uint32_t background, int readMs) {
  const int ww = static_cast<int>(view.windowWidth()), wh = static_cast<int>(view.windowHeight());

  const int coarsest = levels_.count() - 1;
  for (std::int64_t ty = 0; ty * kTile < levels_.levelHeight(coarsest); ++ty) {
    for (std::int64_t tx = 0; tx * kTile < levels_.levelWidth(coarsest); ++tx) {
      if (!held(coarsest, tx, ty)) load(coarsest, tx, ty);
    }
  }

  const int want = levelFor(view.scale());
  const Clock::time_point started = Clock::now();
  const Clock::duration budget = std::chrono::milliseconds(readMs);
  bool complete = true;

  // The drawable pixels on the sheet, and the scan pixel under each one's
  // centre.
  const double sw = view.sheetWidth(), sh = view.sheetHeight();
  const int x0 = std::max(0, static_cast<int>(std::ceil(view.windowX(0) - 0.5)));
  const int x1 = std::min(ww, static_cast<int>(std::ceil(view.windowX(sw) - 0.5)));
  const int y0 = std::max(0, static_cast<int>(std::ceil(view.windowY(0) - 0.5)));
  const int y1 = std::min(wh, static_cast<int>(std::ceil(view.windowY(sh) - 0.5)));
  // Around the sheet: the background (the sheet's own pixels are all
  // painted below).
  const auto fillRows = [&](int from, int to, int left, int right) {
    for (int y = from; y < to; ++y) {
      std::uint32_t* row = out + static_cast<std::ptrdiff_t>(y) * pitch;
      std::fill(row + left, row + right, background);
    }
  };
  if (x0 >= x1 || y0 >= y1) {
    fillRows(0, wh, 0, ww);
    return true;
  }
  fillRows(0, y0, 0, ww);
  fillRows(y1, wh, 0, ww);
  fillRows(y0, y1, 0, x0);
  fillRows(y0, y1, x1, ww);
  columns_.resize(static_cast<std::size_t>(ww));
  rows_.resize(static_cast<std::size_t>(wh));
  for (int x = x0; x < x1; ++x) {
    columns_[x] = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(view.scanU(x + 0.5))), 0,
                                           levels_.width() - 1);
  }
  for (int y = y0; y < y1; ++y) {
    rows_[y] = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(view.scanV(y + 0.5))), 0,
                                        levels_.height() - 1);
  }

  // The tiles of the wanted level under the view, nearest the middle first
  // so that what the eye is on sharpens first.
  const std::int64_t span = std::int64_t{kTile} << want;  // scan pixels a tile
  const std::int64_t tx0 = columns_[x0] / span, tx1 = columns_[x1 - 1] / span;
  const std::int64_t ty0 = rows_[y0] / span, ty1 = rows_[y1 - 1] / span;
  struct Place {
    std::int64_t tx, ty;
    double distance;
  };
  std::vector<Place> places;
  const double mu = view.scanU(ww / 2.0) / static_cast<double>(span), mv = view.scanV(wh / 2.0) / static_cast<double>(span);
  for (std::int64_t ty = ty0; ty <= ty1; ++ty) {
    for (std::int64_t tx = tx0; tx <= tx1; ++tx) {
      const double du = static_cast<double>(tx) + 0.5 - mu, dv = static_cast<double>(ty) + 0.5 - mv;
      places.push_back({tx, ty, du * du + dv * dv});
    }
  }
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.distance < b.distance; });

  for (const Place& p : places) {
    // The tile, or the nearest coarser one held.
    const Tile* tile = held(want, p.tx, p.ty);
    // A read is begun only when one more as long as the last one still
    // ends within the time given.
    if (!tile && readMs >= 0 && Clock::now() - started + lastRead_ <= budget) {
      const Clock::time_point t = Clock::now();
      tile = load(want, p.tx, p.ty);
      lastRead_ = Clock::now() - t;
    }
    int level = want;
    while (!tile && level < coarsest) {
      ++level;
      const int up = level - want;
      tile = held(level, p.tx >> up, p.ty >> up);
    }
    if (level != want) complete = false;
    // The drawable pixels whose scan pixel lies in this tile of the wanted
    // level.
    const std::int64_t u0 = p.tx * span, v0 = p.ty * span;
    int ax = x0;
    while (ax < x1 && columns_[ax] < u0) ++ax;
    int bx = ax;
    while (bx < x1 && columns_[bx] < u0 + span) ++bx;
    int ay = y0;
    while (ay < y1 && rows_[ay] < v0) ++ay;
    int by = ay;
    while (by < y1 && rows_[by] < v0 + span) ++by;
    if (!tile) {
      fillRows(ay, by, ax, bx);  // nothing held of it at all
      continue;
    }
    const std::int64_t ox = tile->tx * kTile, oy = tile->ty * kTile;  // the tile's origin in its level
    // The tile's column under each drawable column, once for all its rows.
    inTile_.resize(static_cast<std::size_t>(std::max(0, bx - ax)));
    for (int x = ax; x < bx; ++x) {
      inTile_[x - ax] = static_cast<int>(std::min<std::int64_t>((columns_[x] >> level) - ox, tile->width - 1));
    }
    const int* cols = inTile_.data();
    for (int y = ay; y < by; ++y) {
      const std::int64_t r = std::min<std::int64_t>((rows_[y] >> level) - oy, tile->height - 1);
      const std::uint8_t* src = tile->grey.data() + r * tile->width;
      std::uint32_t* dst = out + static_cast<std::ptrdiff_t>(y) * pitch + ax;
      const int n = bx - ax;
      for (int i = 0; i < n; ++i) dst[i] = grey[src[cols[i]]];
    }
  }
  return complete;
}

}  // namespace mirudan::platform
