#include "support/screen_text.h"

#include <gtest/gtest.h>

#include "sjis.h"

namespace mirudan::testsupport {

std::string rowBytes(const platform::ScreenModel& screen, int row) {
  std::string bytes = screen.rowText(row);
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return bytes;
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
