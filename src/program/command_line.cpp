#include "program/command_line.h"

namespace mirudan::program {

std::optional<CommandLine> readCommandLine(const std::vector<std::string>& args, std::string& error) {
  CommandLine line;
  const std::string first = args.empty() ? std::string() : args[0];
  if (args.size() == 1 && first == "--help") {
    line.command = Command::Help;
    return line;
  }
  if (first == "--mend") {
    if (args.size() != 2 && args.size() != 3) {
      error = "mirudan: --mend takes the drawing's files: mirudan --mend FILE.DXF FILE.TXT (or one of them, "
              "or FILE)";
      return std::nullopt;
    }
    line.command = Command::Mend;
    line.files.assign(args.begin() + 1, args.end());
    return line;
  }
  if (args.size() == 1 && first == "--version") {
    line.command = Command::Version;
    return line;
  }
  if (first == "--calibrate") {
    if (args.size() != 2) {
      error = "mirudan: --calibrate takes one FILE (mirudan --calibrate FILE)";
      return std::nullopt;
    }
    line.command = Command::Calibrate;
    line.files = {args[1]};
    return line;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.tail += ' ';
    line.tail += args[i];
  }
  return line;
}

}  // namespace mirudan::program
