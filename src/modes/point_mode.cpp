#include "modes/point_mode.h"

#include "modes/take_back.h"
#include "texts.h"

namespace mirudan::modes {

void PointMode::run() {
  ctx_.link.send("PO");
  ctx_.view.help(texts().help_point, texts().title_point);
  for (;;) {
    const std::optional<digitizer::DigitizerRecord> r = ctx_.readOrTakeBack();
    if (!r) {
      ctx_.takeBack->takeBackElement();
      // Step boundary: after an element taken back.
      ctx_.boundary();
      continue;
    }
    if (r->button == 4) return;
    record(r->button, r->x / 10, r->y / 10);
  }
}

void PointMode::record(float code, float xmm, float ymm) {
  output::EntityValues& v = ctx_.values;
  const float scale = ctx_.settings.scale;
  if (ctx_.takeBack != nullptr) ctx_.takeBack->begin();

  ctx_.view.status(texts().status_point);
  // Step boundary: between the status word and the read-out.
  ctx_.boundary();
  ctx_.view.readout(xmm * scale, ymm * scale);
  // Step boundary: between the read-out and the point's records.
  ctx_.boundary();

  // The layer selector is the layer value of the run's entity values: an
  // unexpected code keeps whatever the last element left there.
  if (code == 1) {
    v.layer = 0;
  } else if (code == 2) {
    v.layer = 1;
  } else if (code == 3) {
    v.layer = 0;
  }
  v.colour = 1;
  v.x1 = xmm * scale;
  v.y1 = ymm * scale;
  if (ctx_.text != nullptr) {
    // A point has one position: it is both pairs of its text record. The
    // second point of the entity values stays as the last segment left it.
    // No step boundary before the POINT record: the end key never leaves a
    // point written in part.
    ctx_.text->record(v.x1, v.y1, v.x1, v.y1);
  }
  ctx_.dxf.point({.selector = v.layer, .colour = v.colour, .x = v.x1, .y = v.y1});
  if (ctx_.features != nullptr) {
    const double scale64 = ctx_.settings.scale;
    ctx_.feature({platform::FeatureSink::Kind::Point, {{xmm * scale64, ymm * scale64}}, v.layer == 1 ? "ADD.LINE" : "0-0"});
  }
  // Step boundary: between the POINT record and the cross.
  ctx_.boundary();

  // The cross: two arms of 5 pixels either side of the point's view position,
  // in the foreground colour. The arms' ends add the product to the origin
  // moved by 5 pixels (0.75 x + 165), not 5 pixels to the mapped point
  // ((0.75 x + 170) - 5): one rounding, not two, as the cross has always
  // been drawn.
  using platform::ViewMapping;
  constexpr float kArm = 5.0f;
  const float hy = ViewMapping::pixelY(ymm);
  ctx_.view.segment({ViewMapping::kPixelsPerMm * xmm + (ViewMapping::kOriginX - kArm), hy},
                    {ViewMapping::kPixelsPerMm * xmm + (ViewMapping::kOriginX + kArm), hy}, DrawingView::kDefault,
                    DrawingView::Stroke::CrossArm);
  const float vx = ViewMapping::pixelX(xmm);
  ctx_.view.segment({vx, (ViewMapping::kOriginY - kArm) - ViewMapping::kPixelsPerMm * ymm},
                    {vx, (ViewMapping::kOriginY + kArm) - ViewMapping::kPixelsPerMm * ymm}, DrawingView::kDefault,
                    DrawingView::Stroke::CrossArm);
  if (ctx_.takeBack != nullptr) ctx_.takeBack->finish({0, 1});
}

}  // namespace mirudan::modes
