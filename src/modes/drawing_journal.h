// The drawing's settings file (NAME.mirudan beside NAME.DXF): what a later
// run needs to take the drawing up where it ended.
//
// It is text, one item a line, each line ended by LF, and it only grows:
//
//   mirudan drawing 1
//   scale 50                   the scale denominator
//   interval 5                 the curve interval, tablet millimetres
//   text-file yes              yes: NAME.TXT is kept with NAME.DXF
//   calibration NAME           the calibration file the records went through
//   transform H0 ... H8        its tablet-to-sheet transform (absent: none)
//   start DXF TXT              the files' lengths after the header
//   element KIND LINES POINTS END [before VALUES SAMPLER] after VALUES SAMPLER segments N S...
//   stays segments N S...      lines drawn that belong to no element
//   cut END VALUES SAMPLER     a take-back: the elements past END are gone
//   state END... VALUES SAMPLER   the values when the run ended
//
// END is the files' lengths and record counts where an element ends (DXF
// bytes, TXT bytes, LINE records, POINT records, text records); KIND is
// line, point or curve, followed by the LINE and POINT records it wrote;
// "before" is left out when the element starts from what the one before it
// (or the last take-back) left;
// VALUES are the seven entity values (layer, linetype, colour, X1, Y1, X2,
// Y2), SAMPLER the seven values of the curve sampler (AX, AY, DX, DY, PX,
// PY, M); a segment S is the drawing view's line: its two ends in pixels,
// its colour number and 0 (a segment) or 1 (an arm of a point's cross).
// Every number is written so that reading it back gives the same value bit
// for bit.
//
// The file is written before the drawing's files at every write, so a run
// that is killed leaves it describing at least what they hold; a reader
// drops a last line without its end and the elements that end past what
// the files hold.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity_counts.h"
#include "modes/curve_mode.h"
#include "modes/drawing_view.h"
#include "modes/run_settings.h"
#include "output/drawing_output.h"
#include "output/entity_values.h"
#include "platform/features/feature_sink.h"

namespace mirudan::modes {

// The state one element leaves to the next.
struct CarriedState {
  output::EntityValues values;
  CurveSampler sampler;
};

struct JournalSegment {
  DrawingView::Pixel from{0, 0};
  DrawingView::Pixel to{0, 0};
  int colour = 0;
  DrawingView::Stroke stroke = DrawingView::Stroke::Segment;
};

struct JournalEntry {
  bool stays = false;  // lines of no element
  bool curve = false;
  EntityCounts written;
  output::OutputMark end;  // where the element ends (stays: unused)
  CarriedState before;
  bool beforeIsLast = false;  // before is what the element before it left
  CarriedState after;
  std::vector<JournalSegment> segments;
};

// A settings file as read back.
struct DrawingJournalContents {
  RunSettings settings;  // without the base name
  std::string calibrationName;
  std::optional<std::array<double, 9>> transform;
  output::OutputMark start;
  std::vector<JournalEntry> entries;
  // The values when the run ended, and where the files then ended.
  std::optional<CarriedState> finalState;
  output::OutputMark finalEnd;
};

// The file's first lines.
std::string journalStart(const RunSettings& settings, const std::string& calibrationName,
                         const std::array<double, 9>* transform);
// The line of where the header ends, which follows them once it is written.
std::string journalStartMark(const output::OutputMark& start);
// Reads the file's text; nothing (with the reason) when it is not a
// settings file of this station.
std::optional<DrawingJournalContents> readJournal(std::string_view text, std::string& why);

// The same values, bit for bit.
bool same(const CarriedState& a, const CarriedState& b);

// The line of one entry, as DrawingJournal writes it.
std::string formatEntry(const JournalEntry& entry);

// Where a drawing taken up goes on from, once the entries are cut back to
// the files as they are (`files` their lengths, records counted).
struct ResumePoint {
  std::vector<JournalEntry> entries;  // those the files hold
  CarriedState state;                 // the values the next element starts from
  // The files end exactly where the last entry (or the header) ends, so the
  // values are those of one sitting; false when the files hold records the
  // settings file does not describe.
  bool exact = false;
};
ResumePoint resumePoint(const DrawingJournalContents& contents, const output::OutputMark& files);

// The map feature the modes gave an entry's element when it was digitized
// (none for lines that stay): a chain or a curve one line string through
// one point more than its LINE records, a point press one point on the
// layer its values chose.
std::optional<platform::FeatureSink::Earlier> featureOf(const JournalEntry& entry);

// Writes the settings file's lines as the run goes: the lines the drawing
// view draws, each element as it is finished, take-backs, the values at
// the end. Lines go out through `write` (the drawing output's settings
// file, written before the drawing's files).
class DrawingJournal {
 public:
  explicit DrawingJournal(std::function<void(std::string_view)> write) : write_(std::move(write)) {}

  void segment(DrawingView::Pixel from, DrawingView::Pixel to, int colour, DrawingView::Stroke stroke);
  // The last segment drawn is taken back (a chain's last point).
  void dropLast();
  // An element is finished: where it began, the values before it, and what
  // it left.
  void finished(bool curve, EntityCounts written, const CarriedState& before, const output::OutputMark& end,
                const CarriedState& after);
  // The lines drawn since the last element belong to no element.
  void stays();
  // An element left without records: its lines (if any) stay.
  void abandoned() { stays(); }
  // The files were cut back to `to`.
  void cut(const output::OutputMark& to, const CarriedState& now);
  // Where a drawing taken up goes on: what its last element left.
  void resumeFrom(const CarriedState& last) { last_ = last; }
  // The run ends with these values, the files ending at `end`.
  void state(const output::OutputMark& end, const CarriedState& now);

 private:
  // The lines of the element in progress go out in chunks of this many
  // ("lines" lines, which the element's own line then completes), so a
  // curve of a million vertices is never held whole in memory.
  static constexpr std::size_t kLinesChunk = 4096;

  std::function<void(std::string_view)> write_;
  std::vector<JournalSegment> pending_;
  std::size_t pendingWritten_ = 0;  // lines of the element in progress already out in chunks
  CarriedState last_;  // what the last element written left
};

}  // namespace mirudan::modes
