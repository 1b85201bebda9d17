#include "digitizer/calibration_file.h"

#include <charconv>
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
  return c;
}

std::string formatCalibration(const Calibration& c) {
  std::string s;
  s += "mirudan-calibration 1\n";
  s += "date " + c.date + "\n";
  s += "model " + std::string(modelName(c.model)) + "\n";
  s += "# point: tablet X Y, sheet X Y (mm)\n";
  for (const ControlPoint& p : c.points) {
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
  return s;
}

platform::Result<Calibration> parseCalibration(std::string_view text) {
  Calibration c;
  bool haveHeader = false, haveModel = false, haveTransform = false;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  auto fail = [&](const std::string& why) {
    return platform::Failure{platform::FailureKind::BadValue, 0,
                             lineNo > 0 ? "line " + std::to_string(lineNo) + ": " + why : why};
  };
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> w = words(line);
    if (w.empty() || w[0].front() == '#') continue;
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
    if (key == "date") {
      c.date = w.size() > 1 ? std::string(w[1]) : "";
    } else if (key == "model") {
      bool known = false;
      for (int m = 0; m < kModelCount && w.size() == 2; ++m)
        if (w[1] == modelName(static_cast<CalibrationModel>(m))) c.model = static_cast<CalibrationModel>(m), known = true;
      if (!known) return fail("model is similarity, affine or projective");
      haveModel = true;
    } else if (key == "point") {
      double v[4];
      if (!numbers(4, v)) return fail("point takes four numbers: tablet X Y, sheet X Y");
      c.points.push_back({v[0], v[1], v[2], v[3]});
    } else if (key == "transform") {
      if (!numbers(9, c.transform.h.data())) return fail("transform takes nine numbers");
      haveTransform = true;
    } else if (key == "residual") {
      double r;
      if (w.size() != 3 || !parseDouble(w[1], r)) return fail("residual takes a number and a number or -");
      double l;
      c.residual.push_back(r);
      if (w[2] == "-") c.leaveOneOut.push_back(std::nullopt);
      else if (parseDouble(w[2], l)) c.leaveOneOut.push_back(l);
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
  return c;
}

}  // namespace mirudan::digitizer
