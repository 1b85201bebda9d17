// What the command line asks for: a digitizing run (with its command tail),
// a calibration run, mending a file, the usage or the version.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirudan::program {

enum class Command { Digitize, Calibrate, Mend, Help, Version };

struct CommandLine {
  Command command = Command::Digitize;
  std::vector<std::string> files;  // --calibrate FILE, --mend FILE.DXF FILE.TXT (or one of them, or FILE)
  std::string tail;  // a digitizing run's arguments joined with one blank each (as typed)
};

// Reads the arguments after the program's name. A wrong use gives the line
// for standard error instead (exit status 2).
std::optional<CommandLine> readCommandLine(const std::vector<std::string>& args, std::string& error);

}  // namespace mirudan::program
