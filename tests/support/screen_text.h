// Reading the screen model back in UTF-8, its F12 pictures back as pixels,
// and Shift JIS for test inputs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/screen_model.h"

namespace mirudan::testsupport {

// A row of the text plane as its Shift JIS bytes, trailing blanks dropped.
std::string rowBytes(const platform::ScreenModel& screen, int row);

// A row of the text plane in UTF-8, trailing blanks dropped.
std::string screenRow(const platform::ScreenModel& screen, int row);

// The whole text plane, one UTF-8 line per row (trailing blanks dropped),
// trailing empty rows dropped; for failure messages.
std::string screenText(const platform::ScreenModel& screen);

// The pixels of an 8-bit PNG (a picture F12 saved), as RGB rows; empty when
// it is no PNG.
std::vector<std::uint8_t> readRgbPng(const std::string& path, int& width, int& height);

// The Shift JIS form of a UTF-8 text; fails the test when there is none.
std::string sjis(std::string_view utf8);

}  // namespace mirudan::testsupport
