/*
 * Reads the text plane back in stages: rowBytes() trims a row, screenRow() converts it to UTF-8,
 * and screenText() joins the rows. Text with no valid conversion is reported as a non-fatal test
 * failure, so the caller still gets a value.
 */
#include "support/screen_text.h"

#include <gtest/gtest.h>
#include <png.h>

#include "sjis.h"

namespace mirudan::testsupport {

std::string rowBytes(const platform::ScreenModel& screen, int row) {
  // Trimming by bytes cannot split a character, as a Shift JIS trail byte is never a space.
  std::string bytes = screen.rowText(row);
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return bytes;
}

std::vector<std::uint8_t> readRgbPng(const std::string& path, int& width, int& height) {
  std::vector<std::uint8_t> rgb;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return rgb;
  // Set before PNG_IMAGE_SIZE, which works out the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return rgb;
}

std::string screenRow(const platform::ScreenModel& screen, int row) {
  const std::string bytes = rowBytes(screen, row);
  std::string out;
  if (!sjis::toUtf8(bytes, out)) {
    ADD_FAILURE() << "row " << row << " holds bytes that are not Shift JIS";
    return bytes;
  }
  return out;
}

std::string screenText(const platform::ScreenModel& screen) {
  std::string out;
  std::string pending;
  for (int r = 1; r <= platform::ScreenModel::kRows; ++r) {
    std::string row = screenRow(screen, r);
    // Empty rows wait here until a filled one follows: "A", "", "B", "" gives "A\n\nB\n".
    pending += row;
    pending += '\n';
    if (!row.empty()) {
      out += pending;
      pending.clear();
    }
  }
  return out;
}

std::string sjis(std::string_view utf8) {
  std::string out;
  if (!sjis::fromUtf8(utf8, out)) ADD_FAILURE() << "no Shift JIS form: " << utf8;
  return out;
}

}  // namespace mirudan::testsupport
