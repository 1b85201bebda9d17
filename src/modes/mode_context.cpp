#include "modes/mode_context.h"

#include "platform/system/key_trap.h"
#include "texts.h"

namespace mirudan::modes {

digitizer::DigitizerRecord ModeContext::read() {
  digitizer::DigitizerRecord r = link.read([] { platform::KeyTrap::waitBoundary(); });
  // Step boundary: after each record read.
  platform::KeyTrap::boundary();
  return r;
}

void ModeContext::boundary() { platform::KeyTrap::boundary(); }

void ModeContext::printHelp(const std::string (&lines)[4], const std::string& title) {
  for (int i = 0; i < 4; ++i) {
    console.locate(3 + i, 1);
    console.printLine(lines[i]);
  }
  console.locate(7, 1);
  console.printLine(texts().help_end);
  console.locate(8, 1);
  console.printLine(title);
}

}  // namespace mirudan::modes
