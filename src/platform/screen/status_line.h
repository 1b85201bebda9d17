// The status line: one row below the 640 x 400 screen (the window's strip,
// a terminal's 26th row) that says what the station is doing. It is not part
// of the text plane, so the screen and its snapshots stay as they are; the
// displays show it where they have room.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entity_counts.h"

namespace mirudan::platform {

class StatusLine {
 public:
  static constexpr std::size_t kColumns = 80;

  // The run's answers: the base name (Shift JIS), 1/scale and the interval.
  void setRun(std::string_view sjisBaseName, float scale, float interval);
  // The input mode: 0 before the first mode, 1 line, 2 point, 3 curve.
  void setMode(int inputMode);
  // The LINE and POINT records written so far; shown from the first call on.
  void setCounts(EntityCounts counts);
  // The pointer's position in tablet units, where the tablet knows it live
  // (the built-in tablet); nothing when it is not known.
  void setPointer(std::optional<float> x, std::optional<float> y);
  // What the tablet is (a pen tablet's name and area), Shift JIS.
  void setSource(std::string_view sjis);
  // Whether ink snapping is on, where a scan is the tablet ("" for no
  // such part), Shift JIS.
  void setSnap(std::string_view sjis);
  // The calibration in use (its name, model and RMS), Shift JIS.
  void setCalibration(std::string_view sjis);
  // The latest event that is otherwise silent (Shift JIS); it stays until the
  // next one or clearEvent().
  void setEvent(std::string_view sjis);
  void clearEvent();
  const std::string& event() const { return event_; }
  // The points of the line chain being drawn, not yet written (not shown by
  // itself: the F10 message and the end of the run tell of them).
  void setOpenChain(int points) { openChain_ = points; }
  int openChain() const { return openChain_; }

  // The row as Shift JIS, at most 80 half-width columns: the parts that are
  // known, one blank between them, in the order name, 1/scale, interval,
  // mode, LINE and POINT counts, pointer, snapping, source, calibration,
  // event. When
  // they do not fit, the least needed go first (calibration, source,
  // interval, pointer, scale), then the file name gives up its beginning,
  // and what is still too long is cut at a character boundary.
  std::string text() const;
  // Grows with every change, so a display can tell when to show it again.
  std::uint64_t version() const { return version_; }

 private:
  void changed() { ++version_; }

  std::string baseName_;
  float scale_ = 0;
  float interval_ = 0;
  bool haveRun_ = false;
  int mode_ = 0;
  EntityCounts counts_;
  bool haveCounts_ = false;  // set once a drawing's counts are given
  std::optional<float> x_, y_;
  std::string snap_;
  std::string source_;
  std::string calibration_;
  std::string event_;
  int openChain_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace mirudan::platform
