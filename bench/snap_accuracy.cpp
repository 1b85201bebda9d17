// Accuracy of ink snapping over synthetic scans rendered here: presses off
// lines, near corners and crossings, in blank areas, and curves traced with
// a hand's wobble, each beside the raw pointer and whole-pixel snapping (the
// centre of the nearest dark pixel). Errors in scan pixels against the true
// centreline. Prints a table; exits 1 when a goal is missed.
//
//   snap_accuracy [--quick] [--detail] [--seed N]
//
// --seed N (default 0) draws other noise and random phases.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "render/line_work.h"
#include "snap/grey_patch.h"
#include "snap/ink_snap.h"
#include "snap_scan.h"

using mirudan::linework::Codec;
using mirudan::linework::Drawing;
using mirudan::linework::Vec;
namespace snap = mirudan::snap;
using mirudan::snapbench::patchAt;

namespace {

constexpr double kRadius = 10.0;  // the default radius at zoom 1
constexpr int kTile = 260;

// Whole-pixel snapping: the centre of the nearest pixel darker than halfway
// between paper and ink, within the radius.
Vec nearestDark(const cv::Mat& image, Vec raw, double radius, int threshold) {
  Vec best = raw;
  double bestDistance = radius;
  const int c0 = std::max(0, static_cast<int>(raw.x - radius - 1));
  const int c1 = std::min(image.cols - 1, static_cast<int>(raw.x + radius + 1));
  const int r0 = std::max(0, static_cast<int>(raw.y - radius - 1));
  const int r1 = std::min(image.rows - 1, static_cast<int>(raw.y + radius + 1));
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) {
      if (image.at<std::uint8_t>(r, c) >= threshold) continue;
      const double d = std::hypot(c + 0.5 - raw.x, r + 0.5 - raw.y);
      if (d <= bestDistance) {
        bestDistance = d;
        best = {c + 0.5, r + 0.5};
      }
    }
  }
  return best;
}

struct Stat {
  double sum2 = 0;
  double worst = 0;
  long count = 0;
  long events = 0;  // moved presses, or jumps
  void add(double e) {
    sum2 += e * e;
    worst = std::max(worst, e);
    ++count;
  }
  double rms() const { return count ? std::sqrt(sum2 / count) : 0; }
};

enum Method { kRaw, kPixel, kInk, kMethods };
const char* kMethodNames[] = {"raw pointer", "whole pixel", "ink snap"};

struct Results {
  Stat line[kMethods], corner[kMethods], curve[kMethods], crossing[kMethods], blank[kMethods];
  Stat end[kMethods];  // presses near a line's end (no goal of its own)
  Stat crossingError[kMethods], inkEnds[kMethods];
  // Jumps (and positions not left raw where the ink ends) by case.
  std::map<std::string, long> jumpsByCase;
  // The worst cases of ink snapping, for looking into.
  std::map<std::string, Stat> byCase;
};

struct Config {
  int dpi;
  double inkMm;
  double blur;
  Codec codec;
  double turn;  // radians
  unsigned seed;
  std::string name() const {
    char text[96];
    std::snprintf(text, sizeof text, "%ddpi %.2fmm blur%.1f %s", dpi, inkMm, blur, codec == Codec::Png ? "png" : "jpg");
    return text;
  }
};

cv::Mat scanOf(const Drawing& drawing, const Config& c, unsigned salt) {
  return mirudan::snapbench::renderedScan(drawing, kTile, kTile, {c.dpi, c.inkMm, c.blur, c.codec, c.seed * 7919u + salt});
}

const Vec kCentre{kTile / 2.0, kTile / 2.0};

Vec along(double angle) { return {std::cos(angle), std::sin(angle)}; }
Vec plus(Vec a, Vec b, double s = 1) { return {a.x + b.x * s, a.y + b.y * s}; }
double dist(Vec a, Vec b) { return std::hypot(a.x - b.x, a.y - b.y); }

Vec pressInk(const cv::Mat& image, Vec raw) {
  const auto s = snap::snapPress(patchAt(image, {raw.x, raw.y}, kRadius), {raw.x, raw.y}, kRadius);
  return s ? Vec{s->at.u, s->at.v} : raw;
}

void presses(const Config& c, Results& out, std::mt19937& rng, int perCase) {
  const int threshold = (235 + 35) / 2;
  std::uniform_real_distribution<double> unit(-1, 1);
  const double widthPx = c.inkMm / 25.4 * c.dpi;

  // Lines: a long straight stroke; presses up to 4 px off it.
  {
    const double angle = 0.3 + c.turn;
    Drawing d;
    d.line(plus(kCentre, along(angle), -200), plus(kCentre, along(angle), 200));
    const cv::Mat image = scanOf(d, c, 1);
    for (int i = 0; i < perCase; ++i) {
      const Vec on = plus(kCentre, along(angle), 60 * unit(rng));
      const Vec raw = plus(on, along(angle + M_PI / 2), 4 * unit(rng));
      const Vec got[kMethods] = {raw, nearestDark(image, raw, kRadius, threshold), pressInk(image, raw)};
      for (int m = 0; m < kMethods; ++m) out.line[m].add(d.distance(got[m]));
      out.byCase["line " + c.name()].add(d.distance(got[kInk]));
    }
  }

  // Corners (acute and obtuse) and crossings: presses within 4 px of the
  // meeting point.
  struct Meeting {
    const char* name;
    double first, second;  // directions of the two strokes from the point
    bool crossing;
  };
  const Meeting meetings[] = {
      {"acute corner 40", 0.2, 0.2 + 40 * M_PI / 180, false},
      {"right corner", 0.5, 0.5 + M_PI / 2, false},
      {"obtuse corner 120", -0.4, -0.4 + 120 * M_PI / 180, false},
      {"obtuse corner 150", 1.0, 1.0 + 150 * M_PI / 180, false},
      {"crossing 90", 0.1, 0.1 + M_PI / 2, true},
      {"crossing 50", 0.7, 0.7 + 50 * M_PI / 180, true},
  };
  for (const Meeting& m : meetings) {
    Drawing d;
    const Vec a = along(m.first + c.turn), b = along(m.second + c.turn);
    if (m.crossing) {
      d.line(plus(kCentre, a, -150), plus(kCentre, a, 150));
      d.line(plus(kCentre, b, -150), plus(kCentre, b, 150));
    } else {
      d.polyline({plus(kCentre, a, 150), kCentre, plus(kCentre, b, 150)});
    }
    const cv::Mat image = scanOf(d, c, 2 + static_cast<unsigned>(&m - meetings));
    for (int i = 0; i < perCase; ++i) {
      Vec offset;
      do offset = {4 * unit(rng), 4 * unit(rng)};
      while (std::hypot(offset.x, offset.y) > 4);
      const Vec raw = plus(kCentre, offset);
      const Vec got[kMethods] = {raw, nearestDark(image, raw, kRadius, threshold), pressInk(image, raw)};
      for (int k = 0; k < kMethods; ++k) out.corner[k].add(dist(got[k], kCentre));
      out.byCase[std::string(m.name) + " " + c.name()].add(dist(got[kInk], kCentre));
    }
  }

  // A line's end: presses within 4 px of where a stroke ends, error the
  // distance to the end of its centreline (drawn from a generator of its
  // own, so that the other cases' presses stay the same).
  {
    std::mt19937 endRng(c.seed * 31u + 7u);
    const Vec a = along(0.5 + c.turn);
    Drawing d;
    d.line(plus(kCentre, a, -150), kCentre);
    const cv::Mat image = scanOf(d, c, 10);
    for (int i = 0; i < perCase; ++i) {
      Vec offset;
      do offset = {4 * unit(endRng), 4 * unit(endRng)};
      while (std::hypot(offset.x, offset.y) > 4);
      const Vec raw = plus(kCentre, offset);
      const Vec got[kMethods] = {raw, nearestDark(image, raw, kRadius, threshold), pressInk(image, raw)};
      for (int k = 0; k < kMethods; ++k) out.end[k].add(dist(got[k], kCentre));
      out.byCase["line end " + c.name()].add(dist(got[kInk], kCentre));
    }
  }

  // Blank: presses whose radius reaches up to 1-8 px short of the ink.
  {
    Drawing d;
    d.circle(kCentre, 60);
    const cv::Mat image = scanOf(d, c, 9);
    for (int i = 0; i < perCase; ++i) {
      const double angle = M_PI * unit(rng);
      const double away = kRadius + 0.5 * widthPx + c.blur * 2 + 1 + 7 * (0.5 + 0.5 * unit(rng));
      const double r = 60 + (i % 2 ? away : -away);
      const Vec raw = plus(kCentre, along(angle), r);
      const Vec got[kMethods] = {raw, nearestDark(image, raw, kRadius, threshold), pressInk(image, raw)};
      for (int k = 0; k < kMethods; ++k) {
        if (dist(got[k], raw) > 0) ++out.blank[k].events;
        ++out.blank[k].count;
      }
    }
  }
}

// A hand tracing `path` (arc length -> point, unit normal) with a smooth
// wobble of +-3 px across it, streamed every `step` pixels.
struct Path {
  std::function<Vec(double)> at;
  std::function<Vec(double)> normal;
  double length;
};

void trace(const cv::Mat& image, const Path& path, double step, double phase, const std::function<double(Vec)>& error,
           const std::function<bool(Vec, Vec)>& jumped, Stat* stats, Stat* jumps, Stat* caseStat) {
  const int threshold = (235 + 35) / 2;
  snap::StrokeFollower follower;
  const double wavelength = 70;
  for (double s = 0; s <= path.length; s += step) {
    const double wobble = 3 * std::sin(2 * M_PI * s / wavelength + phase);
    const Vec raw = plus(path.at(s), path.normal(s), wobble);
    const auto snapped = follower.step(patchAt(image, {raw.x, raw.y}, kRadius), {raw.x, raw.y}, kRadius);
    const Vec got[kMethods] = {raw, nearestDark(image, raw, kRadius, threshold),
                               snapped ? Vec{snapped->u, snapped->v} : raw};
    for (int m = 0; m < kMethods; ++m) {
      if (stats) stats[m].add(error(got[m]));
      if (jumps) {
        ++jumps[m].count;
        if (jumped(got[m], raw)) ++jumps[m].events;
      }
    }
    if (caseStat) caseStat->add(error(got[kInk]));
  }
}

void curves(const Config& c, Results& out, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double pxPerMm = c.dpi / 25.4;
  const double step = 0.25 * pxPerMm;  // 50 records/s at 12.5 mm/s
  // Circles and arcs of 3 to 50 mm radius: a piece of about 150 px inside
  // the tile (the whole circle where it fits).
  for (double radiusMm : {3.0, 10.0, 25.0, 50.0}) {
    const double radius = radiusMm * pxPerMm;
    const double span = std::min(2 * M_PI, 180.0 / radius);
    const double start = c.turn + unit(rng);
    // The centre placed so that the traced piece lies around the tile's middle.
    const double middle = start + span / 2;
    const Vec centre = plus(kCentre, along(middle), -radius);
    Drawing d;
    if (span >= 2 * M_PI) {
      d.circle(centre, radius);
    } else {
      d.arc(centre, radius, start - 0.5, start + span + 0.5);
    }
    const cv::Mat image = scanOf(d, c, 20 + static_cast<unsigned>(radiusMm));
    Path path{[&](double s) { return plus(centre, along(start + s / radius), radius); },
              [&](double s) { return along(start + s / radius); }, span * radius};
    trace(image, path, step, 2 * M_PI * unit(rng), [&](Vec p) { return d.distance(p); }, nullptr, out.curve, nullptr,
          &out.byCase["curve r" + std::to_string(static_cast<int>(radiusMm)) + "mm " + c.name()]);
  }
}

// Crossings passed over in curve mode: a stroke traced with the wobble across
// another (straight strokes crossed at 30 to 90 degrees, a circle crossed by
// a line and by another circle), and junctions a person tracing meets: the
// bar of a T traced past the stem, and the stem traced to the bar, where it
// ends, with the hand going on a little. A jump is a position within 1 px of
// the other stroke and more than 1.5 px off the traced one. At a line's free
// end, and where the hand leaves the stroke by more than the radius, the raw
// position must be used.
void crossings(const Config& c, Results& out, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double pxPerMm = c.dpi / 25.4;
  const double step = 0.25 * pxPerMm;
  const double deg = M_PI / 180;
  unsigned salt = 40;
  // Traces `path` over the scan of `followed` and `other`: jumps, and for a
  // stroke passing through (not ending at) the meeting, the distance of each
  // position to the traced stroke.
  // Where the traced stroke ends at the other (`through` false), the hand
  // going on past its end is given its raw position; a jump is then a
  // position drawn onto the other stroke.
  auto pass = [&](const std::string& name, const Drawing& followed, const Drawing& other, const Path& path,
                  bool through) {
    Drawing both = followed;
    for (const auto& seg : other.segments()) both.line(seg.a, seg.b);
    for (const auto& arc : other.arcs()) both.arc(arc.centre, arc.radius, arc.from, arc.to);
    const cv::Mat image = scanOf(both, c, salt++);
    Stat jumps[kMethods];
    trace(image, path, step, 2 * M_PI * unit(rng), [&](Vec p) { return followed.distance(p); },
          [&](Vec p, Vec raw) {
            return (through || dist(p, raw) > 0) && followed.distance(p) > 1.5 && other.distance(p) < 1.0;
          },
          through ? out.crossingError : nullptr, jumps, nullptr);
    for (int m = 0; m < kMethods; ++m) {
      out.crossing[m].count += jumps[m].count;
      out.crossing[m].events += jumps[m].events;
    }
    out.jumpsByCase[name + " " + c.name()] += jumps[kInk].events;
  };
  auto straight = [](Vec from, Vec direction, double length) {
    return Path{[=](double s) { return plus(from, direction, s); },
                [=](double) { return Vec{-direction.y, direction.x}; }, length};
  };
  // Straight strokes crossed.
  for (double angle : {30.0, 40.0, 60.0, 90.0}) {
    const Vec a = along(c.turn + 0.2), b = along(c.turn + 0.2 + angle * deg);
    Drawing followed, other;
    followed.line(plus(kCentre, a, -150), plus(kCentre, a, 150));
    other.line(plus(kCentre, b, -150), plus(kCentre, b, 150));
    pass("lines crossed at " + std::to_string(static_cast<int>(angle)), followed, other,
         straight(plus(kCentre, a, -80), a, 160), true);
  }
  // A 10 mm circle through the tile's middle (its tangent there at the
  // sheet's turn plus 90 degrees), crossed there by a line and by circles.
  const double radius = 10 * pxPerMm;
  const Vec centre = plus(kCentre, along(c.turn), -radius);
  const double start = c.turn - 80 / radius;
  const Path arc{[=](double s) { return plus(centre, along(start + s / radius), radius); },
                 [=](double s) { return along(start + s / radius); }, 160};
  Drawing circle;
  circle.circle(centre, radius);
  for (double angle : {30.0, 60.0}) {
    Drawing other;
    const Vec b = along(c.turn + M_PI / 2 + angle * deg);
    other.line(plus(kCentre, b, -150), plus(kCentre, b, 150));
    pass("circle crossed by a line at " + std::to_string(static_cast<int>(angle)), circle, other, arc, true);
  }
  for (const auto& [otherMm, angle] : {std::pair{25.0, 35.0}, std::pair{10.0, 60.0}}) {
    // The other circle through the same point, its normal turned by the angle.
    const double otherRadius = otherMm * pxPerMm;
    Drawing other;
    other.circle(plus(kCentre, along(c.turn + angle * deg), -otherRadius), otherRadius);
    pass("circles " + std::to_string(static_cast<int>(otherMm)) + "mm crossed at " +
             std::to_string(static_cast<int>(angle)),
         circle, other, arc, true);
  }
  // T junctions, straight and skewed: the stem meets the bar at the middle.
  for (double angle : {90.0, 60.0}) {
    const Vec bar = along(c.turn + 0.3), stem = along(c.turn + 0.3 + angle * deg);
    Drawing barLine, stemLine;
    barLine.line(plus(kCentre, bar, -150), plus(kCentre, bar, 150));
    stemLine.line(kCentre, plus(kCentre, stem, 150));
    const std::string t = "T at " + std::to_string(static_cast<int>(angle));
    pass(t + ", bar traced", barLine, stemLine, straight(plus(kCentre, bar, -80), bar, 160), true);
    // From the stem's far side to the bar, the hand going on by up to the
    // radius past the bar's centreline.
    pass(t + ", stem traced to the bar", stemLine, barLine,
         straight(plus(kCentre, stem, 80), Vec{-stem.x, -stem.y}, 80 + kRadius), false);
  }

  // The ink ends: a line traced past its free end, and a hand leaving a line
  // sideways. Positions with the hand beyond the ink by more than the blur
  // reaches (past the end's round cap), or off the centreline by more than
  // the radius and the half width, must be raw.
  {
    const double widthPx = c.inkMm / 25.4 * c.dpi;
    const double clear = 0.5 * widthPx + 3 * c.blur + 1;
    const Vec a = along(c.turn + 0.4);
    const Vec end = plus(kCentre, a, 20);
    Drawing d;
    d.line(plus(kCentre, a, -150), end);
    const cv::Mat image = scanOf(d, c, salt++);
    const double wobble = 2 * M_PI * unit(rng);
    snap::StrokeFollower follower;
    const Vec n{-a.y, a.x};
    for (double s = -60; s <= 40; s += step) {
      const Vec raw = plus(plus(kCentre, a, s), n, 3 * std::sin(2 * M_PI * s / 70 + wobble));
      const auto got = follower.step(patchAt(image, {raw.x, raw.y}, kRadius), {raw.x, raw.y}, kRadius);
      const bool beyond = s > 20 + clear;
      if (!beyond) continue;
      const Vec pixel = nearestDark(image, raw, kRadius, (235 + 35) / 2);
      const bool held[kMethods] = {false, dist(pixel, raw) > 0, got.has_value()};
      for (int m = 0; m < kMethods; ++m) {
        ++out.inkEnds[m].count;
        if (held[m]) ++out.inkEnds[m].events;
      }
      if (got) ++out.jumpsByCase["past a line's end " + c.name()];
    }
    follower.reset();
    for (double s = 0; s <= 30; s += step / 2) {
      // Along the line and off it, the drift growing to 20 px.
      const Vec raw = plus(plus(kCentre, a, -60 + s * 2), n, s * 20 / 30);
      const auto got = follower.step(patchAt(image, {raw.x, raw.y}, kRadius), {raw.x, raw.y}, kRadius);
      if (d.distance(raw) <= kRadius + clear) continue;
      const Vec pixel = nearestDark(image, raw, kRadius, (235 + 35) / 2);
      const bool held[kMethods] = {false, dist(pixel, raw) > 0, got.has_value()};
      for (int m = 0; m < kMethods; ++m) {
        ++out.inkEnds[m].count;
        if (held[m]) ++out.inkEnds[m].events;
      }
      if (got) ++out.jumpsByCase["hand leaving a line " + c.name()];
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, detail = false;
  unsigned phases = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--detail") == 0) {
      detail = true;
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      phases = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: snap_accuracy [--quick] [--detail] [--seed N]\n");
      return 2;
    }
  }
  std::vector<Config> configs;
  unsigned seed = 1 + 100 * phases;
  const double turns[] = {2.0, -3.5, 4.5};
  for (int dpi : {300, 600}) {
    for (double inkMm : {0.18, 0.35, 0.5}) {
      for (double blur : {0.5, 1.0, 1.5}) {
        for (Codec codec : {Codec::Png, Codec::Jpeg75}) {
          if (quick && (blur == 1.0 || inkMm == 0.35)) continue;
          configs.push_back({dpi, inkMm, blur, codec, turns[seed % 3] * M_PI / 180, seed});
          ++seed;
        }
      }
    }
  }
  Results results;
  std::mt19937 rng(12345 + phases);
  std::mt19937 crossingRng(2345 + phases);
  for (const Config& c : configs) {
    presses(c, results, rng, quick ? 20 : 50);
    curves(c, results, rng);
    crossings(c, results, crossingRng);
  }

  std::printf("%zu scans (300 and 600 dpi; ink 0.18, 0.35, 0.5 mm; blur 0.5, 1.0, 1.5 px; noise 10; PNG and JPEG q75;"
              " turned 2 to 4.5 degrees); radius %.0f px\n\n",
              configs.size(), kRadius);
  std::printf("| case | goal | %s | %s | %s |\n|---|---|---|---|---|\n", kMethodNames[0], kMethodNames[1],
              kMethodNames[2]);
  auto row = [](const char* name, const char* goal, const Stat* s, auto value) {
    std::printf("| %s | %s |", name, goal);
    for (int m = 0; m < kMethods; ++m) std::printf(" %s |", value(s[m]).c_str());
    std::printf("\n");
  };
  auto fmt = [](double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", v);
    return std::string(t);
  };
  row("press up to 4 px off a line: RMS", "<= 0.15", results.line, [&](const Stat& s) { return fmt(s.rms()); });
  row("press up to 4 px off a corner or crossing: worst", "<= 0.3", results.corner,
      [&](const Stat& s) { return fmt(s.worst); });
  row("press up to 4 px off a corner or crossing: RMS", "<= 0.15", results.corner,
      [&](const Stat& s) { return fmt(s.rms()); });
  row("press up to 4 px off a line's end: RMS", "-", results.end, [&](const Stat& s) { return fmt(s.rms()); });
  row("press up to 4 px off a line's end: worst", "-", results.end, [&](const Stat& s) { return fmt(s.worst); });
  row("curve with +-3 px wobble: vertices RMS", "<= 0.2", results.curve, [&](const Stat& s) { return fmt(s.rms()); });
  row("curve with +-3 px wobble: vertices worst", "<= 0.6", results.curve, [&](const Stat& s) { return fmt(s.worst); });
  row("crossings passed over in curve mode: jumps", "0", results.crossing, [](const Stat& s) {
    return std::to_string(s.events) + " of " + std::to_string(s.count);
  });
  row("crossings passed over in curve mode: RMS off the traced stroke", "-", results.crossingError,
      [&](const Stat& s) { return fmt(s.rms()); });
  row("curve past the ink's end or off it by more than the radius: not raw", "0", results.inkEnds,
      [](const Stat& s) { return std::to_string(s.events) + " of " + std::to_string(s.count); });
  row("presses with no ink within the radius: moved", "0", results.blank, [](const Stat& s) {
    return std::to_string(s.events) + " of " + std::to_string(s.count);
  });

  if (detail || quick) {
    std::vector<std::pair<std::string, Stat>> cases(results.byCase.begin(), results.byCase.end());
    std::sort(cases.begin(), cases.end(), [](auto& x, auto& y) { return x.second.worst > y.second.worst; });
    std::printf("\nworst cases of ink snapping:\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(25, cases.size()); ++i) {
      std::printf("  %-45s rms %.3f worst %.3f (%ld)\n", cases[i].first.c_str(), cases[i].second.rms(),
                  cases[i].second.worst, cases[i].second.count);
    }
    std::printf("\njumps in curve mode (and positions not left raw past the ink), by case:\n");
    for (const auto& [name, n] : results.jumpsByCase) {
      if (n > 0) std::printf("  %-60s %ld\n", name.c_str(), n);
    }
  }

  const Stat* s = nullptr;
  bool met = true;
  s = &results.line[kInk];
  met = met && s->rms() <= 0.15;
  s = &results.corner[kInk];
  met = met && s->worst <= 0.3 && s->rms() <= 0.15;
  s = &results.curve[kInk];
  met = met && s->rms() <= 0.2 && s->worst <= 0.6;
  met = met && results.crossing[kInk].events == 0 && results.inkEnds[kInk].events == 0 &&
        results.blank[kInk].events == 0;
  std::printf("\n%s\n", met ? "all goals met" : "GOALS MISSED");
  return met ? 0 : 1;
}
