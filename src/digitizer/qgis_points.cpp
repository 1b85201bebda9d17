/*
 * Writes a calibration's control points as the text of a .points file and reads such text back.
 * Reading goes line by line: comments and the header are passed over, the system is picked up, and
 * the remaining lines must parse as points, or the whole read fails with the number of the first
 * bad line.
 */
#include "digitizer/qgis_points.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mirudan::digitizer {

namespace {

std::string number(double v) {
  char buf[64];
  // 17 significant digits bring a double back unchanged when the text is read again.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

bool parseDouble(std::string_view s, double& v) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // from_chars takes a minus but no plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole field, so "12x" fails, and so does "inf", which from_chars
  // itself would take.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

}  // namespace

std::string formatQgisPoints(const Calibration& c) {
  std::string s;
  if (c.hasSystem()) s += "#CRS: " + c.system + "\n";
  s += "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n";
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const ControlPoint& p = c.points[i];
    // A point without a ground entry falls back to its sheet position, which also keeps the index
    // in range.
    const double mx = c.hasSystem() && i < c.ground.size() ? c.ground[i].x : p.sheetX;
    const double my = c.hasSystem() && i < c.ground.size() ? c.ground[i].y : p.sheetY;
    s += number(mx) + "," + number(my) + "," + number(p.tabletX) + "," + number(p.tabletY) + ",1,0,0,0\n";
  }
  return s;
}

platform::Result<QgisPoints> parseQgisPoints(std::string_view text) {
  QgisPoints out;
  std::size_t pos = 0, lineNo = 0;
  bool header = false;
  while (pos < text.size()) {
    std::string_view line = nextLine(text, pos);
    ++lineNo;
    if (line.empty()) continue;
    if (line.rfind("#CRS:", 0) == 0) {
      std::string_view def = line.substr(5);
      while (!def.empty() && def.front() == ' ') def.remove_prefix(1);
      out.system = std::string(def);
      continue;
    }
    if (line.front() == '#') continue;
    if (!header && line.rfind("mapX", 0) == 0) {
      header = true;
      continue;
    }
    std::vector<std::string_view> f;
    for (std::size_t a = 0;;) {
      const std::size_t b = line.find(',', a);
      f.push_back(line.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
      if (b == std::string_view::npos) break;
      a = b + 1;
    }
    QgisPoint p;
    double enable = 1;
    // Fields behind the fifth are not looked at. With only four fields enable keeps its 1, so the
    // point counts as enabled.
    if (f.size() < 4 || !parseDouble(f[0], p.mapX) || !parseDouble(f[1], p.mapY) || !parseDouble(f[2], p.sourceX) ||
        !parseDouble(f[3], p.sourceY) || (f.size() > 4 && !parseDouble(f[4], enable))) {
      return platform::Failure{platform::FailureKind::BadValue, 0,
                               "line " + std::to_string(lineNo) + ": a point is mapX,mapY,sourceX,sourceY[,enable,...]"};
    }
    p.enabled = enable != 0;
    out.points.push_back(p);
  }
  return out;
}

}  // namespace mirudan::digitizer
