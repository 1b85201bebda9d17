// The screen as a model: an 80 x 25 text plane of Shift JIS cells and a
// 640 x 400 graphics plane of colour numbers 0 to 7. The displays only present
// it; the tests read it back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen/status_line.h"

namespace mirudan::platform {

class ScreenModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 400;
  static constexpr std::uint8_t kDefaultColour = 7;

  // One text cell. A full-width character occupies two cells: the first holds
  // both bytes (`lead` set, `width` 2), the second is its right half
  // (`continuation` set).
  struct Cell {
    std::uint8_t bytes[2] = {' ', 0};
    std::uint8_t length = 1;     // 1: half-width byte in bytes[0]; 2: double-byte
    bool continuation = false;   // right half of a full-width character
  };

  ScreenModel();

  // Text plane.
  void clearText();  // blanks and puts the cursor at row 1, column 1
  void locate(int row, int column);  // both from 1; clamped to the screen
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  // Prints Shift JIS bytes from the cursor on, wrapping past column 80 and
  // scrolling at the bottom; a full-width character that does not fit in the
  // last column goes to the next row.
  void print(std::string_view sjis);
  // True when the text plane already shows these bytes from (row, column)
  // on, within the row, so that printing them there would change no cell.
  bool shows(int row, int column, std::string_view sjis) const;
  // Ends the line: the cursor goes to column 1 of the next row; at row 25 the
  // text plane scrolls up by one row.
  void newLine();
  const Cell& cell(int row, int column) const;  // both from 1
  // The Shift JIS bytes of a row, trailing blanks included (80 columns).
  std::string rowText(int row) const;

  // Graphics plane.
  void clearGraphics();
  // A solid line between two pixels, both ends included, clipped at the screen
  // edges by geometry: the pixels drawn are exactly those of the unclipped line.
  void line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
            std::uint8_t colour = kDefaultColour);
  // The outline of the rectangle with these corners.
  void box(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
           std::uint8_t colour = kDefaultColour);
  // Puts a whole graphics plane in place, kWidth x kHeight colour numbers
  // (one taken from pixels() earlier).
  void loadGraphics(const std::uint8_t* pixels);
  std::uint8_t pixel(int x, int y) const { return pixels_[y * kWidth + x]; }
  const std::uint8_t* pixels() const { return pixels_.data(); }

  // Grows with every change to a cell of the row (1..kRows), so that a
  // caller that printed a line there can tell the row still holds it without
  // comparing the cells.
  std::uint64_t rowStamp(int row) const { return rowStamps_[static_cast<std::size_t>(row - 1)]; }

  // Grows by one with every change of either plane, so a display can tell
  // whether anything is left to present.
  std::uint64_t version() const { return version_; }
  // Rows of the text plane changed since the last call, as a bit set (bit
  // r-1 for row r), and whether the graphics changed; for displays that draw
  // only what changed. Reading clears them.
  std::uint32_t takeChangedRows();
  bool takeGraphicsChanged();

  // Whether an answer is being typed at the cursor: the window then shows a
  // caret there. Not part of either plane, so snapshots never show it.
  void setCaret(bool shown) { caret_ = shown; }
  bool caret() const { return caret_; }

  // The status line below the screen: outside both planes, so it never
  // changes the screen or its snapshots.
  StatusLine& status() { return status_; }
  const StatusLine& status() const { return status_; }

 private:
  void scroll();
  void putCell(const Cell& c);
  void markRow(int row) {
    changedRows_ |= std::uint32_t{1} << (row - 1);
    ++rowStamps_[static_cast<std::size_t>(row - 1)];
  }

  std::array<Cell, kRows * kColumns> cells_{};
  std::array<std::uint8_t, kWidth * kHeight> pixels_{};
  int row_ = 1;
  int column_ = 1;
  std::uint64_t version_ = 0;
  std::uint32_t changedRows_ = 0;
  std::array<std::uint64_t, kRows> rowStamps_{};
  bool graphicsChanged_ = false;
  StatusLine status_;
  bool caret_ = false;
};

}  // namespace mirudan::platform
