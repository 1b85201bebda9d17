#include "modes/curve_mode.h"

#include <cmath>

#include "modes/take_back.h"
#include "texts.h"

namespace mirudan::modes {

bool CurveSampler::test(float x, float y, float interval) {
  dx = x - ax;
  dy = y - ay;
  // Thresholds in tablet units, left to right in single precision: the
  // distance threshold is I x m millimetres, the turn-back one a fifth of it.
  const float above = interval * 10.0f * m;
  const float below = interval * -10.0f * m;
  const float turn = interval * 2.0f * m;
  if (dx > above || dx < below) return true;
  if (dy > above || dy < below) return true;
  if (0.0f > dx * px && std::fabs(dx) > turn) return true;
  if (0.0f > dy * py && std::fabs(dy) > turn) return true;
  return false;
}

void CurveMode::run() {
  for (;;) {
    // The start of a curve, which is also the entry of the mode.
    ctx_.view.help(texts().help_curve, texts().title_curve);

    // The trigger record only starts the curve. Before it, BACKSPACE takes
    // back the last element (also one pressed while a curve was traced).
    digitizer::DigitizerRecord r;
    for (;;) {
      const std::optional<digitizer::DigitizerRecord> got = ctx_.readOrTakeBack();
      if (got) {
        r = *got;
        break;
      }
      ctx_.takeBack->takeBackElement();
      // Step boundary: after an element taken back.
      ctx_.boundary();
    }
    if (r.button == 4) return;
    // The curve is an element from here, before the stream changes the
    // sampler; one that keeps no segment is forgotten again.
    if (ctx_.takeBack != nullptr) ctx_.takeBack->begin(true);
    vertices_.clear();
    ctx_.link.send("SW");

    // The first record of the stream chooses the multiplier and becomes the
    // first vertex; with no button held the curve is abandoned.
    r = ctx_.readHoldingTakeBack();
    if (r.button == 4) {
      finished(0, 0);
      return;
    }
    if (r.button == 0) {
      finished(0, 0);
      continue;
    }
    if (r.button == 1) {
      sampler_.m = 1.0f;
    } else if (r.button == 2) {
      sampler_.m = 0.5f;
    } else if (r.button == 3) {
      sampler_.m = 1.5f;
    }
    sampler_.ax = r.x;
    sampler_.ay = r.y;
    sampler_.px = sampler_.dx;
    sampler_.py = sampler_.dy;

    std::uint64_t kept = 0;
    for (;;) {
      r = ctx_.readHoldingTakeBack();
      // Left without an end marker.
      if (r.button == 4) {
        finished(kept, kept);
        return;
      }
      if (r.button == 0) {
        // A curve that kept no segment has no vertex in the files to mark.
        if (kept > 0) endMarker();
        finished(kept, kept > 0 ? kept + 1 : 0);
        break;
      }
      if (!sampler_.test(r.x, r.y, ctx_.settings.interval)) continue;
      vertex(r);
      ++kept;
    }
  }
}

CurveMode::CurveMode(ModeContext& ctx) : ctx_(ctx) {
  if (ctx_.takeBack != nullptr) ctx_.takeBack->watch(sampler_);
}

void CurveMode::finished(std::uint64_t lines, std::uint64_t points) {
  // A curve that kept a segment is one line string through its vertices.
  if (ctx_.features != nullptr && lines > 0 && vertices_.size() >= 2) {
    ctx_.feature({platform::FeatureSink::Kind::Curve, vertices_, "0"});
  }
  vertices_.clear();
  if (ctx_.takeBack != nullptr) ctx_.takeBack->finish({lines, points});
}

void CurveMode::vertex(const digitizer::DigitizerRecord& r) {
  output::EntityValues& v = ctx_.values;
  CurveSampler& s = sampler_;
  const float scale = ctx_.settings.scale;

  ctx_.view.status(texts().status_stream);
  // Step boundary: between the status word and the read-out.
  ctx_.boundary();
  ctx_.view.readout(r.x * scale / 10, r.y * scale / 10);
  // Step boundary: between the read-out and the drawing.
  ctx_.boundary();
  // From tablet units, not millimetres: the product with the scale comes
  // before the division by 10 (x 0.75 / 10 + 170), a different rounding from
  // mapping x / 10 millimetres, and the curve's segments have always been
  // drawn this way.
  using platform::ViewMapping;
  const auto px = [](float units) { return units * ViewMapping::kPixelsPerMm / 10 + ViewMapping::kOriginX; };
  const auto py = [](float units) { return ViewMapping::kOriginY - units * ViewMapping::kPixelsPerMm / 10; };
  ctx_.view.segment({px(s.ax), py(s.ay)}, {px(r.x), py(r.y)}, DrawingView::kBlue);
  // Step boundary: between the drawing and the segment's records.
  ctx_.boundary();

  v.layer = 0;
  v.linetype = 0;
  v.colour = 1;
  v.x1 = s.ax * scale / 10;
  v.y1 = s.ay * scale / 10;
  v.x2 = r.x * scale / 10;
  v.y2 = r.y * scale / 10;
  if (ctx_.text != nullptr) {
    ctx_.text->record(v.x1, v.y1, v.x2, v.y2);
  }
  // The segment's records follow one another with no step boundary between
  // them: the end key never leaves a kept segment written in part. The LINE
  // and the POINT at the segment's start go to the file with one write.
  ctx_.dxf.lineWithPoint(v, {.selector = v.layer + 1, .colour = v.colour + 1, .x = v.x1, .y = v.y1});
  if (ctx_.features != nullptr) {
    const double scale64 = ctx_.settings.scale;
    if (vertices_.empty()) vertices_.emplace_back(s.ax * scale64 / 10, s.ay * scale64 / 10);
    vertices_.emplace_back(r.x * scale64 / 10, r.y * scale64 / 10);
  }

  s.ax = r.x;
  s.ay = r.y;
  s.px = s.dx;
  s.py = s.dy;
}

void CurveMode::endMarker() {
  const output::EntityValues& v = ctx_.values;
  ctx_.dxf.point({.selector = v.layer + 1, .colour = v.colour + 1, .x = v.x2, .y = v.y2});
}

}  // namespace mirudan::modes
