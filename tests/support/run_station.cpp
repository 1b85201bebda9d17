/*
 * Types a scripted dialogue into the keyboard and builds the parts of a run around one shared key
 * trap.
 */
#include "support/run_station.h"

#include <string_view>

#include "sjis.h"

namespace mirudan::testsupport {

void typeAnswers(platform::Keyboard& keyboard, const std::vector<std::string>& answers) {
  for (const std::string& a : answers) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      // A lead byte and the byte after it are pushed together as one character.
      std::size_t n = sjis::isLead(static_cast<unsigned char>(a[i])) ? 2 : 1;
      keyboard.pushCharacter(std::string_view(a).substr(i, n));
      i += n - 1;
    }
    keyboard.pushReturn();
  }
}

RunStation::RunStation()
    : keyboard(trap), reactor(trap), console(screen, keyboard, reactor), files(platform::makePosixFileSystem(trap)) {}

}  // namespace mirudan::testsupport
