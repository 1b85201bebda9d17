// The settings of a run, from the environment. Every variable is one row of
// a table (its name, the forms it accepts, its default); the same rows read
// the values, word the line that refuses one and list the settings in
// --help, so the three cannot drift apart.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/port/pen_input.h"
#include "platform/port/port.h"
#include "devices/port/tablet_source.h"
#include "geo/export_format.h"
#include "platform/system/result.h"

namespace mirudan::platform {

enum class DisplayKind { Window, Terminal, None };

struct Settings {
  TabletSource tablet = SerialTablet{};  // MIRUDAN_COM1
  DisplayKind display = DisplayKind::None;
  ModemLinePolicy modemLines = ModemLinePolicy::Watch;
  int zoom = 2;
  // MIRUDAN_SHEET: whether the sheet window opens with the window display
  // (unset: with a scan tablet only).
  std::optional<bool> sheet;
  bool snap = false;    // MIRUDAN_SNAP: ink snapping on a scan tablet (ink) or not (off)
  int snapRadius = 10;  // MIRUDAN_SNAP_RADIUS: in screen pixels of the sheet window
  PenButtons penButtons = PenButtons::defaults();  // MIRUDAN_PEN_BUTTONS
  std::string record;  // MIRUDAN_RECORD: the file the tablet's bytes are copied to, or ""
  std::string calibration;  // MIRUDAN_CALIBRATION: a calibration file, or empty
  std::string crs;          // MIRUDAN_CRS: the control points' coordinate system, or empty
  std::string points;  // MIRUDAN_POINTS: a QGIS .points file of control points for --calibrate, or ""
  // MIRUDAN_EXPORT: NAME.gpkg kept beside the drawing, and the files made
  // from it at the end of the run.
  bool geoPackage = false;
  std::vector<geo::ExportFormat> exports;
  std::optional<double> scanDpi;  // MIRUDAN_SCAN_DPI: the scan's resolution, over the file's
  std::string pointer;        // MIRUDAN_POINTER: a pointer file driving the scan tablet, or empty
  std::string pointerRecord;  // MIRUDAN_POINTER_RECORD: the file the scan's pointer is written to, or empty
};

struct Environment {
  std::function<const char*(const char*)> get;  // getenv
  bool graphicalSession = false;  // a window can be opened
  bool inputIsTerminal = false;   // standard input is a terminal
  // Whether a path names a character device of the input subsystem (an
  // evdev device reached through a link of its own); none: never.
  std::function<bool(const std::string&)> isInputDevice;
};

// Reads and checks the settings. A value outside the accepted forms fails
// (BadValue) with one line naming the variable and the accepted values.
Result<Settings> readSettings(const Environment& env);

// The tablet as MIRUDAN_COM1 names it (UTF-8), for the messages that name
// the tablet.
std::string tabletText(const TabletSource& tablet);

// The text of --help.
std::string usageText();
// The usage lines at its head.
std::string usageLines();

}  // namespace mirudan::platform
