/*
 * Turns the failure's two UTF-8 strings into Shift JIS and prints them above the any-key prompt.
 */
#include "devices/screen/failure_screen.h"

#include "sjis.h"
#include "texts.h"

namespace mirudan::platform {

namespace {

std::string shown(const std::string& utf8) {
  std::string out;
  if (sjis::fromUtf8(utf8, out)) return out;
  // A failed conversion sends the whole string to ASCII, with '?' for each other byte, not each
  // character.
  out.clear();
  for (unsigned char c : utf8) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

void showFailure(ScreenModel& screen, const std::string& message, const std::string& detail) {
  screen.clearText();
  screen.locate(12, 1);
  screen.print(shown(message));
  screen.newLine();
  screen.print(shown(detail));
  screen.newLine();
  screen.newLine();
  screen.print(texts().failure_any_key);
  screen.newLine();
}

}  // namespace mirudan::platform
