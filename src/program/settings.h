// The settings of a run, from the environment.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "devices/port/pen_input.h"
#include "platform/port/port.h"

namespace mirudan::platform {

enum class DisplayKind { Window, Terminal, None };

struct Settings {
  std::string com1;          // a device path, "pen", "virtual", "replay:PATH" or "replay-paced:PATH"
  DisplayKind display = DisplayKind::None;
  ModemLinePolicy modemLines = ModemLinePolicy::Watch;
  int zoom = 2;
  PenButtons penButtons = PenButtons::defaults();  // MIRUDAN_PEN_BUTTONS
  std::string record;  // MIRUDAN_RECORD: the file the tablet's bytes are copied to, or ""
  std::string calibration;  // MIRUDAN_CALIBRATION: a calibration file, or empty
};

struct SettingsError {
  std::string line;  // one line naming the variable and the accepted values
};

struct Environment {
  std::function<const char*(const char*)> get;  // getenv
  bool graphicalSession = false;  // a window can be opened
  bool inputIsTerminal = false;   // standard input is a terminal
};

// Reads and checks the settings. Returns the error line for a value outside
// the accepted forms.
std::optional<Settings> readSettings(const Environment& env, SettingsError& error);

// The text of --help.
std::string usageText();

}  // namespace mirudan::platform
