#include "modes/take_back.h"

#include <string>
#include <utility>

#include "texts.h"

namespace mirudan::modes {

namespace {

constexpr int kStripFirstRow = 10;  // the status word, then the read-out at 11 and 12

void paint(platform::ScreenModel& screen, const DrawingView::Drawn& d) {
  screen.line(d.x0, d.y0, d.x1, d.y1, d.colour);
}

}  // namespace

TakeBack::TakeBack(output::DrawingOutput& output, platform::ScreenModel& screen, output::EntityValues& values,
                   std::size_t maxElements, std::size_t maxLines)
    : output_(output), screen_(screen), values_(values), maxElements_(maxElements), maxLines_(maxLines) {}

void TakeBack::begin(bool curve) {
  if (pending_) abandon();
  if (!picture_) {
    // The first element: the screen holds the frame and nothing else of
    // the digitizing phase.
    picture_ = std::make_unique<platform::ScreenModel>();
    picture_->loadGraphics(screen_.pixels());
  }
  Element e;
  e.mark = output_.mark();
  e.values = values_;
  e.curve = curve;
  if (sampler_ != nullptr) e.sampler = *sampler_;
  for (int r = 0; r < 3; ++r) e.strip[r] = screen_.rowText(kStripFirstRow + r);
  pending_ = std::move(e);
  pendingKept_ = true;
  toldWait_ = false;
}

void TakeBack::restore(const output::OutputMark& start, const CarriedState& before, bool curve,
                       std::optional<platform::FeatureSink::Layer> feature) {
  begin(curve);
  pending_->mark = start;
  pending_->values = before.values;
  pending_->sampler = before.sampler;
  pending_->feature = feature;
}

void TakeBack::finish(EntityCounts written) {
  if (!pending_) return;
  if (written.total() == 0) {
    // Nothing written (a curve left at once, as the stream's idle records
    // do): no action, the message stays.
    abandon();
    return;
  }
  // A finished element is the next action: the message before it goes.
  screen_.status().clearEvent();
  if (journal_ != nullptr) {
    CarriedState now{values_, sampler_ != nullptr ? *sampler_ : CurveSampler{}};
    journal_->finished(pending_->curve, written, {pending_->values, pending_->sampler}, output_.mark(), now);
  }
  if (!pendingKept_) {
    // It drew more than the history holds: it stays, and so does
    // everything before it.
    pending_.reset();
    pendingKept_ = true;
    collapse();
    beyondReach_ = true;
    return;
  }
  pending_->written = written;
  for (int r = 0; r < 3; ++r) pending_->after[r] = screen_.rowText(kStripFirstRow + r);
  elements_.push_back(std::move(*pending_));
  pending_.reset();
  while (elements_.size() > maxElements_) foldOldest();
}

void TakeBack::abandon() {
  if (!pending_) return;
  if (journal_ != nullptr) journal_->abandoned();
  const bool drewLines = !pendingKept_ || pending_->lines > 0;
  pending_.reset();
  pendingKept_ = true;
  // Lines that belong to no element stay for good.
  if (drewLines) collapse();
}

void TakeBack::dropLastLine() {
  if (journal_ != nullptr && pending_ && (!pendingKept_ || pending_->lines > 0)) journal_->dropLast();
  if (!pending_ || !pendingKept_ || pending_->lines == 0) return;
  lines_.pop_back();
  --pending_->lines;
  if (overlay_ != nullptr) overlay_->eraseLast(1);
  recompose();
}

bool TakeBack::takeBackElement() {
  const Texts& t = texts();
  if (pending_) return false;
  if (elements_.empty()) {
    screen_.status().setEvent(beyondReach_ ? t.beyond_take_back : t.nothing_to_take_back);
    return false;
  }
  Element& e = elements_.back();
  // The files first: when a cut fails the run ends on it, with the screen
  // and the values as they were.
  output_.cutBack(e.mark);
  if (journal_ != nullptr) {
    journal_->cut(e.mark, {e.values, e.curve || sampler_ == nullptr ? e.sampler : *sampler_});
  }
  if (e.feature && features_ != nullptr) features_->removeLast(*e.feature);
  values_ = e.values;
  if (e.curve && sampler_ != nullptr) *sampler_ = e.sampler;
  lines_.erase(lines_.end() - static_cast<std::ptrdiff_t>(e.lines), lines_.end());
  if (overlay_ != nullptr) overlay_->eraseLast(e.lines);

  // The status word and the read-out go back to what they showed before
  // the element, unless a later press has shown something else there since
  // (which the run without the element shows too). The cursor stays.
  bool untouched = true;
  for (int r = 0; r < 3; ++r) untouched = untouched && screen_.rowText(kStripFirstRow + r) == e.after[r];
  if (untouched) {
    const int row = screen_.cursorRow();
    const int column = screen_.cursorColumn();
    for (int r = 0; r < 3; ++r) {
      screen_.locate(kStripFirstRow + r, 1);
      screen_.print(e.strip[r]);
    }
    screen_.locate(row, column);
  }

  std::string said;
  if (e.written.lines > 0) said += "LINE" + t.times + std::to_string(e.written.lines);
  if (e.written.points > 0) {
    if (!said.empty()) said += t.and_also;
    said += "POINT" + t.times + std::to_string(e.written.points);
  }
  elements_.pop_back();
  recompose();
  sayTakenBack(said + t.taken_back);
  return true;
}

void TakeBack::settle() {
  collapse();
  beyondReach_ = true;
}

void TakeBack::sayPointTakenBack() { sayTakenBack(texts().point_taken_back); }

void TakeBack::sayTakeBackAfterCurve() {
  if (toldWait_) return;
  toldWait_ = true;
  screen_.status().setEvent(texts().take_back_after_curve);
}

void TakeBack::sayTakenBack(const std::string& what) {
  platform::StatusLine& status = screen_.status();
  inRow_ = inRow_ > 0 && status.event() == said_ ? inRow_ + 1 : 1;
  said_ = what;
  if (inRow_ > 1) said_ += " (" + std::to_string(inRow_) + texts().take_backs_in_row + ")";
  status.setEvent(said_);
}

void TakeBack::called(DrawingView::Pixel from, DrawingView::Pixel to, int colour, std::uint8_t stroke) {
  if (journal_ != nullptr) journal_->segment(from, to, colour, static_cast<DrawingView::Stroke>(stroke));
}

void TakeBack::drawn(const DrawingView::Drawn& line) {
  if (!pending_) {
    // A line of no element: it stays for good.
    if (journal_ != nullptr) journal_->stays();
    collapse();
    return;
  }
  if (!pendingKept_) return;
  lines_.push_back(line);
  ++pending_->lines;
  keepWithinBounds();
}

void TakeBack::keepWithinBounds() {
  while (lines_.size() > maxLines_ && !elements_.empty()) foldOldest();
  if (lines_.size() > maxLines_) {
    // The element in progress alone is more than the history holds.
    collapse();
    pendingKept_ = false;
  }
}

void TakeBack::foldOldest() {
  const Element& e = elements_.front();
  for (std::size_t i = 0; i < e.lines; ++i) {
    paint(*picture_, lines_.front());
    lines_.pop_front();
  }
  elements_.pop_front();
  beyondReach_ = true;
}

void TakeBack::collapse() {
  if (!picture_) picture_ = std::make_unique<platform::ScreenModel>();
  picture_->loadGraphics(screen_.pixels());
  lines_.clear();
  if (!elements_.empty()) beyondReach_ = true;
  elements_.clear();
  if (pending_) pending_->lines = 0;
}

void TakeBack::recompose() {
  screen_.loadGraphics(picture_->pixels());
  for (const DrawingView::Drawn& d : lines_) paint(screen_, d);
}

}  // namespace mirudan::modes
