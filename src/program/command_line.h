// What the command line asks for: a digitizing run (with its command tail),
// a calibration run, mending a file, the usage or the version.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirudan::program {

enum class Command { Digitize, Calibrate, Continue, Mend, Export, Help, Version };

struct CommandLine {
  Command command = Command::Digitize;
  // --calibrate FILE, --continue NAME, --mend FILE.DXF FILE.TXT (or one of
  // them, or FILE), --export NAME.gpkg FORMAT...
  std::vector<std::string> files;
  std::string tail;  // a digitizing run's arguments joined with one blank each (as typed)
};

struct CommandLineError {
  std::string line;    // for standard error, as typed (UTF-8)
  bool usage = false;  // the usage lines follow it
};

// Reads the arguments after the program's name. A wrong use gives the
// error instead (exit status 2): an option with the wrong number of files,
// or an argument starting with '-' that is no option of the command (the
// words of a digitizing run's command tail never start with one).
std::optional<CommandLine> readCommandLine(const std::vector<std::string>& args, CommandLineError& error);

}  // namespace mirudan::program
