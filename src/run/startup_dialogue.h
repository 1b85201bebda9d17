// The first thing every run does: the command-line word, the start-up screen,
// the F10 trap, the three questions, the title and the output files.
#pragma once

#include <optional>
#include <string>

#include "platform/console/console.h"
#include "modes/run_settings.h"

namespace mirudan::run {

class StartupDialogue {
 public:
  explicit StartupDialogue(platform::Console& console) : console_(console) {}

  // Runs the dialogue up to and including the title of the digitizing
  // screen. Returns nothing when the answers end the run (an empty name, a
  // scale of 0). Opening the files is the caller's next step.
  std::optional<modes::RunSettings> ask(const std::string& commandTail);
  // A drawing taken up that has no settings file: the scale and the
  // interval asked as ask() asks them, at their rows, then the title. False
  // when the scale is 0 (the run ends with nothing written).
  bool askScaleAndInterval(modes::RunSettings& settings);
  // A drawing taken up with its settings: the screen cleared and the title
  // of the digitizing screen, nothing asked.
  void title();

 private:
  // Asks at (row, column) until an answer parses; later tries are asked at
  // column 1 of the line after the refusal message.
  template <typename Parse>
  auto prompted(int row, int column, const std::string& prompt, Parse parse);

  bool scaleAndInterval(modes::RunSettings& settings);

  platform::Console& console_;
};

}  // namespace mirudan::run
