#include "modes/drawing_view.h"

#include <cmath>
#include <cstring>
#include <cstdio>

#include "texts.h"

namespace mirudan::modes {

namespace {

// Pixel coordinates are clamped to this magnitude before they become whole
// numbers, so that a point far off the screen never overflows a conversion
// or the line arithmetic. The screen is 640 x 400, so nothing visible moves.
constexpr double kPixelLimit = 1073741824.0;  // 2^30

// The coordinate along the other axis where the line through a and b meets
// the axis value e, interpolated from the end nearer to e so that a far end
// does not swamp the near one.
double meet(double a, double av, double b, double bv, double e) {
  if (std::fabs(e - a) <= std::fabs(e - b)) return av + (e - a) / (b - a) * (bv - av);
  return bv + (e - b) / (a - b) * (av - bv);
}

int outcode(double x, double y) {
  int c = 0;
  if (x < -kPixelLimit) c |= 1;
  if (x > kPixelLimit) c |= 2;
  if (y < -kPixelLimit) c |= 4;
  if (y > kPixelLimit) c |= 8;
  return c;
}

// Cuts the finite segment (x0, y0)-(x1, y1) to the square of side
// 2 kPixelLimit, keeping its direction. Returns false when nothing is left.
bool clipToLimit(double& x0, double& y0, double& x1, double& y1) {
  for (int pass = 0; pass < 4; ++pass) {
    const int c0 = outcode(x0, y0);
    const int c1 = outcode(x1, y1);
    if ((c0 | c1) == 0) return true;
    if ((c0 & c1) != 0) return false;
    const bool first = c0 != 0;
    double& ax = first ? x0 : x1;
    double& ay = first ? y0 : y1;
    const double bx = first ? x1 : x0;
    const double by = first ? y1 : y0;
    const int c = first ? c0 : c1;
    if ((c & 3) != 0) {
      const double e = (c & 1) != 0 ? -kPixelLimit : kPixelLimit;
      ay = meet(ax, ay, bx, by, e);
      ax = e;
    } else {
      const double e = (c & 4) != 0 ? -kPixelLimit : kPixelLimit;
      ax = meet(ay, ax, by, bx, e);
      ay = e;
    }
  }
  return true;  // what rounding left outside is clamped when converted
}

// Nearest whole pixel, an exact half going to the even neighbour (the
// default rounding mode), within the clamp.
std::int64_t toPixel(double v) {
  if (v > kPixelLimit) v = kPixelLimit;
  if (v < -kPixelLimit) v = -kPixelLimit;
  return static_cast<std::int64_t>(std::nearbyint(v));
}

// The value as 16 significant decimal digits and the power of ten of the
// first one: v = 0.d1d2...d16 x 10^point.
struct Decimal {
  char digits[17];
  int point;
};

Decimal expand(float v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15e", std::fabs(static_cast<double>(v)));
  Decimal d{};
  int k = 0;
  const char* s = buf;
  for (; *s && *s != 'e'; ++s) {
    if (*s >= '0' && *s <= '9') d.digits[k++] = *s;
  }
  d.digits[k] = '\0';
  int exponent = 0;
  if (*s == 'e') std::sscanf(s + 1, "%d", &exponent);
  d.point = exponent + 1;
  return d;
}

// The whole number nearest to |v|, an exact half going away from zero, as
// decimal digits without leading zeros ("0" for magnitudes below one half).
std::string roundedMagnitude(float v) {
  // Below 10^15 the 16-digit expansion decides exactly as the exact value
  // does: a single of 2^24 or more is a whole number of at most 15 digits,
  // and a smaller one has at least 8 digits behind the point while its
  // fraction, unless exactly one half, stays 2^-23 or more away from one
  // half. So the whole number nearest to the single, halves away from zero,
  // is the answer, without going through a decimal expansion (every accepted
  // point shows a read-out, so this is on the path of every curve vertex).
  // Guarded by DrawingViewReadout.Forms (halves, the edges of the short
  // forms, values beyond 10^15).
  const double magnitude = std::fabs(static_cast<double>(v));
  if (magnitude < 1e15) return std::to_string(static_cast<long long>(std::round(magnitude)));
  const Decimal d = expand(v);
  if (d.point < 0) {
    // Below 0.1: never reaches one half.
    return "0";
  }
  std::string whole;
  for (int i = 0; i < d.point; ++i) whole += i < 16 ? d.digits[i] : '0';
  const bool up = d.point < 16 && d.digits[d.point] >= '5';
  if (whole.empty()) return up ? "1" : "0";
  if (up) {
    int i = static_cast<int>(whole.size()) - 1;
    while (i >= 0 && whole[i] == '9') whole[i--] = '0';
    if (i < 0) {
      whole.insert(whole.begin(), '1');
    } else {
      ++whole[i];
    }
  }
  const std::size_t first = whole.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : whole.substr(first);
}

// The line in millimetres for the sheet window: the pixels taken back
// through the view mapping before they are rounded, so the sheet shows the
// points as the modes hold them (to the last bits of a single).
void toOverlay(platform::SheetOverlay& overlay, DrawingView::Pixel from, DrawingView::Pixel to, int colour,
               DrawingView::Stroke stroke) {
  const auto mm = [](DrawingView::Pixel p) {
    return platform::SheetOverlay::Point{platform::ViewMapping::millimetresX(p.x),
                                         platform::ViewMapping::millimetresY(p.y)};
  };
  platform::SheetOverlay::Line line;
  line.from = mm(from);
  line.to = mm(to);
  line.colour = colour < 0 ? platform::ScreenModel::kDefaultColour : static_cast<std::uint8_t>(colour);
  line.shape = stroke == DrawingView::Stroke::CrossArm ? platform::SheetOverlay::Shape::CrossArm
                                                       : platform::SheetOverlay::Shape::Segment;
  overlay.line(line);
}

}  // namespace

void DrawingView::drawFrame() {
  using platform::ViewMapping;
  screen_.box(ViewMapping::kFrameLeft, ViewMapping::kFrameTop, ViewMapping::kFrameRight, ViewMapping::kFrameBottom,
              kFrame);
}

DrawingView::Pixel DrawingView::map(float x, float y) {
  return {platform::ViewMapping::pixelX(x), platform::ViewMapping::pixelY(y)};
}

void DrawingView::segment(Pixel from, Pixel to, int colour, Stroke stroke) {
  double x0 = from.x;
  double y0 = from.y;
  double x1 = to.x;
  double y1 = to.y;
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return;
  const bool inside = std::fabs(x0) <= kPixelLimit && std::fabs(y0) <= kPixelLimit &&
                      std::fabs(x1) <= kPixelLimit && std::fabs(y1) <= kPixelLimit;
  if (!inside) {
    // Only a segment with an end far off the screen gets here; an infinite
    // end gives no direction to keep, so it is clamped as it stands.
    const bool finite = std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
    if (finite && !clipToLimit(x0, y0, x1, y1)) return;
  }
  const std::uint8_t c = colour < 0 ? platform::ScreenModel::kDefaultColour : static_cast<std::uint8_t>(colour);
  const std::int64_t a = toPixel(x0), b = toPixel(y0), e = toPixel(x1), f = toPixel(y1);
  screen_.line(a, b, e, f, c);
  // The overlay gets exactly the lines the recorder gets, so that a
  // take-back removes the same ones from both.
  if (overlay_ != nullptr) toOverlay(*overlay_, from, to, colour, stroke);
  if (recorder_ != nullptr) {
    recorder_->called(from, to, colour, static_cast<std::uint8_t>(stroke));
    recorder_->drawn({static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), static_cast<std::int32_t>(e),
                      static_cast<std::int32_t>(f), c});
  }
}

void DrawingView::help(const std::string (&lines)[4]) {
  for (int i = 0; i < 4; ++i) {
    console_.locate(3 + i, 1);
    console_.printLine(lines[i]);
  }
  console_.locate(7, 1);
  console_.printLine(texts().help_end);
}

void DrawingView::help(const std::string (&lines)[4], const std::string& title) {
  help(lines);
  console_.locate(8, 1);
  console_.printLine(title);
}

// A line that the screen already shows is not printed again (the same status
// word or read-out on every vertex of a curve); the cursor ends where
// printing it would have left it.
void DrawingView::printAt(int row, std::string_view line) {
  // Only a line equal to the one this view printed last at the row can be
  // on the screen still. When no cell of the row changed since the view
  // printed it (or found it shown), it is; otherwise the screen is asked
  // (something else may have been printed there since).
  Shown& last = shown_[row - kFirstShownRow];
  const bool same = line.size() == last.size && line.size() <= sizeof last.bytes &&
                    std::memcmp(line.data(), last.bytes, line.size()) == 0;
  if (same && last.stamped && screen_.rowStamp(row) == last.stamp) {
    console_.locate(row + 1, 1);
    return;
  }
  if (line.size() <= sizeof last.bytes) {
    std::memcpy(last.bytes, line.data(), line.size());
    last.size = line.size();
  } else {
    last.size = 0;
  }
  last.stamped = false;
  if (same && screen_.shows(row, 1, line)) {
    last.stamp = screen_.rowStamp(row);
    last.stamped = true;
    console_.locate(row + 1, 1);
    return;
  }
  console_.locate(row, 1);
  console_.printLine(line);
  if (last.size != 0) {
    last.stamp = screen_.rowStamp(row);
    last.stamped = true;
  }
}

void DrawingView::status(std::string_view word) { printAt(10, word); }

void DrawingView::readout(float x, float y) {
  // Each line is padded with blanks to the longest form, so a shorter value
  // never leaves digits of a longer one behind it. The strip holds nothing
  // else in those cells, so a line that needs no blanking shows as before.
  const auto padded = [](std::string line) {
    if (line.size() < kReadoutWidth) line.append(kReadoutWidth - line.size(), ' ');
    return line;
  };
  // The short form of the value shown last on each row is kept: a vertex
  // often moves along one axis only.
  const auto shortFor = [](ShortForm& last, char axis, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (!last.known || last.bits != bits) {
      last.isShort = shortLine(last.line, axis, v);
      last.bits = bits;
      last.known = true;
    }
    return last.isShort;
  };
  if (shortFor(shortForms_[0], 'X', x)) {
    printAt(11, {shortForms_[0].line, kReadoutWidth});
  } else {
    printAt(11, padded(readoutLine('X', x)));
  }
  if (shortFor(shortForms_[1], 'Y', y)) {
    printAt(12, {shortForms_[1].line, kReadoutWidth});
  } else {
    printAt(12, padded(readoutLine('Y', y)));
  }
}

bool DrawingView::shortLine(char (&line)[kReadoutWidth], char axis, float v) {
  // Fast path: the common read-out, a whole number of at most six places
  // with its minus, built in place: the same bytes as readoutLine() and its
  // padding. Guarded by DrawingViewReadout.RowsShowTheFormsAndStayOnRepeats,
  // which compares the rows with readoutLine() for every form.
  const double magnitude = std::fabs(static_cast<double>(v));
  if (!(magnitude < 999999.5)) return false;
  const bool negative = v < 0.0f;
  auto whole = static_cast<std::uint32_t>(std::round(magnitude));
  char digits[6];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  const int width = n + (negative ? 1 : 0);
  if (width > 6) return false;
  std::memset(line, ' ', kReadoutWidth);
  line[0] = axis;
  line[2] = '=';
  char* at = line + 4 + (6 - width);
  if (negative) *at++ = '-';
  while (n > 0) *at++ = digits[--n];
  return true;
}

void DrawingView::clearReadout() {
  const std::string blanks(17, ' ');
  console_.locate(11, 1);
  console_.printLine(blanks);
  console_.locate(12, 1);
  console_.printLine(blanks);
}

std::string DrawingView::readoutLine(char axis, float v) {
  std::string line;
  line += axis;
  line += " = ";
  const bool negative = v < 0.0f;
  if (std::isnan(v)) {
    // Cannot come from a record; shown plainly rather than as a number.
    return line + "% NAN";
  }
  if (std::isinf(v)) {
    // A product past the largest single: the widened form with a word.
    return line + (negative ? "%-INF" : "% INF");
  }
  const std::string whole = roundedMagnitude(v);
  const std::size_t width = whole.size() + (negative ? 1 : 0);
  if (width <= 6) {
    line.append(6 - width, ' ');
    if (negative) line += '-';
    return line + whole;
  }
  line += '%';
  if (width <= 10) {
    if (negative) line += '-';
    return line + whole;
  }
  // Five significant digits, an exact half going away from zero; the
  // exponent tells by which power of ten they are to be multiplied.
  std::string five = whole.substr(0, 5);
  int exponent = static_cast<int>(whole.size()) - 5;
  if (whole[5] >= '5') {
    int i = 4;
    while (i >= 0 && five[i] == '9') five[i--] = '0';
    if (i < 0) {
      five = "10000";
      ++exponent;
    } else {
      ++five[i];
    }
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "E+%02d", exponent);
  line += negative ? '-' : ' ';
  return line + five + tail;
}

}  // namespace mirudan::modes
