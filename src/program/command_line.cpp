/*
 * Sorts the arguments into one command with its files, or an error line for standard error. Only
 * the first word can choose a command; when it matches none, the words are joined into the tail
 * and the command stays Digitize. The checks count words and look at their first character, and no
 * file is opened here.
 */
#include "program/command_line.h"

#include <string_view>

namespace mirudan::program {

namespace {

// The options, each a command of its own that comes first.
constexpr std::string_view kOptions[] = {"--help", "-h", "--version", "--mend", "--calibrate", "--continue", "--export"};

// Only chooses the wording of a refusal: "--mend" in second place is told that it comes first,
// while "--mned" is an unknown option.
bool isOption(std::string_view word) {
  for (std::string_view option : kOptions) {
    if (word == option) return true;
  }
  return false;
}

// Returns the empty optional, so that a caller can refuse in one return statement. The errors
// about a wrong number of files do not pass through here: their lines already show the right form,
// and they leave `usage` unset.
std::optional<CommandLine> refused(CommandLineError& error, std::string line) {
  error.line = std::move(line);
  error.usage = true;
  return std::nullopt;
}

}  // namespace

std::optional<CommandLine> readCommandLine(const std::vector<std::string>& args, CommandLineError& error) {
  CommandLine line;
  // Without arguments the empty word matches no option and the loop at the end does not run, which
  // gives a digitizing run with an empty tail.
  const std::string first = args.empty() ? std::string() : args[0];
  if (first == "--help" || first == "-h" || first == "--version") {
    if (args.size() > 1) return refused(error, "mirudan: " + first + " takes no argument");
    line.command = first == "--version" ? Command::Version : Command::Help;
    return line;
  }
  if (first == "--mend") {
    if (args.size() != 2 && args.size() != 3) {
      error.line = "mirudan: --mend takes the drawing's files: mirudan --mend FILE.DXF FILE.TXT (or one of them, "
              "or FILE)";
      return std::nullopt;
    }
    line.command = Command::Mend;
    line.files.assign(args.begin() + 1, args.end());
    return line;
  }
  if (first == "--export") {
    // The count includes the option itself, so 3 is the GeoPackage and one format. The GeoPackage
    // becomes files[0], with the formats after it.
    if (args.size() < 3) {
      error.line = "mirudan: --export takes a drawing's GeoPackage and the formats: mirudan --export NAME.gpkg "
                   "geojson shp dxf (one or more)";
      return std::nullopt;
    }
    line.command = Command::Export;
    line.files.assign(args.begin() + 1, args.end());
    return line;
  }
  if (first == "--calibrate") {
    if (args.size() != 2) {
      error.line = "mirudan: --calibrate takes one FILE (mirudan --calibrate FILE)";
      return std::nullopt;
    }
    line.command = Command::Calibrate;
    line.files = {args[1]};
    return line;
  }
  if (first == "--continue") {
    if (args.size() != 2) {
      error.line = "mirudan: --continue takes the drawing's NAME (mirudan --continue NAME, with or without .DXF)";
      return std::nullopt;
    }
    line.command = Command::Continue;
    line.files = {args[1]};
    return line;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A known option gets here only from the second word on, since each one was handled above when
    // it came first. A lone "-" is refused too, while an empty word is let through.
    if (!word.empty() && word[0] == '-') {
      return refused(error, isOption(word) ? "mirudan: " + word + " comes first" : "mirudan: unknown option " + word);
    }
    if (i > 0) line.tail += ' ';
    line.tail += args[i];
  }
  return line;
}

}  // namespace mirudan::program
