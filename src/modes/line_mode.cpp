#include "modes/line_mode.h"

#include <cmath>

#include "modes/take_back.h"
#include "texts.h"

namespace mirudan::modes {

int PointChain::count() const { return static_cast<int>(std::nearbyint(n)); }

void PointChain::add(float px, float py) {
  if (count() == 0) {
    firstX = px;
    firstY = py;
  }
  n = n + 1;
  x[count()] = px;
  y[count()] = py;
}

void LineMode::run() {
  chain_.empty();
  ctx_.link.send("PO");
  ctx_.view.help(texts().help_line, texts().title_line);
  platform::StatusLine& status = ctx_.console.screen().status();
  for (;;) {
    // The status line knows the chain's points for the F10 message and the
    // end of the run: a chain in progress is not written when the run ends.
    status.setOpenChain(chain_.count());
    const std::optional<digitizer::DigitizerRecord> got = ctx_.readOrTakeBack();
    if (!got) {
      takeBack();
      continue;
    }
    const digitizer::DigitizerRecord& r = *got;
    const float code = r.button;
    if (code == 4 && chain_.count() == 0) return;
    if (code != 1 && code != 2 && code != 3 && code != 4) continue;
    press(code, r.x / 10, r.y / 10);
    if (code == 4) {
      status.setOpenChain(0);
      return;
    }
  }
}

void LineMode::press(float code, float px, float py) {
  if (chain_.full()) carryOver();
  // The first point of a chain begins an element.
  if (chain_.count() == 0 && ctx_.takeBack != nullptr) ctx_.takeBack->begin();
  chain_.add(px, py);
  const int n = chain_.count();
  if (code == 1) {
    echo(texts().status_continue);
    if (n > 1) {
      // Step boundary: between the read-out and the drawing.
      ctx_.boundary();
      ctx_.view.segment(DrawingView::map(chain_.x[n - 1], chain_.y[n - 1]),
                        DrawingView::map(chain_.x[n], chain_.y[n]), DrawingView::kGreen);
    }
  } else if (code == 3) {
    echo(texts().status_closed);
    writeSegments();
    writeClosing();
    toFeatures(platform::FeatureSink::Kind::Closed);
    finished(n);
    chain_.empty();
  } else {
    // Code 2, and code 4 with points in the chain: finished open.
    echo(texts().status_segment_end);
    writeSegments();
    if (n > 1) toFeatures(platform::FeatureSink::Kind::Open);
    finished(n - 1);
    chain_.empty();
  }
}

void LineMode::toFeatures(platform::FeatureSink::Kind kind) {
  if (ctx_.features == nullptr) return;
  platform::FeatureSink::Feature f;
  f.kind = kind;
  f.layer = "0";
  const double scale = ctx_.settings.scale;
  const int n = chain_.count();
  for (int i = 1; i <= n; ++i) f.points.emplace_back(chain_.x[i] * scale, chain_.y[i] * scale);
  // Closed back to the outline's first point, as its closing LINE record
  // is: point 1 unless the outline was carried on from a full chain.
  if (kind == platform::FeatureSink::Kind::Closed) f.points.emplace_back(chain_.firstX * scale, chain_.firstY * scale);
  ctx_.feature(f);
}

void LineMode::finished(int lines) {
  if (ctx_.takeBack != nullptr) ctx_.takeBack->finish({static_cast<std::uint64_t>(lines), 0});
}

void LineMode::takeBack() {
  TakeBack& history = *ctx_.takeBack;
  const int n = chain_.count();
  if (n == 0) {
    history.takeBackElement();
  } else {
    // The chain's last point goes, with the provisional segment to it (every
    // point after the first was taken with code 1 and drawn in green); the
    // read-out shows the point that is last now.
    if (n > 1) history.dropLastLine();
    chain_.n = chain_.n - 1;
    if (n > 1) {
      const float scale = ctx_.settings.scale;
      ctx_.view.readout(chain_.x[n - 1] * scale, chain_.y[n - 1] * scale);
    } else {
      history.abandon();
    }
    history.sayPointTakenBack();
  }
  // Step boundary: after a step taken back.
  ctx_.boundary();
}

void LineMode::echo(const std::string& word) {
  const int n = chain_.count();
  const float scale = ctx_.settings.scale;
  ctx_.view.status(word);
  // Step boundary: between the status word and the read-out.
  ctx_.boundary();
  ctx_.view.readout(chain_.x[n] * scale, chain_.y[n] * scale);
}

void LineMode::writeSegments() {
  output::EntityValues& v = ctx_.values;
  const float scale = ctx_.settings.scale;
  v.layer = 0;
  v.linetype = 0;
  v.colour = 1;
  const int n = chain_.count();
  for (int i = 1; i < n; ++i) {
    // Step boundary: between the records of the chain (and after the
    // read-out, before the first of them).
    ctx_.boundary();
    v.x1 = chain_.x[i] * scale;
    v.y1 = chain_.y[i] * scale;
    v.x2 = chain_.x[i + 1] * scale;
    v.y2 = chain_.y[i + 1] * scale;
    if (ctx_.text != nullptr) {
      // No step boundary between a segment's text record and its LINE
      // record: the end key never leaves an element written in part.
      ctx_.text->record(v.x1, v.y1, v.x2, v.y2);
    }
    ctx_.dxf.line(v);
    ctx_.view.segment(DrawingView::map(chain_.x[i], chain_.y[i]),
                      DrawingView::map(chain_.x[i + 1], chain_.y[i + 1]), DrawingView::kBlue);
  }
}

void LineMode::writeClosing() {
  output::EntityValues& v = ctx_.values;
  const float scale = ctx_.settings.scale;
  const int n = chain_.count();
  // Step boundary: between the chain's segments and its closing segment.
  ctx_.boundary();
  v.x1 = chain_.x[n] * scale;
  v.y1 = chain_.y[n] * scale;
  v.x2 = chain_.firstX * scale;
  v.y2 = chain_.firstY * scale;
  // The closing segment has no coordinate text record.
  ctx_.dxf.line(v);
  ctx_.view.segment(DrawingView::map(chain_.x[n], chain_.y[n]),
                    DrawingView::map(chain_.firstX, chain_.firstY), DrawingView::kBlue);
}

void LineMode::carryOver() {
  // The chain holds 100 points: they are written as an open polyline, and
  // the outline goes on in a new chain that starts at the polyline's last
  // point. The first point of the outline is kept for a closing press.
  echo(texts().status_segment_end);
  writeSegments();
  const int n = chain_.count();
  toFeatures(platform::FeatureSink::Kind::Open);
  finished(n - 1);
  const float lastX = chain_.x[n];
  const float lastY = chain_.y[n];
  if (ctx_.takeBack != nullptr) ctx_.takeBack->begin();
  chain_.n = 1;
  chain_.x[1] = lastX;
  chain_.y[1] = lastY;
  // Step boundary: between the written polyline and the press that goes on.
  ctx_.boundary();
}

}  // namespace mirudan::modes
