#include "digitizer/calibration_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>

namespace mirudan::digitizer {

namespace {

bool parseDouble(std::string_view s, double& v) {
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

std::string number(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// Four decimals, however large the value: the largest finite double takes
// 309 digits before the point.
std::string fixed(double v) {
  char buf[320];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// A residual as the file writes it, to four places: the accuracy statement
// worked out from a file is then the one worked out again from the file it
// writes.
double asWritten(double v) {
  if (!(std::abs(v) < 1e12)) return v;
  double out = v;
  std::sscanf(fixed(v).c_str(), "%lf", &out);
  return out;
}

// A point's coordinate as the file writes it, to ten significant digits:
// the checks of the transform against its points then judge a file as they
// judge the file it writes.
double pointAsWritten(double v) {
  double out = v;
  std::sscanf(number(v, 10).c_str(), "%lf", &out);
  return out;
}

// How far the transform may put a point from its sheet coordinates beyond
// the point's own residual: what the file's rounding and a hand's typing
// leave.
constexpr double kReproduceMm = 0.01;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string_view nextLine(std::string_view text, std::size_t& pos) {
  std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(pos, end - pos);
  pos = end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

double nmasLimitMm(double scale) { return scale > 0 && scale < 20000 ? 0.85 : 0.51; }

AccuracyStatement accuracyFrom(const std::vector<std::optional<double>>& leaveOneOut, double scale) {
  AccuracyStatement a;
  a.limitMm = nmasLimitMm(scale);
  double sum = 0;
  for (const std::optional<double>& r : leaveOneOut) {
    if (!r) continue;
    ++a.checked;
    sum += *r * *r;
    if (*r > a.worstMm) a.worstMm = *r;
    if (*r <= a.limitMm) ++a.within;
  }
  if (a.checked == 0) return a;
  a.available = true;
  a.rmsMm = std::sqrt(sum / static_cast<double>(a.checked));
  // 90 % of the points: within * 10 >= checked * 9, in whole numbers.
  a.pass = a.within * 10 >= a.checked * 9;
  return a;
}

GroundPoint Calibration::toGround(double sheetX, double sheetY) const {
  return {origin.x + sheetX * scale / 1000, origin.y + sheetY * scale / 1000};
}

std::vector<OrderedPoint> Calibration::order() const {
  std::vector<OrderedPoint> all;
  std::size_t u = 0;
  // The unpressed points due before the next pressed one; after the last
  // pressed point, every one left, whatever its `at`.
  const auto unpressedUpTo = [&](std::size_t limit) {
    while (u < unpressed.size() && unpressed[u].at <= limit) {
      const UnpressedPoint& p = unpressed[u++];
      OrderedPoint o;
      o.point.sheetX = p.sheetX;
      o.point.sheetY = p.sheetY;
      o.ground = p.ground;
      o.pressed = false;
      all.push_back(o);
      limit = std::max(limit, all.size());
    }
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    unpressedUpTo(all.size());
    OrderedPoint o;
    o.point = points[i];
    if (i < ground.size()) o.ground = ground[i];
    all.push_back(o);
  }
  unpressedUpTo(SIZE_MAX);
  return all;
}

Calibration makeCalibration(const std::vector<ControlPoint>& points, const CalibrationFit& fit,
                            CalibrationModel model, std::string date) {
  const ModelFit& f = fit.models[static_cast<std::size_t>(model)];
  Calibration c;
  c.points = points;
  c.model = model;
  c.transform = f.transform;
  c.residual = f.residual;
  c.leaveOneOut = f.leaveOneOut;
  c.rms = f.rms;
  c.worst = f.worst;
  c.date = std::move(date);
  c.accuracy = accuracyFrom(c.leaveOneOut, 0);
  return c;
}

std::string formatCalibration(const Calibration& c) {
  std::string s;
  s += "mirudan-calibration 1\n";
  s += "date " + c.date + "\n";
  s += "model " + std::string(modelName(c.model)) + "\n";
  s += "# point: tablet X Y, sheet X Y (mm)\n";
  if (!c.unpressed.empty()) {
    s += "# unpressed: a point not pressed, kept for the next --calibrate: sheet X Y (mm)";
    s += c.hasSystem() ? ", ground X Y (m)\n" : "\n";
  }
  for (const OrderedPoint& o : c.order()) {
    const ControlPoint& p = o.point;
    if (!o.pressed) {
      s += "#+ unpressed " + number(p.sheetX, 10) + " " + number(p.sheetY, 10);
      if (c.hasSystem()) s += " " + number(o.ground.x, 17) + " " + number(o.ground.y, 17);
      s += "\n";
      continue;
    }
    s += "point " + number(p.tabletX, 10) + " " + number(p.tabletY, 10) + " " + number(p.sheetX, 10) + " " +
         number(p.sheetY, 10) + "\n";
  }
  s += "# sheet X = (h1 x + h2 y + h3) / w, sheet Y = (h4 x + h5 y + h6) / w, w = h7 x + h8 y + h9\n";
  s += "transform";
  for (double v : c.transform.h) s += " " + number(v, 17);
  s += "\n";
  s += "# residual: per point, mm, then the leave-one-out residual (- where not computed)\n";
  for (std::size_t i = 0; i < c.residual.size(); ++i) {
    s += "residual " + fixed(c.residual[i]) + " ";
    s += i < c.leaveOneOut.size() && c.leaveOneOut[i] ? fixed(*c.leaveOneOut[i]) : std::string("-");
    s += "\n";
  }
  s += "rms " + fixed(c.rms) + "\n";
  s += "worst " + fixed(c.worst) + "\n";
  if (c.hasSystem()) {
    s += "# coordinate system: the ground X Y (m) of each point, in order; sheet = (ground - origin) * 1000 / scale\n";
    s += "#+ system " + c.system + "\n";
    if (!c.typedSystem.empty()) s += "#+ typed-system " + c.typedSystem + "\n";
    s += "#+ scale " + number(c.scale, 17) + "\n";
    s += "#+ origin " + number(c.origin.x, 17) + " " + number(c.origin.y, 17) + "\n";
    for (const GroundPoint& g : c.ground) s += "#+ ground " + number(g.x, 17) + " " + number(g.y, 17) + "\n";
  }
  s += "# accuracy: leave-one-out residuals of the model, paper mm; NMAS: 90 % within the limit\n";
  s += "#+ resolution " + number(c.resolutionMm, 10) + " " + c.resolutionOf + "\n";
  if (c.accuracy.available) {
    const AccuracyStatement& a = c.accuracy;
    s += "#+ check-rms " + fixed(a.rmsMm) + "\n";
    s += "#+ check-worst " + fixed(a.worstMm) + "\n";
    if (c.hasSystem()) {
      s += "#+ check-rms-ground " + fixed(a.rmsMm * c.scale / 1000) + "\n";
      s += "#+ check-worst-ground " + fixed(a.worstMm * c.scale / 1000) + "\n";
    }
    s += "#+ nmas " + std::string(a.pass ? "pass" : "fail") + " " + std::to_string(a.within) + " " +
         std::to_string(a.checked) + " " + fixed(a.limitMm) + "\n";
  } else {
    s += "#+ nmas - too few points to check (4 or more)\n";
  }
  return s;
}

platform::Result<Calibration> parseCalibration(std::string_view text) {
  Calibration c;
  bool haveHeader = false, haveModel = false, haveTransform = false;
  // Whether each unpressed point was given its ground coordinates.
  std::vector<bool> unpressedGround;
  std::size_t lineNo = 0;
  std::vector<std::size_t> pointLines;  // the line of each point
  std::size_t pos = 0;
  auto fail = [&](const std::string& why) {
    return platform::Failure{platform::FailureKind::BadValue, 0,
                             lineNo > 0 ? "line " + std::to_string(lineNo) + ": " + why : why};
  };
  // A byte-order mark that an editor put before the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Lines end with LF (or CR LF); a CR alone is no line end here.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
      return fail("lines end with CR alone; they must end with LF (or CR LF)");
  while (pos < text.size()) {
    std::string_view line = nextLine(text, pos);
    ++lineNo;
    std::vector<std::string_view> w = words(line);
    // "#+" lines carry the coordinate system and the accuracy statement.
    const bool extension = !w.empty() && w[0] == "#+" && haveHeader;
    if (extension) w.erase(w.begin());
    if (w.empty() || (!extension && w[0].front() == '#')) continue;
    if (!haveHeader) {
      if (w.size() != 2 || w[0] != "mirudan-calibration" || w[1] != "1")
        return fail("not a calibration file (the first line is \"mirudan-calibration 1\")");
      haveHeader = true;
      continue;
    }
    const std::string_view key = w[0];
    auto numbers = [&](std::size_t count, double* out) {
      if (w.size() != count + 1) return false;
      for (std::size_t i = 0; i < count; ++i)
        if (!parseDouble(w[i + 1], out[i])) return false;
      return true;
    };
    if (extension) {
      // Everything after the key, as written (a system's definition may
      // hold blanks).
      const std::size_t keyAt = static_cast<std::size_t>(key.data() - line.data());
      std::string rest(trimmed(line.substr(keyAt + key.size())));
      if (key == "system") {
        if (rest.empty()) return fail("system takes a definition");
        c.system = rest;
      } else if (key == "typed-system") {
        c.typedSystem = rest;
      } else if (key == "scale") {
        if (!numbers(1, &c.scale) || !(c.scale > 0)) return fail("scale takes a positive number");
      } else if (key == "origin") {
        double v[2];
        if (!numbers(2, v)) return fail("origin takes two numbers");
        c.origin = {v[0], v[1]};
      } else if (key == "ground") {
        double v[2];
        if (!numbers(2, v)) return fail("ground takes two numbers");
        c.ground.push_back({v[0], v[1]});
      } else if (key == "unpressed") {
        double v[4];
        const bool withGround = numbers(4, v);
        if (!withGround && !numbers(2, v)) return fail("unpressed takes sheet X Y, and ground X Y in a system");
        UnpressedPoint p;
        p.at = c.points.size() + c.unpressed.size();
        p.sheetX = v[0];
        p.sheetY = v[1];
        if (withGround) p.ground = {v[2], v[3]};
        c.unpressed.push_back(p);
        unpressedGround.push_back(withGround);
      } else if (key == "resolution") {
        if (w.size() < 2 || !parseDouble(w[1], c.resolutionMm)) return fail("resolution takes a number");
        if (w.size() > 2) {
          const std::size_t at = static_cast<std::size_t>(w[2].data() - line.data());
          c.resolutionOf = std::string(trimmed(line.substr(at)));
        }
      }
      // Other "#+" lines (the statement itself, recomputed from the
      // residuals, and what later versions add) are not needed to read.
      continue;
    }
    if (key == "date") {
      c.date = w.size() > 1 ? std::string(w[1]) : "";
    } else if (key == "model") {
      if (haveModel) return fail("a second model line");
      bool known = false;
      for (int m = 0; m < kModelCount && w.size() == 2; ++m)
        if (w[1] == modelName(static_cast<CalibrationModel>(m))) c.model = static_cast<CalibrationModel>(m), known = true;
      if (!known) return fail("model is similarity, affine or projective");
      haveModel = true;
    } else if (key == "point") {
      double v[4];
      if (!numbers(4, v)) return fail("point takes four numbers: tablet X Y, sheet X Y");
      for (double& x : v) x = pointAsWritten(x);
      if (!onTabletMm(v[0], v[1])) return fail("the point's tablet X Y lie beyond the tablet's range");
      c.points.push_back({v[0], v[1], v[2], v[3]});
      pointLines.push_back(lineNo);
    } else if (key == "transform") {
      if (haveTransform) return fail("a second transform line");
      if (!numbers(9, c.transform.h.data())) return fail("transform takes nine numbers");
      haveTransform = true;
    } else if (key == "residual") {
      double r;
      if (w.size() != 3 || !parseDouble(w[1], r)) return fail("residual takes a number and a number or -");
      double l;
      c.residual.push_back(asWritten(r));
      if (w[2] == "-") c.leaveOneOut.push_back(std::nullopt);
      else if (parseDouble(w[2], l)) c.leaveOneOut.push_back(asWritten(l));
      else return fail("residual takes a number and a number or -");
    } else if (key == "rms") {
      if (!numbers(1, &c.rms)) return fail("rms takes a number");
    } else if (key == "worst") {
      if (!numbers(1, &c.worst)) return fail("worst takes a number");
    } else {
      return fail("unknown line \"" + std::string(key) + "\"");
    }
  }
  lineNo = 0;
  if (!haveHeader) return fail("not a calibration file (empty)");
  if (!haveModel) return fail("no model line");
  if (!haveTransform) return fail("no transform line");
  if (c.points.size() < minimumPoints(c.model))
    return fail(std::string("the ") + modelName(c.model) + " model needs at least " +
                std::to_string(minimumPoints(c.model)) + " points");
  // A transform that squeezes the plane to a line maps nothing usefully.
  const auto& h = c.transform.h;
  const double det = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
                     h[2] * (h[3] * h[7] - h[4] * h[6]);
  if (!(std::abs(det) > 1e-12)) return fail("the transform is singular");
  if (c.hasSystem()) {
    if (c.ground.size() != c.points.size()) return fail("a calibration in a system has one ground line per point");
    if (!(c.scale > 0)) return fail("a calibration in a system has its scale");
    for (bool given : unpressedGround)
      if (!given) return fail("an unpressed point in a system takes its ground X Y");
  } else {
    for (UnpressedPoint& p : c.unpressed) p.ground = {};
    // The map's scale comes from a fit in a system, and is written only
    // with one.
    c.ground.clear();
    c.scale = 0;
  }
  c.accuracy = accuracyFrom(c.leaveOneOut, c.scale);
  {
    // The transform has the form of its model: similarity and affine ones
    // end in 0 0 1, a similarity's also turns and scales X and Y alike.
    const auto& t = c.transform.h;
    const double tol = 1e-9 * (1 + std::abs(t[0]) + std::abs(t[1]));
    const bool planar = t[6] == 0 && t[7] == 0 && t[8] == 1;
    const bool similar = planar && std::abs(t[0] - t[4]) <= tol && std::abs(t[1] + t[3]) <= tol;
    if ((c.model == CalibrationModel::Affine && !planar) || (c.model == CalibrationModel::Similarity && !similar))
      return fail(std::string("the transform is not of the ") + modelName(c.model) + " model's form");
  }
  // Every record on the tablet's area must map to a finite value.
  switch (checkTabletArea(c.transform, c.points)) {
    case AreaProblem::None: break;
    case AreaProblem::Horizon:
      return fail("the transform has no value on a line across the tablet's area (w = h7 x + h8 y + h9 is 0 there)");
    case AreaProblem::Overflow:
      return fail("the transform maps part of the tablet's area beyond any finite value");
  }
  // The transform must reproduce the file's own points: each within its
  // residual (0 without a residual line) and the rounding allowed. The
  // worst point is named.
  {
    std::optional<std::size_t> worst;
    double worstBeyond = 0, worstError = 0;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      const ControlPoint& p = c.points[i];
      double sx, sy;
      const double error =
          c.transform.apply(p.tabletX, p.tabletY, sx, sy) ? std::hypot(sx - p.sheetX, sy - p.sheetY) : INFINITY;
      const double allowed = (i < c.residual.size() ? c.residual[i] : 0) + kReproduceMm;
      const double beyond = error - allowed;
      if (!(beyond <= 0) && (!worst || !(beyond <= worstBeyond))) worst = i, worstBeyond = beyond, worstError = error;
    }
    if (worst) {
      lineNo = pointLines[*worst];
      return fail("the transform does not reproduce this point (point " + std::to_string(*worst + 1) + "): it maps it " +
                  fixed(worstError) + " mm from its sheet X Y, more than its residual " +
                  fixed(*worst < c.residual.size() ? c.residual[*worst] : 0) + " mm and 0.01 mm allow");
    }
  }
  return c;
}

}  // namespace mirudan::digitizer
