// What the operator watches: the text strip at the left (help lines, status
// word, coordinate read-out) and the drawing frame at the right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/screen/screen_model.h"
#include "platform/screen/view_mapping.h"
#include "platform/sheet/sheet_overlay.h"

namespace mirudan::modes {

class DrawingView {
 public:
  static constexpr int kFrame = 7;   // white: the drawing frame
  static constexpr int kGreen = 4;   // provisional segment of an open chain
  static constexpr int kBlue = 1;    // finished segments
  static constexpr int kDefault = -1;  // the foreground colour in force (7)

  struct Pixel {
    float x;
    float y;
  };

  // One line as it went to the screen: whole pixels (within +-2^30) and the
  // colour number.
  struct Drawn {
    std::int32_t x0, y0, x1, y1;
    std::uint8_t colour;
  };
  // Told of every line the view draws after the frame, in drawing order.
  class Recorder {
   public:
    virtual ~Recorder() = default;
    virtual void drawn(const Drawn& line) = 0;
    // Told first, of the call that drew it: the ends as given, before
    // they became whole pixels.
    virtual void called(Pixel from, Pixel to, int colour, std::uint8_t stroke) {
      (void)from;
      (void)to;
      (void)colour;
      (void)stroke;
    }
  };

  DrawingView(platform::Console& console, platform::ScreenModel& screen)
      : console_(console), screen_(screen) {}

  // The outline from (170, 40) to (630, 360) in colour 7.
  void drawFrame();
  // The recorder of the lines drawn from now on (null: none).
  void setRecorder(Recorder* recorder) { recorder_ = recorder; }
  // The sheet window's overlay, told of every line drawn from now on, in
  // millimetres (null: none).
  void setOverlay(platform::SheetOverlay* overlay) { overlay_ = overlay; }

  // What a line is: a segment of the drawing, or an arm of a point's cross
  // (which the sheet window draws at a size of its own).
  enum class Stroke : std::uint8_t { Segment, CrossArm };

  // Tablet millimetres to pixels: 0.75 x + 170, 360 - 0.75 y.
  static Pixel map(float x, float y);
  // One solid line; each coordinate rounded to the nearest pixel, halves to
  // even; clipped at the screen edges only.
  void segment(Pixel from, Pixel to, int colour, Stroke stroke = Stroke::Segment);
  // The help lines: rows 3 to 6 from `lines`, row 7 the end key.
  void help(const std::string (&lines)[4]);
  // The help lines and the mode title at row 8.
  void help(const std::string (&lines)[4], const std::string& title);
  // The status word at row 10, column 1.
  void status(std::string_view word);
  // The read-out of real-world X and Y at rows 11 and 12.
  void readout(float x, float y);
  // Rows 11 and 12 blank (17 columns each), as the end of the run leaves them.
  void clearReadout();

  // The longest read-out line ("X = %-10000E+06").
  static constexpr std::size_t kReadoutWidth = 15;
  // "X = " and the field of the read-out for v (axis 'X' or 'Y').
  static std::string readoutLine(char axis, float v);

 private:
  // The padded read-out line for v when it is a whole number of at most six
  // places (with its minus); false otherwise.
  static bool shortLine(char (&line)[kReadoutWidth], char axis, float v);
  // Prints the line at column 1 of the row and ends it.
  void printAt(int row, std::string_view line);

  // The line this view printed last at rows 10, 11 and 12.
  static constexpr int kFirstShownRow = 10;
  struct Shown {
    char bytes[32];
    std::size_t size = 0;
    std::uint64_t stamp = 0;  // the row's stamp once it was known to show them
    bool stamped = false;
  };
  Shown shown_[3];
  struct ShortForm {
    std::uint32_t bits = 0;  // the value's bits
    bool known = false;
    bool isShort = false;  // line holds its short form
    char line[kReadoutWidth];
  };
  ShortForm shortForms_[2];  // X, Y

  platform::Console& console_;
  platform::ScreenModel& screen_;
  Recorder* recorder_ = nullptr;
  platform::SheetOverlay* overlay_ = nullptr;
};

}  // namespace mirudan::modes
