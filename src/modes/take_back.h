// Taking back what was digitized last (BACKSPACE in the digitizing phase).
//
// The history of the run's recent elements: for each, where the two files
// ended before it, the run's values before it (the entity values and curve
// mode's sampler), the status word and read-out rows before it, and the lines
// it drew. Taking an element back cuts its records off the end of both files,
// puts the values and rows back, and recomposes the drawing: a picture of
// everything older than the history, then the lines of the elements still in
// it, then those of the element in progress (a line chain's provisional
// segments), each in its colour and in its order. So the screen and the files
// are those of the same run without the element.
//
// The history is bounded, in elements and in lines: what falls out of it is
// painted into the picture and can no longer be taken back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "entity_counts.h"
#include "modes/curve_mode.h"
#include "modes/drawing_journal.h"
#include "modes/drawing_view.h"
#include "output/drawing_output.h"
#include "output/entity_values.h"
#include "platform/features/feature_sink.h"
#include "platform/screen/screen_model.h"
#include "platform/sheet/sheet_overlay.h"

namespace mirudan::modes {

class TakeBack : public DrawingView::Recorder {
 public:
  // Elements and lines the history holds at most. A line takes 20 bytes, so
  // a full history stays near 3 MiB.
  static constexpr std::size_t kMaxElements = 1000;
  static constexpr std::size_t kMaxLines = 131072;


  TakeBack(output::DrawingOutput& output, platform::ScreenModel& screen, output::EntityValues& values,
           std::size_t maxElements = kMaxElements, std::size_t maxLines = kMaxLines);

  // Curve mode's sampler: its values carry from one curve to the next, so
  // taking a curve back puts them back too.
  void watch(CurveSampler& sampler) { sampler_ = &sampler; }
  // The sheet window's overlay, which holds the same lines as the drawing
  // view drew them: what is taken back is taken off it too.
  void watch(platform::SheetOverlay& overlay) { overlay_ = &overlay; }
  // The drawing's settings file, told of every element, line and take-back
  // (null: none).
  void journal(DrawingJournal* journal) { journal_ = journal; }

  // A drawing taken up: an element of an earlier run begins again, as
  // begin() would have begun it, with where the files ended and the values
  // before it; `feature` is the layer of its map feature when the map
  // features hold it. Its lines are drawn next and finish() ends it.
  void restore(const output::OutputMark& start, const CarriedState& before, bool curve,
               std::optional<platform::FeatureSink::Layer> feature = std::nullopt);
  // The map features kept beside the files: an element taken back is taken
  // off them too, from the layer of its kind.
  void watch(platform::FeatureSink& features) { features_ = &features; }
  // The element in progress was handed to the map features.
  void featureAdded(platform::FeatureSink::Layer layer) {
    if (pending_) pending_->feature = layer;
  }

  // An element begins, before it shows, draws, writes or changes anything.
  // A curve also changes the sampler's values.
  void begin(bool curve = false);
  // The element begun last is written whole. One that wrote no record is
  // forgotten, as by abandon().
  void finish(EntityCounts written);
  // The element begun last leaves nothing to take back (a curve that kept no
  // segment, a chain taken back to its first point).
  void abandon();

  // The element in progress takes back its last line (the provisional
  // segment to a chain's last point) and the drawing is recomposed.
  void dropLastLine();

  // Everything drawn so far stays: nothing before now can be taken back.
  // Only between elements.
  void settle();

  // Takes back the last finished element and says so on the status line.
  // With none in reach (the start of the run, or all older ones beyond the
  // history) nothing changes and the status line says that. Only between
  // elements. Throws PlatformFailure when a file cannot be cut.
  bool takeBackElement();
  // Says on the status line that the last point of the chain was taken back.
  void sayPointTakenBack();
  // Says on the status line, once a curve, that a BACKSPACE pressed during
  // it takes the curve back once it ends.
  void sayTakeBackAfterCurve();

  std::size_t elements() const { return elements_.size(); }
  std::size_t lines() const { return lines_.size(); }

  // DrawingView::Recorder.
  void drawn(const DrawingView::Drawn& line) override;
  void called(DrawingView::Pixel from, DrawingView::Pixel to, int colour, std::uint8_t stroke) override;

 private:
  struct Element {
    output::OutputMark mark;
    output::EntityValues values;
    CurveSampler sampler;
    bool curve = false;
    std::string strip[3];  // rows 10 to 12 before the element
    std::string after[3];  // and as the element left them
    std::size_t lines = 0;  // its lines, the last ones of lines_
    EntityCounts written;
    // The layer of its map feature (none: the map features do not hold it).
    std::optional<platform::FeatureSink::Layer> feature;
  };

  // Paints the oldest element into the picture; it can no longer be taken back.
  void foldOldest();
  // The drawing can no longer be recomposed from the history: the picture
  // becomes the screen as it is, and nothing before now can be taken back.
  void collapse();
  void recompose();
  void keepWithinBounds();
  // Shows a take-back on the status line; from the second of several in a
  // row (nothing else shown between them) with their count, so that each
  // press visibly does something.
  void sayTakenBack(const std::string& what);

  output::DrawingOutput& output_;
  platform::ScreenModel& screen_;
  output::EntityValues& values_;
  CurveSampler* sampler_ = nullptr;
  platform::SheetOverlay* overlay_ = nullptr;
  DrawingJournal* journal_ = nullptr;
  platform::FeatureSink* features_ = nullptr;
  const std::size_t maxElements_;
  const std::size_t maxLines_;

  // The drawing of everything older than the history (made on first use).
  std::unique_ptr<platform::ScreenModel> picture_;
  // The lines of the elements in the history, then those of the element in
  // progress, in drawing order.
  std::deque<DrawingView::Drawn> lines_;
  std::deque<Element> elements_;
  std::optional<Element> pending_;
  // False once the element in progress drew more than the history holds:
  // its lines are then not kept, and it cannot be taken back.
  bool pendingKept_ = true;
  // Set once an element has fallen out of the history.
  bool beyondReach_ = false;
  // The take-backs in a row so far, and the status line's text for the last.
  int inRow_ = 0;
  std::string said_;
  // The element in progress has said that its take-back waits for its end.
  bool toldWait_ = false;
};

}  // namespace mirudan::modes
