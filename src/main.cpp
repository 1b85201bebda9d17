// mirudan: wires the platform (settings, display, keyboard, files, tablet
// port, signals) to one run of the system.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/reactor.h"
#include "platform/screen_model.h"
#include "platform/settings.h"
#include "platform/signals.h"
#include "run/run.h"
#include "texts.h"

using namespace mirudan;

namespace {

// The command tail: the arguments joined with one blank each, in Shift JIS.
std::string commandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  std::string sjis;
  return utf8ToSjis(tail, sjis) ? sjis : tail;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(platform::usageText().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("mirudan %s\n", MIRUDAN_VERSION);
    return 0;
  }

  platform::Environment env;
  env.get = [](const char* name) -> const char* { return std::getenv(name); };
  env.inputIsTerminal = isatty(STDIN_FILENO);
  env.graphicalSession = false;
  platform::SettingsError error;
  std::optional<platform::Settings> settings = platform::readSettings(env, error);
  if (!settings) {
    std::fprintf(stderr, "mirudan: %s\n", error.line.c_str());
    return 2;
  }
  texts();  // the texts are converted once, before anything is shown

  platform::installSignalHandlers();
  platform::Reactor reactor;
  platform::Keyboard keyboard;
  platform::ScreenModel screen;
  platform::Console console(screen, keyboard, reactor);

  std::unique_ptr<platform::Display> display;
  if (settings->display == platform::DisplayKind::Terminal) {
    display = platform::makeTerminalDisplay(keyboard, STDIN_FILENO, STDOUT_FILENO);
  } else {
    display = platform::makeNoDisplay(keyboard, STDIN_FILENO);
  }
  reactor.add(display.get());
  reactor.setBeforeBlock([&] { display->present(screen); });

  std::unique_ptr<platform::FileSystem> files = platform::makePosixFileSystem();
  run::RunPlatform runPlatform{
      console, screen, *files,
      [&] { return platform::openPort(settings->com1, settings->modemLines, reactor); },
      nullptr,
      [] { platform::signalsEndAtOnce(); }};

  run::RunOutcome outcome = run::runSystem(commandTail(argc, argv), runPlatform);
  display->present(screen);
  display->restore();
  if (outcome.message) {
    std::fprintf(stderr, "%s\n%s\n", outcome.message->c_str(), outcome.detail.c_str());
  }
  return outcome.status;
}
