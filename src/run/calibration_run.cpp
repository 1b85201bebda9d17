#include "run/calibration_run.h"

#include <algorithm>
#include <array>
#include <cctype>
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
// Rows of the table's screen: the keys below the table (then the accuracy
// statement), the model's prompt, and the prompt's messages below it.
constexpr int kRowTableKeys = 22;
constexpr int kRowChoice = 23;

// A chosen model whose RMS is above this (mm on the paper) is taken only when
// chosen once more.
constexpr double kRmsWarnMm = 0.5;
// Where the points' labels may stand: over the frame's rows and columns.
constexpr int kFirstLabelRow = 3;
constexpr int kLastLabelRow = 23;
constexpr int kFirstLabelColumn = 22;

// Colours of the crosses: taken points white, the press being typed green,
// where the next press of a recalibration is expected red.
constexpr int kTaken = modes::DrawingView::kDefault;
constexpr int kPending = modes::DrawingView::kGreen;
constexpr int kExpected = 2;
// The residual arrows, and a point left out of the fit with its arrow.
constexpr int kArrow = 6;
constexpr int kLeftOut = 3;
// How many times as long as the residual its arrow is drawn.
constexpr double kResidualScale = 100;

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
      : path_(path), previous_(previous), p_(p), view_(p.console, p.screen) {
    if (previous_) {
      order_ = previous_->order();
      if (order_.size() > kMaxControlPoints) order_.resize(kMaxControlPoints);
    }
  }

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
  // the tablet millimetres to the ground metres of the points in the fit,
  // and every point's sheet millimetres at that scale from the first
  // point's ground coordinates. Nothing without a system, or when the fit
  // gives no scale.
  std::optional<double> toSheet() {
    if (!inSystem() || entries_.empty()) return std::nullopt;
    const digitizer::GroundPoint origin = entries_.front().ground;
    std::vector<ControlPoint> metres;
    for (const Entry& e : entries_) {
      if (!e.used()) continue;
      ControlPoint m = e.cp;
      m.sheetX = e.ground.x - origin.x;
      m.sheetY = e.ground.y - origin.y;
      metres.push_back(m);
    }
    const std::optional<digitizer::SheetTransform> fit =
        digitizer::fitModel(CalibrationModel::Similarity, metres);
    if (!fit) return std::nullopt;
    const double scale = std::hypot(fit->h[0], fit->h[3]) * 1000;
    if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
    for (Entry& e : entries_) {
      e.cp.sheetX = (e.ground.x - origin.x) * 1000 / scale;
      e.cp.sheetY = (e.ground.y - origin.y) * 1000 / scale;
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
    // The points' labels on the row, where the text leaves them room.
    for (const Label& l : labels_)
      if (l.row == row && l.column > static_cast<int>(text.size()) + 1) putLabel(l);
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

  // A point as the press screen shows it: its cross, and beside it its
  // number and its typed coordinates (none while they are typed).
  struct Shown {
    double x = 0, y = 0;  // tablet millimetres
    int colour = kTaken;
    platform::SheetOverlay::MarkKind kind = platform::SheetOverlay::MarkKind::ControlPoint;
    std::size_t number = 0;
    std::optional<std::pair<double, double>> typed;
    bool labelLeft = false;  // the label rather left of the cross
    // The residual arrow (tablet millimetres, magnified), for the sheet
    // window; the press screen draws its own.
    std::optional<std::pair<double, double>> arrow = std::nullopt;
  };

  static std::string labelText(const Shown& p) {
    std::string text = whole(p.number);
    if (p.typed) text += " " + format("%.10g", p.typed->first) + "," + format("%.10g", p.typed->second);
    return text;
  }

  // A label of the text plane over the frame.
  struct Label {
    int row = 0, column = 0;
    std::string text;
  };
  void putLabel(const Label& l) {
    console().locate(l.row, l.column);
    console().print(l.text);
  }

  // The label's place: right of the cross on its row, else left of it, on
  // the nearest row (within two) where it overlaps no other label and stays
  // within the frame's columns.
  void placeLabel(const Shown& p) {
    const std::string text = labelText(p);
    const int width = static_cast<int>(text.size());
    const modes::DrawingView::Pixel c = modes::DrawingView::map(static_cast<float>(p.x), static_cast<float>(p.y));
    const int px = static_cast<int>(std::lround(c.x)), py = static_cast<int>(std::lround(c.y));
    const int row0 = std::clamp(py / 16 + 1, kFirstLabelRow, kLastLabelRow);
    // The first column wholly right of the cross's arm (5 pixels), and the
    // last wholly left of it.
    const int right = (px + 6 + 7) / 8 + 1, leftEnd = (px - 6 - 7) / 8 + 1;
    const auto fits = [&](int row, int column) {
      if (row < kFirstLabelRow || row > kLastLabelRow || column < kFirstLabelColumn ||
          column + width - 1 > platform::ScreenModel::kColumns - 1)
        return false;
      for (const Label& l : labels_)
        if (l.row == row && column <= l.column + static_cast<int>(l.text.size()) && l.column <= column + width)
          return false;
      return true;
    };
    for (int d : {0, 1, -1, 2, -2}) {
      const int left = leftEnd - width + 1;
      for (int column : {p.labelLeft ? left : right, p.labelLeft ? right : left}) {
        if (!fits(row0 + d, column)) continue;
        labels_.push_back({row0 + d, column, text});
        putLabel(labels_.back());
        return;
      }
    }
    // No room: the number alone, right of the cross, over what is there.
    Label l{row0, std::clamp(right, kFirstLabelColumn, platform::ScreenModel::kColumns - 3), whole(p.number)};
    labels_.push_back(l);
    putLabel(l);
  }

  // The frame with the points, and the count at row 10.
  void drawPoints(const std::vector<Shown>& points) {
    p_.screen.clearGraphics();
    view_.drawFrame();
    for (const Label& l : labels_) {
      console().locate(l.row, l.column);
      console().print(std::string(l.text.size(), ' '));
    }
    labels_.clear();
    for (const Shown& p : points) cross(p.x, p.y, p.colour);
    for (const Shown& p : points) placeLabel(p);
    showOnSheet(points);
  }

  // The points as marks of the sheet window, with their labels and arrows.
  void showOnSheet(const std::vector<Shown>& points) {
    if (p_.overlay != nullptr) {
      std::vector<platform::SheetOverlay::Mark> marks;
      for (const Shown& p : points) {
        platform::SheetOverlay::Mark m{{static_cast<float>(p.x), static_cast<float>(p.y)}, p.kind, labelText(p), {}};
        if (p.arrow)
          m.arrowTo = platform::SheetOverlay::Point{static_cast<float>(p.x + p.arrow->first),
                                                    static_cast<float>(p.y + p.arrow->second)};
        marks.push_back(std::move(m));
      }
      p_.overlay->setMarks(std::move(marks));
    }
  }

  // The typed coordinates of a point to show: those typed in this run,
  // else the sheet (or, in a system, ground) coordinates it has.
  static std::pair<double, double> shownCoordinates(const digitizer::OrderedPoint& o, bool system) {
    return system ? std::pair{o.ground.x, o.ground.y} : std::pair{o.point.sheetX, o.point.sheetY};
  }

  // The press screen while the points are collected: every taken point, the
  // pending press, and where the next press of a recalibration is expected.
  void redraw(const std::optional<ControlPoint>& pending = std::nullopt) {
    using Kind = platform::SheetOverlay::MarkKind;
    std::vector<Shown> shown;
    if (previous_ && !pending && points_.size() < order_.size() && order_[points_.size()].pressed) {
      const digitizer::OrderedPoint& next = order_[points_.size()];
      shown.push_back({next.point.tabletX, next.point.tabletY, kExpected, Kind::ExpectedControlPoint,
                       points_.size() + 1, shownCoordinates(next, previous_->hasSystem())});
    }
    for (std::size_t i = 0; i < points_.size(); ++i)
      shown.push_back({points_[i].tabletX, points_[i].tabletY, kTaken, Kind::ControlPoint, i + 1, typed_[i]});
    if (pending)
      shown.push_back({pending->tabletX, pending->tabletY, kPending, Kind::PendingControlPoint, points_.size() + 1,
                       std::nullopt});
    drawPoints(shown);
    line(kRowStatus, t().status_points + whole(points_.size()));
  }

  // The press screen; `collecting`: with the points taken so far.
  void screen(bool collecting = true) {
    labels_.clear();
    console().clear();
    console().locate(1, 16);
    console().printLine(t().title);
    // While a point is pressed again, button 1 and BACKSPACE go back to
    // the table instead of finishing or taking a point back.
    for (int i = 0; i < 3; ++i) {
      console().locate(3 + i, 1);
      console().printLine(i == 0 || collecting ? t().help[i] : t().help_again[i - 1]);
    }
    console().locate(7, 1);
    console().printLine(t().help[3]);
    console().locate(8, 1);
    console().printLine(t().mode_title);
    if (collecting) redraw();
  }

  // A value no tablet gives (not finite, beyond the tablet's range) never
  // becomes a control point: the press is refused, and the status line and
  // the message rows say why.
  bool offTablet(const digitizer::DigitizerRecord& record) {
    if (digitizer::onTablet(record)) return false;
    p_.screen.status().setEvent(texts().record_off_tablet);
    message(texts().record_off_tablet, t().press_another);
    return true;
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
    // Keys typed before the end are still answers.
    if (console().keyboard().ended() && console().keyboard().front() == nullptr) throw platform::EndRequested{};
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

    const std::size_t wanted = previous_ ? order_.size() : kMaxControlPoints;
    for (;;) {
      const std::size_t number = points_.size() + 1;
      const bool full = points_.size() >= wanted;
      if (full) {
        // No more points are taken; a set on one line must lose one first.
        // A recalibration's set is complete; a new one ends at button 1.
        if (setFits() && previous_) break;
        if (setFits()) message(t().full, t().finish_with_1);
        else message(t().collinear, t().take_one_back);
      }
      line(kRowPrompt, full ? "" : t().press + " " + whole(number) + t().press_tail);
      if (previous_ && !full) {
        const ControlPoint& known = order_[points_.size()].point;
        line(kRowX, "X = " + format("%.10g", known.sheetX));
        line(kRowY, "Y = " + format("%.10g", known.sheetY));
        line(kRowHint, "");
      } else {
        line(kRowX, "");
        line(kRowY, "");
        line(kRowHint, full ? "" : t().empty_x_finishes);
      }

      digitizer::DigitizerRecord record;
      const Press press = awaitPress(record);
      if (press == Press::TakeBack) {
        if (points_.empty()) {
          message(t().nothing_to_take_back);
        } else {
          points_.pop_back();
          typed_.pop_back();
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
        // A press past the most taken is told so.
        message(t().full, setFits() ? t().finish_with_1 : t().take_one_back);
        continue;
      }

      if (offTablet(record)) {
        redraw();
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
      std::pair<double, double> typed;
      if (previous_) {
        const digitizer::OrderedPoint& known = order_[points_.size()];
        typed = shownCoordinates(known, previous_->hasSystem());
        if (previous_->hasSystem()) {
          ground = known.ground;
          cp.sheetX = ground.x - order_[0].ground.x;
          cp.sheetY = ground.y - order_[0].ground.y;
        } else {
          cp.sheetX = known.point.sheetX;
          cp.sheetY = known.point.sheetY;
        }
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
        typed = {*x, *y};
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
      typed_.push_back(typed);
      if (inSystem()) ground_.push_back(ground);
      message("");
      redraw();
    }
    buttons(false);

    // The points as the table shows them: those pressed, then those of a
    // recalibration finished before they were pressed.
    for (std::size_t i = 0; i < points_.size(); ++i) {
      Entry e;
      e.cp = points_[i];
      if (i < ground_.size()) e.ground = ground_[i];
      e.typed = typed_[i];
      entries_.push_back(e);
    }
    for (std::size_t i = points_.size(); i < order_.size(); ++i) {
      Entry e;
      e.cp.sheetX = order_[i].point.sheetX;
      e.cp.sheetY = order_[i].point.sheetY;
      e.ground = order_[i].ground;
      e.typed = shownCoordinates(order_[i], previous_->hasSystem());
      e.lastPress = order_[i].pressed ? std::optional<ControlPoint>(order_[i].point) : std::nullopt;
      e.pressed = false;
      entries_.push_back(e);
    }
  }

  // The points in the fit, and where each stands among all the points.
  std::vector<ControlPoint> usedPoints(std::vector<std::size_t>* at = nullptr) const {
    std::vector<ControlPoint> used;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].used()) continue;
      used.push_back(entries_[i].cp);
      if (at) at->push_back(i);
    }
    return used;
  }

  // The residual table, as often as a point is left out, taken back in or
  // pressed again; then the choice of the model, and the file.
  void choose() {
    for (;;) {
      const std::optional<double> scale = toSheet();
      std::vector<std::size_t> at;
      const std::vector<ControlPoint> used = usedPoints(&at);
      const CalibrationFit fit = digitizer::fitAll(used);
      const std::optional<std::size_t> suspect =
          fit.suspect ? std::optional<std::size_t>(at[*fit.suspect]) : std::nullopt;
      table(fit, suspect, scale);
      const std::optional<int> chosen = askModel(fit);
      if (!chosen) continue;
      save(used, fit, *chosen, scale);
      return;
    }
  }

  void table(const CalibrationFit& fit, const std::optional<std::size_t>& suspect, const std::optional<double>& scale) {
    labels_.clear();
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
    std::size_t k = 0;  // the point's place in the fit
    for (std::size_t i = 0; i < entries_.size(); ++i, ++row) {
      const Entry& e = entries_[i];
      const ControlPoint& cp = e.cp;
      const bool suspected = suspect.value_or(entries_.size()) == i;
      const char* mark = e.dropped ? "x" : suspected ? "*" : " ";
      std::string r = padLeft(whole(i + 1), 2) + mark;
      if (e.pressed) r += format("%8.2f", cp.tabletX) + format("%8.2f", cp.tabletY);
      else r += padLeft("-", 8) + padLeft("-", 8);
      r += format("%9.2f", cp.sheetX) + format("%9.2f", cp.sheetY);
      for (const ModelFit& f : fit.models) {
        std::optional<double> residual, left;
        if (f.available && e.used()) {
          residual = f.residual[k];
          left = f.leaveOneOut[k];
        } else if (f.available && e.pressed) {
          // A point left out: its error at the fit made without it.
          double sx, sy;
          if (f.transform.apply(cp.tabletX, cp.tabletY, sx, sy)) left = std::hypot(sx - cp.sheetX, sy - cp.sheetY);
        }
        r += " " + residualCell(residual) + " " + residualCell(left);
      }
      if (e.used()) ++k;
      line(row, r);
    }
    std::string rms = pad(t().row_rms, 37), worst = pad(t().row_worst, 37);
    for (const ModelFit& f : fit.models) {
      rms += " " + residualCell(f.available ? std::optional<double>(f.rms) : std::nullopt) + std::string(7, ' ');
      worst += " " + residualCell(f.available ? std::optional<double>(f.worst) : std::nullopt) + std::string(7, ' ');
    }
    line(row++, rms);
    line(row++, worst);
    if (suspect) {
      line(row, t().suspect + " " + whole(*suspect + 1) + t().suspect_tail);
    }
    if (suspect) ++row;
    groundRows(fit, scale, row);
    line(kRowTableKeys, t().table_keys);
    // With the table, the sheet window shows the default model's arrows.
    showOnSheet(withArrows(fit.models[static_cast<std::size_t>(fit.preferred)]));
  }

  // The model chosen at the prompt; nothing when a point was left out,
  // taken back in or pressed again (the table is then shown anew). A model
  // whose RMS is above the limit is taken only when chosen twice in a row.
  std::optional<int> askModel(const CalibrationFit& fit) {
    const int row = kRowChoice;
    const int preferred = static_cast<int>(fit.preferred) + 1;
    const std::string prompt = t().choose + std::to_string(preferred) + " " + t().model[preferred - 1] + ": ";
    std::optional<int> warned;
    for (;;) {
      const std::string answer = trimBlanks(halfWidthNumber(ask(row, prompt)));
      std::optional<int> chosen;
      if (answer.empty()) {
        chosen = preferred;
      } else if (answer.size() >= 2 && (std::toupper(static_cast<unsigned char>(answer[0])) == 'D' ||
                                        std::toupper(static_cast<unsigned char>(answer[0])) == 'P')) {
        const std::optional<std::size_t> n = pointNumber(answer.substr(1));
        const bool drop = std::toupper(static_cast<unsigned char>(answer[0])) == 'D';
        if (!n) {
          line(row + 1, t().no_such_point);
        } else if (drop && !entries_[*n].pressed) {
          line(row + 1, t().not_pressed);
        } else if (drop && !toggleDrop(*n)) {
          line(row + 1, t().rest_cannot_fit);
        } else {
          if (!drop) pressAgain(*n);
          return std::nullopt;
        }
        inputEndedEnds();
        continue;
      } else if (std::toupper(static_cast<unsigned char>(answer[0])) == 'V') {
        std::optional<int> model = modelNumber(fit, answer.substr(1));
        if (trimBlanks(answer.substr(1)).empty()) model = preferred;
        if (model) {
          residualPlot(fit, *model);
          return std::nullopt;
        }
      } else {
        chosen = modelNumber(fit, answer);
      }
      if (!chosen) {
        inputEndedEnds();
        // The refusal below the prompt, which comes again in its row.
        line(row + 1, texts().refused);
        continue;
      }
      const double rms = fit.models[static_cast<std::size_t>(*chosen - 1)].rms;
      // The end of the keys is no answer to the warning: nothing is written.
      if (warned && console().lastLineEndedByInput()) throw platform::EndRequested{};
      if (rms > kRmsWarnMm && warned != chosen) {
        // Said once; the same choice again takes it.
        warned = chosen;
        line(row + 1, "RMS " + format("%.3f", rms) + "mm > " + format("%.1f", kRmsWarnMm) + "mm  " + t().rms_high);
        inputEndedEnds();
        continue;
      }
      return chosen;
    }
  }

  // The model numbered by the answer (1 to 3), when it is available.
  static std::optional<int> modelNumber(const CalibrationFit& fit, const std::string& answer) {
    std::optional<float> v = parseNumberAnswer(answer);
    if (v && (*v == 1 || *v == 2 || *v == 3) && fit.models[static_cast<std::size_t>(*v) - 1].available)
      return static_cast<int>(*v);
    return std::nullopt;
  }

  // The points of the fit with their residuals as arrows, kResidualScale
  // times as long, from each press towards where the model puts its sheet
  // coordinates on the tablet; a point left out in its own colour, with its
  // error at the fit made without it. A model's number shows that model's;
  // any other answer goes back to the table.
  void residualPlot(const CalibrationFit& fit, int model) {
    for (;;) {
      const ModelFit& f = fit.models[static_cast<std::size_t>(model - 1)];
      labels_.clear();
      console().clear();
      console().locate(1, 16);
      console().printLine(t().title);
      const std::vector<Shown> shown = withArrows(f);
      drawPoints(shown);
      for (const Shown& p : shown)
        if (p.arrow) arrow(p.x, p.y, p.arrow->first, p.arrow->second, p.colour == kLeftOut ? kLeftOut : kArrow);
      line(3, t().plot_title + std::to_string(model) + " " + t().model[model - 1]);
      line(4, t().plot_scale + format("%.0f", kResidualScale));
      line(5, "RMS " + format("%.3f", f.rms) + "mm");
      line(7, t().plot_left_out);
      line(8, t().plot_models);
      const std::string answer = trimBlanks(halfWidthNumber(ask(kRowPrompt, t().back_to_table_return)));
      const std::optional<int> other = modelNumber(fit, answer);
      if (!other) return;
      model = *other;
    }
  }

  // The pressed points with their residual arrows under the model, in
  // tablet millimetres as drawn (kResidualScale times the residual), each
  // label on the side its arrow does not point to.
  std::vector<Shown> withArrows(const ModelFit& f) const {
    using Kind = platform::SheetOverlay::MarkKind;
    std::vector<Shown> shown;
    std::optional<std::array<double, 9>> back;
    if (f.available) back = inverse(f.transform.h);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (!e.pressed) continue;
      std::optional<std::pair<double, double>> a;
      double tx, ty;
      digitizer::SheetTransform inv;
      if (back) inv.h = *back;
      if (back && inv.apply(e.cp.sheetX, e.cp.sheetY, tx, ty))
        a = std::pair{(tx - e.cp.tabletX) * kResidualScale, (ty - e.cp.tabletY) * kResidualScale};
      shown.push_back({e.cp.tabletX, e.cp.tabletY, e.dropped ? kLeftOut : kTaken,
                       e.dropped ? Kind::LeftOutControlPoint : Kind::ControlPoint, i + 1, std::nullopt,
                       a && a->first > 0, a});
    }
    return shown;
  }

  // An arrow from tablet (x, y) mm by (dx, dy) mm, cut at the frame (without
  // its head when cut).
  void arrow(double x, double y, double dx, double dy, int colour) {
    const modes::DrawingView::Pixel a = modes::DrawingView::map(static_cast<float>(x), static_cast<float>(y));
    double bx = a.x + dx * 0.75, by = a.y - dy * 0.75;
    double cut = 1;
    const auto limit = [&](double from, double to, double lo, double hi) {
      if (to < lo) cut = std::min(cut, (lo - from) / (to - from));
      if (to > hi) cut = std::min(cut, (hi - from) / (to - from));
    };
    limit(a.x, bx, 171, 629);
    limit(a.y, by, 41, 359);
    cut = std::max(cut, 0.0);
    bx = a.x + (bx - a.x) * cut;
    by = a.y + (by - a.y) * cut;
    const float ex = static_cast<float>(bx), ey = static_cast<float>(by);
    view_.segment(a, {ex, ey}, colour);
    const double len = std::hypot(bx - a.x, by - a.y);
    if (cut < 1 || len < 4) return;
    // The head: two strokes of 4 pixels at 30 degrees either side.
    const double ux = (a.x - bx) / len, uy = (a.y - by) / len;
    for (double s : {-1.0, 1.0}) {
      const double c = std::cos(M_PI / 6), n = std::sin(M_PI / 6) * s;
      view_.segment({ex, ey}, {static_cast<float>(bx + 4 * (ux * c - uy * n)), static_cast<float>(by + 4 * (ux * n + uy * c))},
                    colour);
    }
  }

  // The inverse of a plane projective transform; nothing when it has none.
  static std::optional<std::array<double, 9>> inverse(const std::array<double, 9>& h) {
    const double a = h[4] * h[8] - h[5] * h[7], b = h[5] * h[6] - h[3] * h[8], c = h[3] * h[7] - h[4] * h[6];
    const double det = h[0] * a + h[1] * b + h[2] * c;
    if (!(std::abs(det) > 0) || !std::isfinite(det)) return std::nullopt;
    return std::array<double, 9>{a / det,
                                 (h[2] * h[7] - h[1] * h[8]) / det,
                                 (h[1] * h[5] - h[2] * h[4]) / det,
                                 b / det,
                                 (h[0] * h[8] - h[2] * h[6]) / det,
                                 (h[2] * h[3] - h[0] * h[5]) / det,
                                 c / det,
                                 (h[1] * h[6] - h[0] * h[7]) / det,
                                 (h[0] * h[4] - h[1] * h[3]) / det};
  }

  // The index of the point numbered by the text (1 to the count).
  std::optional<std::size_t> pointNumber(const std::string& text) const {
    const std::string n = trimBlanks(text);
    if (n.empty() || n.size() > 2) return std::nullopt;
    for (char c : n)
      if (c < '0' || c > '9') return std::nullopt;
    const std::size_t v = static_cast<std::size_t>(std::stoi(n));
    if (v < 1 || v > entries_.size()) return std::nullopt;
    return v - 1;
  }

  // Leaves a pressed point out of the fit, or takes it back in; false (and
  // nothing changed) when the points left could not be fitted.
  bool toggleDrop(std::size_t i) {
    entries_[i].dropped = !entries_[i].dropped;
    const std::vector<ControlPoint> used = usedPoints();
    if (used.size() >= 2 && digitizer::checkPointSet(used) == digitizer::PointProblem::None) return true;
    entries_[i].dropped = !entries_[i].dropped;
    return false;
  }

  // The press screen for one point: Z presses it again (or for the first
  // time), button 1 or BACKSPACE goes back to the table as it was.
  bool pressAgain(std::size_t i) {
    using Kind = platform::SheetOverlay::MarkKind;
    Entry& e = entries_[i];
    screen(false);
    for (;;) {
      std::vector<Shown> shown;
      const std::optional<ControlPoint> last = e.pressed ? std::optional<ControlPoint>(e.cp) : e.lastPress;
      if (last) shown.push_back({last->tabletX, last->tabletY, kExpected, Kind::ExpectedControlPoint, i + 1, e.typed});
      for (std::size_t j = 0; j < entries_.size(); ++j)
        if (j != i && entries_[j].pressed)
          shown.push_back({entries_[j].cp.tabletX, entries_[j].cp.tabletY,
                           entries_[j].dropped ? kLeftOut : kTaken,
                           entries_[j].dropped ? Kind::LeftOutControlPoint : Kind::ControlPoint, j + 1,
                           entries_[j].typed});
      drawPoints(shown);
      line(kRowStatus, t().status_points + whole(usedPoints().size()));
      line(kRowPrompt, t().press + " " + whole(i + 1) + t().press_tail);
      line(kRowX, "X = " + format("%.10g", e.cp.sheetX));
      line(kRowY, "Y = " + format("%.10g", e.cp.sheetY));
      line(kRowHint, t().back_to_table);

      digitizer::DigitizerRecord record;
      const Press press = awaitPress(record);
      buttons(false);
      if (press != Press::Point) return false;
      if (offTablet(record)) continue;
      const double x = static_cast<double>(record.x) / 10, y = static_cast<double>(record.y) / 10;
      std::vector<ControlPoint> others;
      for (std::size_t j = 0; j < entries_.size(); ++j)
        if (j != i && entries_[j].pressed) others.push_back(entries_[j].cp);
      if (digitizer::checkPress(others, x, y) != digitizer::PointProblem::None) {
        message(t().same_place, t().press_another);
        continue;
      }
      if (e.pressed) e.lastPress = e.cp;
      e.cp.tabletX = x;
      e.cp.tabletY = y;
      e.pressed = true;
      e.dropped = false;
      return true;
    }
  }

  void save(const std::vector<ControlPoint>& used, const CalibrationFit& fit, int chosen,
            const std::optional<double>& scale) {
    digitizer::Calibration calibration = digitizer::makeCalibration(
        used, fit, static_cast<CalibrationModel>(chosen - 1), p_.now ? p_.now() : std::string());
    if (scale) inSystemOf(calibration, *scale);
    // The points not in the fit keep their coordinates for the next run.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].used()) continue;
      digitizer::UnpressedPoint u;
      u.at = i;
      u.sheetX = entries_[i].cp.sheetX;
      u.sheetY = entries_[i].cp.sheetY;
      if (calibration.hasSystem()) u.ground = entries_[i].ground;
      calibration.unpressed.push_back(u);
    }
    calibration.accuracy = digitizer::accuracyFrom(calibration.leaveOneOut, calibration.scale);
    line(kRowTableKeys, accuracyLine(calibration));
    line(kRowChoice + 1, "");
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

    line(kRowChoice, t().saved + path_ + "  " + t().model[chosen - 1] + " RMS " + format("%.3f", calibration.rms) +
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
    c.ground.clear();
    for (const Entry& e : entries_)
      if (e.used()) c.ground.push_back(e.ground);
    c.origin = entries_.front().ground;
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
  // Per taken point, the coordinates shown beside it.
  std::vector<std::pair<double, double>> typed_;
  // An earlier calibration's points in order, pressed or not (at most the
  // most taken).
  std::vector<digitizer::OrderedPoint> order_;

  // A point of the table: pressed (and perhaps left out of the fit), or
  // kept from an earlier calibration without a press.
  struct Entry {
    ControlPoint cp;  // its tablet values only when pressed
    digitizer::GroundPoint ground;
    std::pair<double, double> typed;
    bool pressed = true;
    bool dropped = false;
    // Where it was pressed before (shown while it is pressed again).
    std::optional<ControlPoint> lastPress;
    bool used() const { return pressed && !dropped; }
  };
  std::vector<Entry> entries_;
  std::vector<Label> labels_;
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
