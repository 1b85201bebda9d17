#include "run/startup_dialogue.h"

#include "platform/system/key_trap.h"
#include "run/answers.h"
#include "texts.h"

namespace mirudan::run {

template <typename Parse>
auto StartupDialogue::prompted(int row, int column, const std::string& prompt, Parse parse) {
  console_.locate(row, column);
  for (;;) {
    console_.print(prompt);
    std::string answer = console_.readLine();
    // Step boundary: a press of F10 while the answer was typed takes effect
    // once RETURN has ended it.
    console_.trap().boundary();
    // An answer longer than the line, or one that lost a character Shift JIS
    // cannot hold, is refused rather than taken cut short.
    const bool lost = console_.lastLineTooLong() || console_.lastLineUnheld();
    auto value = lost ? decltype(parse(answer)){} : parse(answer);
    if (value) return *value;
    // The refusal below the answer; the prompt again at column 1 of the
    // line after it.
    console_.printLine(texts().refused);
  }
}

std::optional<modes::RunSettings> StartupDialogue::ask(const std::string& commandTail) {
  const Texts& t = texts();
  modes::RunSettings settings;
  settings.textFile = textFileFlag(commandTail);

  console_.clear();
  console_.setLayout();
  // The F10 trap is armed for the whole run from here on; its marks are
  // honoured at the step boundaries.

  console_.locate(2, 16);
  console_.printLine(t.title_dialogue);
  if (settings.textFile) {
    console_.locate(1, 1);
    console_.printLine(t.edition_txt);
  }
  console_.locate(18, 6);
  console_.printLine(t.hint_empty_ends);
  console_.trap().boundary();

  std::string name = prompted(6, 6, t.prompt_name, parseTextAnswer);
  settings.baseName = trimBlanks(name);
  if (settings.baseName.empty()) return std::nullopt;

  if (!scaleAndInterval(settings)) return std::nullopt;
  return settings;
}

bool StartupDialogue::scaleAndInterval(modes::RunSettings& settings) {
  const Texts& t = texts();
  float scale = prompted(9, 6, t.prompt_scale, parseNumberAnswer);
  if (scale == 0) return false;
  settings.scale = scale;

  float interval = prompted(12, 6, t.prompt_interval, parseNumberAnswer);
  settings.interval = interval == 0 ? 5.0f : interval;
  title();
  return true;
}

bool StartupDialogue::askScaleAndInterval(modes::RunSettings& settings) {
  const Texts& t = texts();
  console_.clear();
  console_.setLayout();
  console_.locate(2, 16);
  console_.printLine(t.title_dialogue);
  if (settings.textFile) {
    console_.locate(1, 1);
    console_.printLine(t.edition_txt);
  }
  console_.trap().boundary();
  return scaleAndInterval(settings);
}

void StartupDialogue::title() {
  console_.clear();
  console_.locate(1, 16);
  console_.printLine(texts().title);
}

}  // namespace mirudan::run
