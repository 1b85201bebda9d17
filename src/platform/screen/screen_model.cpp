#include "platform/screen/screen_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sjis.h"

namespace mirudan::platform {

namespace {

__extension__ typedef __int128 i128;

int index(int row, int column) { return (row - 1) * ScreenModel::kColumns + (column - 1); }

// Coordinates are held within this bound before the line is walked, so that
// every product of the clipping arithmetic below fits in 128 bits. A pixel
// 2^61 away from the screen is far beyond anything the drawing view produces.
constexpr std::int64_t kCoordinateBound = std::int64_t{1} << 61;

std::int64_t bounded(std::int64_t v) { return std::clamp(v, -kCoordinateBound, kCoordinateBound); }

// floor(n / d) and ceil(n / d) for d > 0 and any sign of n.
i128 floorDiv(i128 n, i128 d) {
  i128 q = n / d;
  if ((n % d) != 0 && n < 0) --q;
  return q;
}
i128 ceilDiv(i128 n, i128 d) {
  i128 q = n / d;
  if ((n % d) != 0 && n > 0) ++q;
  return q;
}

// The Bresenham walk along the major axis: the line from (m0, n0) with
// dm = |m1 - m0| >= dn = |n1 - n0| and m0 <= m1 has the pixels
//   (m0 + i, n0 + sn * q(i)),  q(i) = floor((2 i dn + dm) / (2 dm)),  i = 0..dm,
// which is what the stepwise walk with the error term started at dm and grown
// by 2 dn each step (a minor step whenever it reaches 2 dm) produces. The walk
// is started at the first step whose pixel lies on the screen and ended after
// the last one, both computed from this formula, so no off-screen pixel is
// ever visited. `plot(m, n)` gets on-screen major and minor coordinates.
template <typename Plot>
void walkMajor(std::int64_t m0, std::int64_t n0, std::int64_t m1, std::int64_t n1, int majorSize,
               int minorSize, Plot&& plot) {
  if (m0 > m1) {
    std::swap(m0, m1);
    std::swap(n0, n1);
  }
  const i128 dm = static_cast<i128>(m1) - m0;
  const i128 dnSigned = static_cast<i128>(n1) - n0;
  const i128 dn = dnSigned < 0 ? -dnSigned : dnSigned;
  const int sn = dnSigned < 0 ? -1 : 1;

  if (dm == 0) {  // a single pixel
    if (m0 >= 0 && m0 < majorSize && n0 >= 0 && n0 < minorSize) {
      plot(static_cast<int>(m0), static_cast<int>(n0));
    }
    return;
  }

  // Steps whose major coordinate is on the screen.
  i128 lo = std::max<i128>(0, -static_cast<i128>(m0));
  i128 hi = std::min<i128>(dm, static_cast<i128>(majorSize - 1) - m0);
  if (lo > hi) return;

  // Steps whose minor coordinate is on the screen: q(i) within [a, b].
  i128 a, b;
  if (sn > 0) {
    a = -static_cast<i128>(n0);
    b = static_cast<i128>(minorSize - 1) - n0;
  } else {
    a = static_cast<i128>(n0) - (minorSize - 1);
    b = n0;
  }
  if (b < 0) return;  // q(i) >= 0 for every step
  if (dn == 0) {
    if (a > 0) return;  // q(i) == 0 for every step
  } else {
    // q(i) >= a  <=>  2 i dn + dm >= 2 a dm  <=>  i >= ceil((2a - 1) dm / (2 dn))
    if (a > 0) lo = std::max(lo, ceilDiv((2 * a - 1) * dm, 2 * dn));
    // q(i) <= b  <=>  2 i dn + dm < 2 (b + 1) dm  <=>  i <= floor(((2b + 1) dm - 1) / (2 dn))
    hi = std::min(hi, floorDiv((2 * b + 1) * dm - 1, 2 * dn));
  }
  if (lo > hi) return;

  const i128 twoDm = 2 * dm;
  const i128 twoDn = 2 * dn;
  const i128 r = 2 * lo * dn + dm;
  i128 q = r / twoDm;
  i128 err = r % twoDm;
  int m = static_cast<int>(m0 + lo);
  int n = static_cast<int>(n0 + sn * q);
  for (i128 i = lo; i <= hi; ++i) {
    plot(m, n);
    ++m;
    err += twoDn;
    if (err >= twoDm) {
      err -= twoDm;
      n += sn;
    }
  }
}

}  // namespace

ScreenModel::ScreenModel() { clearText(); }

void ScreenModel::clearText() {
  cells_.fill(Cell{});
  row_ = 1;
  column_ = 1;
  changedRows_ = (std::uint32_t{1} << kRows) - 1;
  for (auto& stamp : rowStamps_) ++stamp;
  ++version_;
}

void ScreenModel::locate(int row, int column) {
  row_ = std::clamp(row, 1, kRows);
  column_ = std::clamp(column, 1, kColumns);
  ++version_;
}

// Blanks whatever character covers the cell at `column` of the cursor row, so
// that no half of a full-width character is left behind when it is overwritten.
static void unsplit(std::array<ScreenModel::Cell, ScreenModel::kRows * ScreenModel::kColumns>& cells,
                    int row, int column) {
  ScreenModel::Cell& c = cells[index(row, column)];
  if (c.continuation && column > 1) {
    cells[index(row, column - 1)] = ScreenModel::Cell{};
  } else if (c.length == 2 && column < ScreenModel::kColumns) {
    cells[index(row, column + 1)] = ScreenModel::Cell{};
  }
  c = ScreenModel::Cell{};
}

void ScreenModel::putCell(const Cell& c) {
  const int width = c.length == 2 ? 2 : 1;
  // The cursor stands past column 80 after the last column was written; the
  // next character wraps to the next row. A full-width character that does
  // not fit in the last column also goes to the next row, and the column it
  // leaves is blanked.
  if (column_ + width - 1 > kColumns) {
    if (column_ <= kColumns) {
      unsplit(cells_, row_, column_);
      markRow(row_);
    }
    column_ = 1;
    if (row_ == kRows) {
      scroll();
    } else {
      ++row_;
    }
  }
  for (int k = 0; k < width; ++k) unsplit(cells_, row_, column_ + k);
  cells_[index(row_, column_)] = c;
  if (width == 2) {
    Cell right;
    right.bytes[0] = ' ';
    right.length = 1;
    right.continuation = true;
    cells_[index(row_, column_ + 1)] = right;
  }
  markRow(row_);
  column_ += width;
}

void ScreenModel::print(std::string_view sjis) {
  // Fast path: single-byte characters that fit in the row (the read-out,
  // the status words' digits) are written straight into their cells. Only
  // the cells at the two ends can be halves of a full-width character
  // reaching outside. Guarded by ScreenModelText.SingleByteRunsOverFullWidthCharacters
  // and ScreenModelText.PrintWrapsPastColumn80AndNewLineEndsTheRow.
  const int n = static_cast<int>(sjis.size());
  if (n > 0 && column_ + n - 1 <= kColumns) {
    bool single = true;
    for (char ch : sjis) {
      const auto b = static_cast<std::uint8_t>(ch);
      if (sjis::isLead(b)) {
        single = false;
        break;
      }
    }
    if (single) {
      unsplit(cells_, row_, column_);
      unsplit(cells_, row_, column_ + n - 1);
      Cell* cell = &cells_[index(row_, column_)];
      for (int k = 0; k < n; ++k) {
        cell[k].bytes[0] = static_cast<std::uint8_t>(sjis[static_cast<std::size_t>(k)]);
        cell[k].bytes[1] = 0;
        cell[k].length = 1;
        cell[k].continuation = false;
      }
      markRow(row_);
      column_ += n;
      ++version_;
      return;
    }
  }
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    Cell c;
    const auto b = static_cast<std::uint8_t>(sjis[i]);
    c.bytes[0] = b;
    if (sjis::isLead(b) && i + 1 < sjis.size() && sjis::isTrail(static_cast<std::uint8_t>(sjis[i + 1]))) {
      c.bytes[1] = static_cast<std::uint8_t>(sjis[++i]);
      c.length = 2;
    }
    putCell(c);
  }
  ++version_;
}

bool ScreenModel::shows(int row, int column, std::string_view sjis) const {
  if (row < 1 || row > kRows || column < 1) return false;
  int at = column;
  const Cell* cells = &cells_[index(row, 1)] - 1;  // cells[c]: column c
  const std::size_t n = sjis.size();
  if (n <= 32 && column + static_cast<int>(n) - 1 <= kColumns) {
    // Fast path: single-byte characters (the read-out), their cells compared
    // at once. Guarded by ScreenModelText.ShowsTellsWhetherPrintingWouldChangeNothing.
    static_assert(sizeof(Cell) == 4);
    std::uint8_t want[32 * sizeof(Cell)];
    bool single = true;
    for (std::size_t k = 0; k < n; ++k) {
      const auto b = static_cast<std::uint8_t>(sjis[k]);
      single = single && !sjis::isLead(b);
      want[4 * k] = b;
      want[4 * k + 1] = 0;
      want[4 * k + 2] = 1;
      want[4 * k + 3] = 0;
    }
    if (single) return std::memcmp(cells + at, want, n * sizeof(Cell)) == 0;
  }
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(sjis[i]);
    if (at > kColumns) return false;
    const Cell& have = cells[at];
    if (have.bytes[0] != b || have.continuation) return false;
    if (sjis::isLead(b) && i + 1 < sjis.size() && sjis::isTrail(static_cast<std::uint8_t>(sjis[i + 1]))) {
      if (at + 1 > kColumns || have.length != 2 || have.bytes[1] != static_cast<std::uint8_t>(sjis[i + 1]) ||
          !cells[at + 1].continuation) {
        return false;
      }
      ++i;
      at += 2;
    } else {
      if (have.length != 1 || have.bytes[1] != 0) return false;
      ++at;
    }
  }
  return true;
}

void ScreenModel::newLine() {
  column_ = 1;
  if (row_ == kRows) {
    scroll();
  } else {
    ++row_;
  }
  ++version_;
}

void ScreenModel::scroll() {
  std::move(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kColumns, cells_.end(), Cell{});
  changedRows_ = (std::uint32_t{1} << kRows) - 1;
  for (auto& stamp : rowStamps_) ++stamp;
  ++version_;
}

const ScreenModel::Cell& ScreenModel::cell(int row, int column) const {
  return cells_[index(std::clamp(row, 1, kRows), std::clamp(column, 1, kColumns))];
}

std::string ScreenModel::rowText(int row) const {
  std::string out;
  out.reserve(kColumns);
  for (int c = 1; c <= kColumns; ++c) {
    const Cell& cell = cells_[index(row, c)];
    if (cell.continuation) continue;
    out.append(reinterpret_cast<const char*>(cell.bytes), cell.length);
  }
  return out;
}

void ScreenModel::clearGraphics() {
  pixels_.fill(0);
  graphicsChanged_ = true;
  ++version_;
}

void ScreenModel::loadGraphics(const std::uint8_t* pixels) {
  std::copy(pixels, pixels + kWidth * kHeight, pixels_.begin());
  graphicsChanged_ = true;
  ++version_;
}

void ScreenModel::line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       std::uint8_t colour) {
  colour &= 7;
  x0 = bounded(x0);
  y0 = bounded(y0);
  x1 = bounded(x1);
  y1 = bounded(y1);
  bool changed = false;
  const i128 dx = static_cast<i128>(x1) - x0;
  const i128 dy = static_cast<i128>(y1) - y0;
  const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  if (xMajor) {
    walkMajor(x0, y0, x1, y1, kWidth, kHeight, [&](int x, int y) {
      std::uint8_t& p = pixels_[y * kWidth + x];
      changed |= p != colour;
      p = colour;
    });
  } else {
    walkMajor(y0, x0, y1, x1, kHeight, kWidth, [&](int y, int x) {
      std::uint8_t& p = pixels_[y * kWidth + x];
      changed |= p != colour;
      p = colour;
    });
  }
  if (changed) {
    graphicsChanged_ = true;
    ++version_;
  }
}

void ScreenModel::box(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                      std::uint8_t colour) {
  line(x0, y0, x1, y0, colour);
  line(x1, y0, x1, y1, colour);
  line(x1, y1, x0, y1, colour);
  line(x0, y1, x0, y0, colour);
}

std::uint32_t ScreenModel::takeChangedRows() { return std::exchange(changedRows_, 0); }

bool ScreenModel::takeGraphicsChanged() { return std::exchange(graphicsChanged_, false); }

}  // namespace mirudan::platform
