// The drawing area of the screen: where tablet millimetres show as pixels,
// and the way back. Every piece that maps between the two uses these
// constants; each computes in single precision in the order written beside
// it (-ffp-contract=off), so its pixels stay bit for bit what they have
// always been.
#pragma once

namespace mirudan::platform {

struct ViewMapping {
  static constexpr float kPixelsPerMm = 0.75f;
  // The pixel of tablet millimetre 0: column 170 and row 360, the frame's
  // lower left corner; y grows upwards on the tablet, downwards on screen.
  static constexpr float kOriginX = 170.0f;
  static constexpr float kOriginY = 360.0f;
  // The frame around the drawing area, in pixels.
  static constexpr int kFrameLeft = 170;
  static constexpr int kFrameTop = 40;
  static constexpr int kFrameRight = 630;
  static constexpr int kFrameBottom = 360;

  // Millimetres to pixels: the product first, then the sum or difference.
  static float pixelX(float xmm) { return kPixelsPerMm * xmm + kOriginX; }
  static float pixelY(float ymm) { return kOriginY - kPixelsPerMm * ymm; }
  // Pixels to millimetres: the difference first, then the quotient.
  static float millimetresX(float px) { return (px - kOriginX) / kPixelsPerMm; }
  static float millimetresY(float py) { return (kOriginY - py) / kPixelsPerMm; }
};

}  // namespace mirudan::platform
