#include "program/settings.h"

#include <cstring>

namespace mirudan::platform {

namespace {

bool isDevicePath(const std::string& v) { return !v.empty() && v.find('/') != std::string::npos; }

}  // namespace

std::optional<Settings> readSettings(const Environment& env, SettingsError& error) {
  Settings s;

  const char* display = env.get("MIRUDAN_DISPLAY");
  if (display) {
    std::string v = display;
    if (v == "window") {
      s.display = DisplayKind::Window;
    } else if (v == "terminal") {
      s.display = DisplayKind::Terminal;
    } else if (v == "none") {
      s.display = DisplayKind::None;
    } else {
      error.line = "MIRUDAN_DISPLAY=" + v + ": accepted values are window, terminal, none";
      return std::nullopt;
    }
  } else if (env.graphicalSession) {
    s.display = DisplayKind::Window;
  } else {
    s.display = env.inputIsTerminal ? DisplayKind::Terminal : DisplayKind::None;
  }

  const char* com1 = env.get("MIRUDAN_COM1");
  if (com1) {
    std::string v = com1;
    bool replay = (v.rfind("replay:", 0) == 0 && v.size() > std::strlen("replay:")) ||
                  (v.rfind("replay-paced:", 0) == 0 && v.size() > std::strlen("replay-paced:"));
    if (v != "virtual" && v != "pen" && !replay && !isDevicePath(v)) {
      error.line = "MIRUDAN_COM1=" + v +
                   ": accepted values are a serial device path (/dev/ttyS0, /dev/ttyUSB0, ...), "
                   "an evdev device path (/dev/input/eventN), pen, virtual, replay:PATH or replay-paced:PATH";
      return std::nullopt;
    }
    s.com1 = v;
  } else {
    s.com1 = s.display == DisplayKind::Window ? "virtual" : "/dev/ttyS0";
  }
  if (s.com1 == "virtual" && s.display != DisplayKind::Window) {
    error.line = "MIRUDAN_COM1=virtual: the built-in tablet needs MIRUDAN_DISPLAY=window; "
                 "accepted values here are a serial device path, replay:PATH or replay-paced:PATH";
    return std::nullopt;
  }

  const char* modem = env.get("MIRUDAN_MODEM_LINES");
  if (modem) {
    std::string v = modem;
    if (v == "watch") {
      s.modemLines = ModemLinePolicy::Watch;
    } else if (v == "ignore") {
      s.modemLines = ModemLinePolicy::Ignore;
    } else {
      error.line = "MIRUDAN_MODEM_LINES=" + v + ": accepted values are watch, ignore";
      return std::nullopt;
    }
  }

  const char* buttons = env.get("MIRUDAN_PEN_BUTTONS");
  if (buttons) {
    std::string reason;
    if (!parsePenButtons(buttons, s.penButtons, reason)) {
      error.line = std::string("MIRUDAN_PEN_BUTTONS=") + buttons + ": " + reason +
                   "; accepted values are like Z=tip,1=BTN_STYLUS,2=BTN_STYLUS2,3=eraser+BTN_0";
      return std::nullopt;
    }
  }

  const char* zoom = env.get("MIRUDAN_ZOOM");
  if (zoom) {
    std::string v = zoom;
    if (v.size() != 1 || v[0] < '1' || v[0] > '4') {
      error.line = "MIRUDAN_ZOOM=" + v + ": accepted values are 1, 2, 3, 4";
      return std::nullopt;
    }
    s.zoom = v[0] - '0';
  }

  const char* record = env.get("MIRUDAN_RECORD");
  if (record) {
    std::string v = record;
    if (v.empty()) {
      error.line = "MIRUDAN_RECORD=: accepted values are the path of a file to record the tablet's bytes in";
      return std::nullopt;
    }
    s.record = v;
  }

  const char* calibration = env.get("MIRUDAN_CALIBRATION");
  if (calibration) {
    s.calibration = calibration;
    if (s.calibration.empty()) {
      error.line = "MIRUDAN_CALIBRATION=: accepted values are the path of a calibration file "
                   "(made by mirudan --calibrate FILE)";
      return std::nullopt;
    }
  }
  return s;
}

std::string usageText() {
  return
      "usage: mirudan [TXT]\n"
      "       mirudan --calibrate FILE\n"
      "\n"
      "A digitizing station: trace a drawing on a digitizer tablet and get a DXF file\n"
      "(NAME.DXF) and, with the word TXT, a coordinate text file (NAME.TXT).\n"
      "mirudan --help      this text\n"
      "mirudan --version   the version\n"
      "mirudan --calibrate FILE\n"
      "                    sheet calibration: press Z on control points of the sheet\n"
      "                    and type their sheet coordinates in mm (X, Y); button 1 or\n"
      "                    RETURN on an empty X finishes, BACKSPACE takes back the last\n"
      "                    point. The fits (similarity 2+, affine 3+, projective 4+\n"
      "                    points) are shown with each point's residual and\n"
      "                    leave-one-out residual; pick the model (RETURN: the\n"
      "                    simplest within 0.1 mm RMS of the best) and FILE is written.\n"
      "                    With an existing FILE only the presses are asked for.\n"
      "                    Example: press Z on four grid crossings, typing 50 50,\n"
      "                    250 50, 250 200, 50 200, then button 1 and RETURN:\n"
      "                      mirudan --calibrate sheet.cal\n"
      "                      MIRUDAN_CALIBRATION=sheet.cal mirudan\n"
      "mirudan --mend FILE.DXF\n"
      "                    a drawing a power cut or a killed run left without its\n"
      "                    end: cut back to its last whole record, the trailer\n"
      "                    added, the original kept as FILE.DXF.BAK; FILE.TXT too\n"
      "                    (its last half record cut). Other files are refused.\n"
      "\n"
      "Settings (environment variables):\n"
      "  MIRUDAN_COM1         the tablet: a serial device path (/dev/ttyS0, /dev/ttyUSB0, ...),\n"
      "                       virtual (the built-in tablet: the mouse over the window),\n"
      "                       replay:PATH (the bytes of PATH are what the tablet sends),\n"
      "                       pen (the first pen tablet found: USB or Bluetooth, through evdev),\n"
      "                       an evdev device path (/dev/input/eventN, /dev/input/by-id/...),\n"
      "                       or replay-paced:PATH (the same at the line's pace, 960 bytes/s)\n"
      "                       default: virtual with the window display, else /dev/ttyS0\n"
      "  MIRUDAN_DISPLAY      window, terminal or none\n"
      "                       default: window when a graphical session can be opened,\n"
      "                       else terminal when standard input is a terminal, else none\n"
      "  MIRUDAN_MODEM_LINES  watch (CTS and DSR must be on) or ignore (three-wire cables)\n"
      "                       default: watch\n"
      "  MIRUDAN_ZOOM         1 to 4, the window's pixel scale; default: 2\n"
      "  MIRUDAN_PEN_BUTTONS  which pen buttons are the cursor buttons, BUTTON=SOURCE+SOURCE...\n"
      "                       separated by commas; a source is tip, eraser or an evdev key\n"
      "                       name (BTN_STYLUS3, BTN_0, ...); buttons not named keep theirs\n"
      "                       default: Z=tip,1=BTN_STYLUS,2=BTN_STYLUS2,3=eraser+BTN_0\n"
      "  MIRUDAN_RECORD       FILE: every byte the tablet sends is copied to FILE (replaced),\n"
      "                       so the session can be replayed with replay:FILE; default: none\n"
      "  MIRUDAN_CALIBRATION  a calibration FILE: every tablet record is mapped through it\n"
      "                       into sheet coordinates before it is used; default: none\n"
      "\n"
      "Keys:\n"
      "  RETURN     ends an answer        BACKSPACE  deletes the last character\n"
      "  BACKSPACE  while digitizing: takes back the last point of the chain being\n"
      "             drawn, or else the last element (chain, point or curve) from\n"
      "             the files and the screen, up to 1000 elements back\n"
      "  F10        ends the run (after the next tablet record while one is awaited)\n"
      "  F12        saves the screen as mirudan-NNN.png in the current directory\n"
      "  Ctrl-C, Ctrl-\\  (terminal) end the run as a stop signal does\n"
      "  Ctrl-Z     (terminal) suspends; fg puts the screen back\n"
      "\n"
      "Tablet cursor buttons: Z data input, 1 and 2 the mode's actions, 3 changes the\n"
      "input mode (line, point, curve). With the built-in tablet the left mouse button\n"
      "and the keys Z, 1, 2, 3 are the cursor buttons, the right mouse button is\n"
      "BACKSPACE. With a pen tablet the pen tip touching is Z, the first barrel\n"
      "button 1, the second 2, and the eraser end touching or the first pad button 3\n"
      "(see MIRUDAN_PEN_BUTTONS); positions are in true millimetres from the\n"
      "tablet's lower left corner, the pen away from the tablet sends nothing. The\n"
      "tablet is taken for mirudan alone while the run reads it; your user needs\n"
      "the input group (sudo adduser $USER input).\n"
      "\n"
      "Status line: below the screen (the window's strip, a terminal's 26th row) the\n"
      "file name, 1/scale, interval, mode, LINE and POINT counts, the built-in tablet's\n"
      "pointer, and the silent waits: F10 waiting for a tablet record, a tablet that\n"
      "has sent nothing yet, the F12 result. A terminal smaller than 80x25 shows the\n"
      "size it needs instead of the screen.\n"
      "\n"
      "Answers: full-width digits, sign, point and E read as their ASCII forms in\n"
      "numbers; an answer with a character Shift JIS cannot hold is asked again.\n"
      "\n"
      "A failure in the window stays on the screen until a key is pressed. A window\n"
      "is opened only where an X server or a Wayland compositor answers.\n"
      "\n"
      "Files: the tablet's port is opened before any file is created, so a tablet\n"
      "that cannot be reached leaves NAME.DXF and NAME.TXT as they were. A non-empty\n"
      "file that a run replaces is kept as NAME.DXF.BAK / NAME.TXT.BAK (one generation).\n"
      "At every end of a run standard error names each file with its LINE and POINT\n"
      "counts (records for NAME.TXT), its size and the backup kept.\n"
      "\n"
      "Finished records go to the files before every read of the tablet (512 bytes at\n"
      "most; 64 KiB from a replay file) and every wait for a key, not one write per\n"
      "record; every end writes them first. After a failed write both files end at\n"
      "the same whole element.\n"
      "\n"
      "When a disk fills where no room can be set aside (ext2), both files are cut\n"
      "back as far as the DXF trailer needs, and the failure's second line says so.\n"
      "\n"
      "Exit status: 0 at the normal end, 1 when a device or file failure stops the run,\n"
      "2 for a bad setting, 128+N after signal N. --mend: 0 mended or already whole,\n"
      "1 refused or failed.\n";
}

}  // namespace mirudan::platform
