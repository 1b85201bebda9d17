#include "run/calibration_run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "digitizer/digitizer_link.h"
#include "digitizer/qgis_points.h"
#include "modes/drawing_view.h"
#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "run/answers.h"
#include "texts.h"

namespace mirudan::run {

namespace {

using digitizer::CalibrationFit;
using digitizer::CalibrationModel;
using digitizer::ControlPoint;
using digitizer::ModelFit;

// Rows of the text strip (columns 1 to 20) during the presses.
constexpr int kRowStatus = 10;
constexpr int kRowReadoutX = 11;
constexpr int kRowReadoutY = 12;
constexpr int kRowPrompt = 14;
constexpr int kRowX = 15;
constexpr int kRowY = 16;
constexpr int kRowHint = 17;
constexpr int kRowMessage = 18;

// Colours of the crosses: taken points white, the press being typed green,
// where the next press of a recalibration is expected red.
constexpr int kTaken = modes::DrawingView::kDefault;
constexpr int kPending = modes::DrawingView::kGreen;
constexpr int kExpected = 2;

// BACKSPACE while a press is awaited.
struct TakeBack {};
// The tablet's input has ended (a replay has run out): the run ends as at F10.
struct InputEnded {};

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string whole(std::size_t n) { return std::to_string(n); }

// A Shift JIS text padded with blanks to `width` columns (its bytes are its
// columns), or cut there.
std::string pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}
std::string padLeft(const std::string& s, std::size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

// A residual for the table: six columns.
std::string residualCell(const std::optional<double>& v) {
  if (!v) return "     -";
  if (*v < 100) return format("%6.3f", *v);
  if (*v < 100000) return format("%6.0f", *v);
  return "  >>>>";
}

class CalibrationRun {
 public:
  CalibrationRun(const std::string& path, const std::optional<digitizer::Calibration>& previous,
                 CalibrationPlatform& p)
      : path_(path), previous_(previous), p_(p), view_(p.console, p.screen) {}

  RunOutcome execute() {
    try {
      try {
        collect();
        choose();
      } catch (const platform::EndRequested&) {
        return ended();
      } catch (const InputEnded&) {
        return ended();
      }
    } catch (const platform::PlatformFailure& failure) {
      if (link_) link_->close();
      RunOutcome outcome;
      outcome.status = 1;
      outcome.message = failure.message();
      outcome.detail = failure.detail();
      return outcome;
    }
    if (link_) link_->close();
    return RunOutcome{};
  }

 private:
  const CalibrationTexts& t() const { return calibrationTexts(); }
  platform::Console& console() { return p_.console; }
  platform::KeyTrap& trap() { return p_.console.trap(); }

  bool inSystem() const { return (previous_ && previous_->hasSystem()) || (!previous_ && p_.system != nullptr); }

  // With a coordinate system: the map's scale from the similarity fit of
  // the tablet millimetres to the ground metres, and the points' sheet
  // millimetres at that scale from the first point's ground coordinates.
  // Nothing without a system, or when the fit gives no scale.
  std::optional<double> toSheet() {
    if (!inSystem() || ground_.size() != points_.size() || points_.empty()) return std::nullopt;
    std::vector<ControlPoint> metres = points_;
    for (std::size_t i = 0; i < metres.size(); ++i) {
      metres[i].sheetX = ground_[i].x - ground_[0].x;
      metres[i].sheetY = ground_[i].y - ground_[0].y;
    }
    const std::optional<digitizer::SheetTransform> fit =
        digitizer::fitModel(CalibrationModel::Similarity, metres);
    if (!fit) return std::nullopt;
    const double scale = std::hypot(fit->h[0], fit->h[3]) * 1000;
    if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
    for (std::size_t i = 0; i < points_.size(); ++i) {
      points_[i].sheetX = metres[i].sheetX * 1000 / scale;
      points_[i].sheetY = metres[i].sheetY * 1000 / scale;
    }
    return scale;
  }

  void buttons(bool on) {
    if (p_.keysAreButtons) p_.keysAreButtons(on);
  }

  void line(int row, const std::string& text) {
    console().locate(row, 1);
    console().print(std::string(79, ' '));
    console().locate(row, 1);
    console().printLine(text);
  }

  // The prompt alone on its row, from column 1, and the answer typed behind
  // it. F10 pressed while the answer was typed takes effect once RETURN has
  // ended it.
  std::string ask(int row, const std::string& prompt) {
    line(row, "");
    console().locate(row, 1);
    console().print(prompt);
    std::string answer = console().readLine();
    trap().boundary();
    return answer;
  }

  void message(const std::string& first, const std::string& second = "") {
    line(kRowMessage, first);
    line(kRowMessage + 1, second);
  }

  void cross(double xmm, double ymm, int colour) {
    const modes::DrawingView::Pixel c = modes::DrawingView::map(static_cast<float>(xmm), static_cast<float>(ymm));
    view_.segment({c.x - 5, c.y}, {c.x + 5, c.y}, colour);
    view_.segment({c.x, c.y - 5}, {c.x, c.y + 5}, colour);
  }

  // The frame with every taken point, the pending press, and where the next
  // press of a recalibration is expected.
  void redraw(const std::optional<ControlPoint>& pending = std::nullopt) {
    p_.screen.clearGraphics();
    view_.drawFrame();
    if (previous_ && !pending && points_.size() < previous_->points.size()) {
      const ControlPoint& next = previous_->points[points_.size()];
      cross(next.tabletX, next.tabletY, kExpected);
    }
    for (const ControlPoint& cp : points_) cross(cp.tabletX, cp.tabletY, kTaken);
    if (pending) cross(pending->tabletX, pending->tabletY, kPending);
    line(kRowStatus, t().status_points + whole(points_.size()));
    showOnSheet(pending);
  }

  // The same points as marks of the sheet window.
  void showOnSheet(const std::optional<ControlPoint>& pending) {
    if (p_.overlay == nullptr) return;
    using Mark = platform::SheetOverlay::Mark;
    using Kind = platform::SheetOverlay::MarkKind;
    std::vector<Mark> marks;
    const auto at = [](const ControlPoint& cp) {
      return platform::SheetOverlay::Point{static_cast<float>(cp.tabletX), static_cast<float>(cp.tabletY)};
    };
    if (previous_ && !pending && points_.size() < previous_->points.size()) {
      marks.push_back({at(previous_->points[points_.size()]), Kind::ExpectedControlPoint});
    }
    for (const ControlPoint& cp : points_) marks.push_back({at(cp), Kind::ControlPoint});
    if (pending) marks.push_back({at(*pending), Kind::PendingControlPoint});
    p_.overlay->setMarks(std::move(marks));
  }

  void screen() {
    console().clear();
    console().locate(1, 16);
    console().printLine(t().title);
    for (int i = 0; i < 3; ++i) {
      console().locate(3 + i, 1);
      console().printLine(t().help[i]);
    }
    console().locate(7, 1);
    console().printLine(t().help[3]);
    console().locate(8, 1);
    console().printLine(t().mode_title);
    redraw();
  }

  // The next press: Z gives a point, button 1 finishes, BACKSPACE takes back.
  enum class Press { Point, Finish, TakeBack };
  Press awaitPress(digitizer::DigitizerRecord& record) {
    buttons(true);
    for (;;) {
      if (console().takeKey(platform::Key::Backspace)) return Press::TakeBack;
      digitizer::LinkRead got;
      try {
        got = link_->read([this] {
          if (console().takeKey(platform::Key::Backspace)) throw TakeBack{};
        });
      } catch (const TakeBack&) {
        return Press::TakeBack;
      }
      // Step boundary after each record: F10 is honoured here.
      trap().boundary();
      // The end of the tablet's input ends the run as F10 does.
      if (got.endOfInput()) throw InputEnded{};
      record = std::move(got.record);
      if (record.button == 1) return Press::Point;
      if (record.button == 2) return Press::Finish;
    }
  }

  // A number typed behind "X = " or "Y = "; nothing for an empty answer.
  std::optional<double> askNumber(int row, char axis, bool emptyAllowed) {
    const std::string prompt = std::string(1, axis) + " = ";
    for (;;) {
      const std::string answer = halfWidthNumber(ask(row, prompt));
      if (trimBlanks(answer).empty()) {
        if (emptyAllowed) return std::nullopt;
      } else if (parseNumberAnswer(answer)) {
        // The answer as typed (full-width forms as ASCII), in double
        // precision (the fit's precision).
        return std::strtod(trimBlanks(answer).c_str(), nullptr);
      }
      inputEndedEnds();
      message(texts().refused);
    }
  }

  // An answer refused after the keys have ended can never be given: the end
  // of standard input ends the run, as in the digitizing run's dialogue.
  void inputEndedEnds() {
    if (console().keyboard().ended()) throw platform::EndRequested{};
  }

  // Whether the points taken can be fitted: 2 or more, not all on one line.
  bool setFits() const {
    return points_.size() >= 2 && digitizer::checkPointSet(points_) == digitizer::PointProblem::None;
  }

  // Whether the points can be finished now; if not, the message says why.
  bool finishable() {
    if (setFits()) return true;
    if (points_.size() < 2) message(t().too_few);
    else message(t().collinear, t().press_off_line);
    return false;
  }

  void collect() {
    screen();
    link_.emplace(p_.openPort(), trap());
    link_->send("SC6350,4620");
    link_->send("OC0");
    link_->send("ST");
    link_->send("PO");
    trap().boundary();

    const std::size_t wanted = previous_ ? std::min(previous_->points.size(), kMaxControlPoints) : kMaxControlPoints;
    for (;;) {
      const std::size_t number = points_.size() + 1;
      const bool full = points_.size() >= wanted;
      if (full) {
        // No more points are taken; a set on one line must lose one first.
        if (setFits()) {
          if (!previous_) message(t().full);
          break;
        }
        message(t().collinear, t().take_one_back);
      }
      line(kRowPrompt, t().press + " " + whole(number) + t().press_tail);
      if (previous_) {
        const ControlPoint& known = previous_->points[points_.size()];
        line(kRowX, "X = " + format("%.10g", known.sheetX));
        line(kRowY, "Y = " + format("%.10g", known.sheetY));
        line(kRowHint, "");
      } else {
        line(kRowX, "");
        line(kRowY, "");
        line(kRowHint, t().empty_x_finishes);
      }

      digitizer::DigitizerRecord record;
      const Press press = awaitPress(record);
      if (press == Press::TakeBack) {
        if (points_.empty()) {
          message(t().nothing_to_take_back);
        } else {
          points_.pop_back();
          if (!ground_.empty()) ground_.pop_back();
          message(t().taken_back);
        }
        redraw();
        continue;
      }
      if (press == Press::Finish) {
        if (finishable()) break;
        continue;
      }
      if (full) {
        message(t().full, t().take_one_back);
        continue;
      }

      ControlPoint cp;
      cp.tabletX = static_cast<double>(record.x) / 10;
      cp.tabletY = static_cast<double>(record.y) / 10;
      // A press on an earlier one is refused before its coordinates are
      // asked for.
      if (digitizer::checkPress(points_, cp.tabletX, cp.tabletY) != digitizer::PointProblem::None) {
        message(t().same_place, t().press_another);
        redraw();
        continue;
      }
      redraw(cp);
      line(kRowReadoutX, "X =" + format("%7.1f", cp.tabletX));
      line(kRowReadoutY, "Y =" + format("%7.1f", cp.tabletY));
      message("");
      digitizer::GroundPoint ground;
      if (previous_ && previous_->hasSystem()) {
        ground = previous_->ground[points_.size()];
        cp.sheetX = ground.x - previous_->ground[0].x;
        cp.sheetY = ground.y - previous_->ground[0].y;
      } else if (previous_) {
        cp.sheetX = previous_->points[points_.size()].sheetX;
        cp.sheetY = previous_->points[points_.size()].sheetY;
      } else {
        buttons(false);
        line(kRowPrompt, t().press + " " + whole(number) +
                             (p_.system == nullptr       ? t().sheet_tail
                              : p_.system->geographic() ? t().lonlat_tail
                                                        : t().ground_tail));
        std::optional<double> x = askNumber(kRowX, 'X', true);
        if (!x) {
          // RETURN on an empty X: the press is dropped and the points are
          // complete.
          redraw();
          if (finishable()) break;
          inputEndedEnds();
          continue;
        }
        std::optional<double> y = askNumber(kRowY, 'Y', false);
        cp.sheetX = *x;
        cp.sheetY = *y;
        if (p_.system != nullptr) {
          // Typed in the system: its ground metres, kept from the first
          // point's while the points are checked.
          if (!p_.system->toGround(*x, *y, ground.x, ground.y)) {
            message(t().not_in_system, t().press_another);
            redraw();
            continue;
          }
          const digitizer::GroundPoint first = ground_.empty() ? ground : ground_.front();
          cp.sheetX = ground.x - first.x;
          cp.sheetY = ground.y - first.y;
        }
      }

      const digitizer::PointProblem problem = digitizer::checkNewPoint(points_, cp);
      if (problem != digitizer::PointProblem::None) {
        const std::string& why = problem == digitizer::PointProblem::SamePlace ? t().same_place : t().same_sheet;
        message(why, t().press_another);
        redraw();
        continue;
      }
      points_.push_back(cp);
      if (inSystem()) ground_.push_back(ground);
      message("");
      redraw();
    }
    buttons(false);
  }

  // The residual table, the choice of the model, the file.
  void choose() {
    const std::optional<double> scale = toSheet();
    const CalibrationFit fit = digitizer::fitAll(points_);
    console().clear();
    console().locate(1, 16);
    console().printLine(t().title);

    // Header: point, tablet X Y, sheet X Y, then per model residual and
    // leave-one-out.
    // Columns: the number and the suspect's mark (3), tablet X and Y (8
    // each), sheet X and Y (9 each), then per model the residual and the
    // leave-one-out residual (7 each).
    std::string h1 = pad(t().column_point, 3) + padLeft(t().column_tablet, 16) + padLeft(t().column_sheet, 18);
    std::string h2 = std::string(3, ' ') + padLeft("X", 8) + padLeft("Y", 8) + padLeft("X", 9) + padLeft("Y", 9);
    for (int m = 0; m < digitizer::kModelCount; ++m) {
      h1 += padLeft(std::to_string(m + 1) + " " + t().model[m], 14);
      h2 += padLeft(t().column_residual, 7) + padLeft(t().column_loo, 7);
    }
    line(3, h1);
    line(4, h2);
    int row = 5;
    for (std::size_t i = 0; i < points_.size(); ++i, ++row) {
      const ControlPoint& cp = points_[i];
      std::string r = padLeft(whole(i + 1), 2) + (fit.suspect && *fit.suspect == i ? "*" : " ");
      r += format("%8.2f", cp.tabletX) + format("%8.2f", cp.tabletY);
      r += format("%9.2f", cp.sheetX) + format("%9.2f", cp.sheetY);
      for (const ModelFit& f : fit.models) {
        r += " " + residualCell(f.available ? std::optional<double>(f.residual[i]) : std::nullopt);
        r += " " + residualCell(f.available ? f.leaveOneOut[i] : std::nullopt);
      }
      line(row, r);
    }
    std::string rms = pad(t().row_rms, 37), worst = pad(t().row_worst, 37);
    for (const ModelFit& f : fit.models) {
      rms += " " + residualCell(f.available ? std::optional<double>(f.rms) : std::nullopt) + std::string(7, ' ');
      worst += " " + residualCell(f.available ? std::optional<double>(f.worst) : std::nullopt) + std::string(7, ' ');
    }
    line(row++, rms);
    line(row++, worst);
    if (fit.suspect) {
      line(row, t().suspect + " " + whole(*fit.suspect + 1) + t().suspect_tail);
    }
    if (fit.suspect) ++row;
    groundRows(fit, scale, row);
    row = 23;

    const int preferred = static_cast<int>(fit.preferred) + 1;
    int chosen = preferred;
    const std::string prompt = t().choose + std::to_string(preferred) + " " + t().model[preferred - 1] + ": ";
    for (;;) {
      std::string answer = ask(row, prompt);
      if (trimBlanks(answer).empty()) break;
      std::optional<float> v = parseNumberAnswer(answer);
      if (v && (*v == 1 || *v == 2 || *v == 3) && fit.models[static_cast<std::size_t>(*v) - 1].available) {
        chosen = static_cast<int>(*v);
        break;
      }
      inputEndedEnds();
      // The refusal below the prompt, which comes again in its row.
      line(row + 1, texts().refused);
    }

    digitizer::Calibration calibration = digitizer::makeCalibration(
        points_, fit, static_cast<CalibrationModel>(chosen - 1), p_.now ? p_.now() : std::string());
    if (scale) inSystemOf(calibration, *scale);
    calibration.accuracy = digitizer::accuracyFrom(calibration.leaveOneOut, calibration.scale);
    line(22, accuracyLine(calibration));
    std::unique_ptr<platform::OutputFile> file = p_.files.create(path_);
    file->append(digitizer::formatCalibration(calibration));
    file->close();
    if (calibration.hasSystem()) {
      // The same control points for QGIS's georeferencer, beside FILE.
      std::unique_ptr<platform::OutputFile> points = p_.files.create(path_ + ".points");
      points->append(digitizer::formatQgisPoints(calibration));
      points->close();
    }
    p_.screen.status().setCalibration(calibrationStatus(path_, calibration));

    line(23, t().saved + path_ + "  " + t().model[chosen - 1] + " RMS " + format("%.3f", calibration.rms) +
                 "mm");
    ask(24, t().return_ends);
  }

  // Below the table, as the rows before the prompt allow: the residuals in
  // ground metres at the map's scale, each model's check-point RMS with its
  // verdict, and the system with the scale.
  void groundRows(const CalibrationFit& fit, const std::optional<double>& scale, int row) {
    constexpr int kLastRow = 21;
    if (scale && row <= kLastRow) {
      std::string r = pad(t().row_rms_ground, 37), w = pad(t().row_worst_ground, 37);
      for (const ModelFit& f : fit.models) {
        r += " " + residualCell(f.available ? std::optional<double>(f.rms * *scale / 1000) : std::nullopt) +
             std::string(7, ' ');
        w += " " + residualCell(f.available ? std::optional<double>(f.worst * *scale / 1000) : std::nullopt) +
             std::string(7, ' ');
      }
      line(row++, r);
      if (row <= kLastRow) line(row++, w);
    }
    if (row <= kLastRow) {
      std::string c = pad(t().row_check, 37);
      for (const ModelFit& f : fit.models) {
        const digitizer::AccuracyStatement a = digitizer::accuracyFrom(f.leaveOneOut, scale ? *scale : 0);
        c += " " + residualCell(f.available && a.available ? std::optional<double>(a.rmsMm) : std::nullopt) + " " +
             pad(f.available && a.available ? (a.pass ? "NMAS" : "-") : "", 6);
      }
      line(row++, c);
    }
    if (scale && row <= kLastRow) {
      const std::string name = p_.system != nullptr && !previous_ ? p_.system->groundName() : previous_->system;
      line(row++, "1:" + format("%.0f", *scale) + "  " + name.substr(0, 70));
    }
  }

  void inSystemOf(digitizer::Calibration& c, double scale) {
    c.scale = scale;
    c.ground = ground_;
    c.origin = ground_.front();
    if (previous_ && previous_->hasSystem()) {
      c.system = previous_->system;
      c.typedSystem = previous_->typedSystem;
    } else {
      c.system = p_.system->groundDefinition();
      c.typedSystem = p_.system->typedDefinition();
    }
  }

  // The accuracy statement of the chosen model, on one row, with the
  // device's resolution where the row has room for it.
  std::string accuracyLine(const digitizer::Calibration& c) {
    const digitizer::AccuracyStatement& a = c.accuracy;
    std::string s;
    if (!a.available) {
      s = t().check_too_few;
    } else {
      s = t().row_check + format(" %.3fmm", a.rmsMm);
      if (c.hasSystem()) s += format(" %.3fm", a.rmsMm * c.scale / 1000);
      s += " " + t().row_worst + format(" %.3fmm", a.worstMm);
      s += " NMAS " + format("%.2fmm ", a.limitMm) + (a.pass ? t().nmas_pass : t().nmas_fail) + " (" +
           whole(a.within) + "/" + whole(a.checked) + ")";
    }
    const std::string device = "  " + t().resolution + format("%.3g", c.resolutionMm) + "mm";
    if (s.size() + device.size() + 1 + c.resolutionOf.size() <= 79) return s + device + " " + c.resolutionOf;
    if (s.size() + device.size() <= 79) return s + device;
    return s;
  }

  RunOutcome ended() {
    if (p_.endingBegins) p_.endingBegins();
    RunOutcome outcome;
    outcome.status = endStatus(trap());
    console().clear();
    if (link_) link_->close();
    return outcome;
  }

  std::string path_;
  const std::optional<digitizer::Calibration>& previous_;
  CalibrationPlatform& p_;
  modes::DrawingView view_;
  std::optional<digitizer::DigitizerLink> link_;
  std::vector<ControlPoint> points_;
  // With a coordinate system: each point's ground metres, in order (the
  // points' sheet values hold them from the first point's until the scale
  // is known).
  std::vector<digitizer::GroundPoint> ground_;
};

}  // namespace

RunOutcome runCalibration(const std::string& sjisPath, const std::optional<digitizer::Calibration>& previous,
                          CalibrationPlatform& platform) {
  CalibrationRun run(sjisPath, previous, platform);
  return run.execute();
}

std::string calibrationStatus(const std::string& sjisName, const digitizer::Calibration& calibration) {
  // The name without its folders.
  std::string name = sjisName;
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name + " " + calibrationTexts().model[static_cast<int>(calibration.model)] + " RMS " +
         format("%.3f", calibration.rms) + "mm";
}

}  // namespace mirudan::run
