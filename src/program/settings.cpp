/*
 * Turns environment variables into the settings of a run and renders the help text from the same
 * table, so a row both accepts a value and documents it. readSettings walks kVariables from top to
 * bottom, giving a set variable to readValue and an unset one to the row's default. The order of
 * the rows matters: the tablet row reads the display already chosen, and the two pointer rows read
 * the tablet already chosen. The first value that no form takes ends the walk, with the error line
 * as the failure's detail. A last check across variables waits until the walk is done, because it
 * needs the finished settings.
 */
#include "program/settings.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace mirudan::platform {

namespace {

// One form a variable accepts. A form with `set` is the value itself
// (`window`); a form with `take` is a pattern (`replay:PATH`), and `take`
// says whether the value is of it. `take` may refuse a value of its form
// with the rest of the error line in `refusal`.
struct Choice {
  // With `set`, this text is also what the value is compared with, so rewording it changes what is
  // accepted. With `take` it is for display, and the pattern itself lives in the function.
  std::string_view form;     // as --help and the error line name it
  // A single non-empty meaning in a row makes --help list that row's forms one to a line.
  std::string_view meaning;  // what --help says of it ("" for nothing)
  // One of `set` and `take` must be filled: readValue calls `take` without a null check when `set`
  // is null.
  void (*set)(Settings& s) = nullptr;
  // Returning false with `refusal` left empty lets the forms after this one be tried; a non-empty
  // `refusal` ends the search at once.
  bool (*take)(const std::string& value, const Environment& env, Settings& s, std::string& refusal) = nullptr;
};

// One variable: its name, what it sets, the forms it accepts and its
// default. Texts may hold '\n': --help goes on below, indented (a default
// that starts with one stands on the line below "default:").
struct Variable {
  std::string_view name;
  std::string_view purpose;
  // Tried in this order, and the first form that takes the value wins, so a broad pattern belongs
  // after the narrow ones.
  std::vector<Choice> choices;
  // Text for --help, not parsed: the value in effect comes from `byDefault` or from the member's
  // initializer in Settings, and this text has to be changed along with it.
  std::string_view defaultText;
  // Sets the default when the variable is not set (null: the member's own).
  void (*byDefault)(const Environment& env, Settings& s) = nullptr;
};

// A slash anywhere is enough and nothing is looked up on disk: "ttyS0" is not a path here,
// "./ttyS0" is.
bool isPath(const std::string& v) { return v.find('/') != std::string::npos; }

// DIGITS[.DIGITS] above 0, as a double.
std::optional<double> positiveDecimal(const std::string& v) {
  // The shape is checked by hand because strtod by itself also takes leading blanks, a sign, an
  // exponent, hexadecimal and "inf".
  std::size_t i = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  // At least one digit must stand before the point, so ".5" is refused.
  if (i == 0) return std::nullopt;
  if (i < v.size() && v[i] == '.') {
    // `point` keeps the index of the point so that the digits after it can be counted.
    const std::size_t point = i++;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    // For "300." the point is at 3 and i stops at 4, so no digit follows it and the value is
    // refused.
    if (i == point + 1) return std::nullopt;
  }
  // Anything left over refuses the value: in "300dpi" i stops at 3 of 6 characters. Values longer
  // than 20 characters are refused as well.
  if (i != v.size() || v.size() > 20) return std::nullopt;
  const double d = std::strtod(v.c_str(), nullptr);
  // "0" and "0.0" have the right shape and are refused here.
  if (!(d > 0)) return std::nullopt;
  return d;
}

// A path under /dev/input/ counts by its name alone, without asking the environment. The callback
// is for paths elsewhere, and may be left unset, in which case the prefix alone decides.
bool isInputDevicePath(const std::string& v, const Environment& env) {
  return v.rfind("/dev/input/", 0) == 0 || (env.isInputDevice && env.isInputDevice(v));
}

// The text after `prefix`, when `value` starts with it and goes on.
bool after(const std::string& value, std::string_view prefix, std::string& rest) {
  // The `<=` refuses a bare prefix: "replay:" is 7 characters, as long as the prefix, and names no
  // file. `rest` is left untouched when the answer is false.
  if (value.size() <= prefix.size() || value.compare(0, prefix.size(), prefix) != 0) return false;
  rest = value.substr(prefix.size());
  return true;
}

// These words serve both the tablet row, which reads them, and tabletText, which writes them back,
// so the two directions stay in step. "replay:" and "replay-paced:" differ at their seventh
// character, so neither pattern takes a value of the other.
constexpr std::string_view kReplay = "replay:";
constexpr std::string_view kReplayPaced = "replay-paced:";
// Also the key by which tabletFormsWithoutWindow leaves this form out of its list.
constexpr std::string_view kBuiltIn = "virtual";
constexpr std::string_view kPen = "pen";
constexpr std::string_view kEvemu = "evemu:";
// An example of the syntax, shown in --help and in the error line; values go to parsePenButtons
// and are not compared with it.
constexpr std::string_view kPenButtonsForm = "like Z=tip,1=BTN_STYLUS,2=BTN_STYLUS2,3=eraser+BTN_0,B=BTN_1";
constexpr std::string_view kScan = "scan:";

// The forms MIRUDAN_COM1 accepts that need no window; the built-in tablet
// refused for want of one names them.
std::string tabletFormsWithoutWindow();

// The variables, in the order they are read: MIRUDAN_COM1's default and
// its built-in tablet depend on the display.
const std::vector<Variable> kVariables = {
    {"MIRUDAN_DISPLAY",
     "where the screen is shown",
     {
         {"window", "", [](Settings& s) { s.display = DisplayKind::Window; }},
         {"terminal", "", [](Settings& s) { s.display = DisplayKind::Terminal; }},
         {"none", "", [](Settings& s) { s.display = DisplayKind::None; }},
     },
     "window when a graphical session can be opened,\n"
     "else terminal when standard input is a terminal,\nelse none",
     [](const Environment& env, Settings& s) {
       // The session is asked about first, so a run started from a terminal inside a graphical
       // session gets the window.
       s.display = env.graphicalSession ? DisplayKind::Window
                   : env.inputIsTerminal ? DisplayKind::Terminal
                                         : DisplayKind::None;
     }},
    {"MIRUDAN_COM1",
     "the tablet",
     {  // the forms with a word of their own first: any other text with a '/' is a path
         {kPen, "the first pen tablet found, USB or Bluetooth",
          [](Settings& s) { s.tablet = FoundPenTablet{}; }},
         {kBuiltIn, "the built-in tablet: the window's mouse",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string& refusal) {
            // No refusal is set here, so the value goes on to the forms below.
            if (v != kBuiltIn) return false;
            // The display is settled by now, whether set or by default, because its row stands
            // before this one.
            if (s.display != DisplayKind::Window) {
              // A refusal of its own is needed because the general error line would list "virtual"
              // among the accepted values, the very value being refused.
              refusal = "the built-in tablet needs MIRUDAN_DISPLAY=window; accepted values here are " +
                        tabletFormsWithoutWindow();
              return false;
            }
            s.tablet = BuiltInTablet{};
            return true;
          }},
         {"replay:PATH", "PATH's bytes are what the tablet sends",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            std::string path;
            if (!after(v, kReplay, path)) return false;
            // The file is not opened here. A bare name such as "replay:run.bin" will do, since the
            // prefix already tells it from a device path, which needs a slash.
            s.tablet = ReplayTablet{path, false};
            return true;
          }},
         {"replay-paced:PATH", "the same, paced at 960 bytes/s",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            std::string path;
            if (!after(v, kReplayPaced, path)) return false;
            // The second member is `paced`; it is what tabletText looks at to choose between the
            // two prefixes.
            s.tablet = ReplayTablet{path, true};
            return true;
          }},
         {"evemu:FILE", "a pen recorded by evemu-record",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            std::string path;
            if (!after(v, kEvemu, path)) return false;
            s.tablet = EvemuTablet{path};
            return true;
          }},
         {"scan:PATH", "a scanned sheet, PNG, JPEG or TIFF",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            std::string path;
            if (!after(v, kScan, path)) return false;
            // Choosing this alternative is what lets the two pointer rows below accept a value,
            // and what the check at the end of readSettings looks for.
            s.tablet = ScannedSheet{path};
            return true;
          }},
         {"a serial device path (/dev/ttyS0, /dev/ttyUSB0, ...)", "",
          nullptr,
          [](const std::string& v, const Environment& env, Settings& s, std::string&) {
            // Any text with a slash that is not an input device is taken as a serial path,
            // existing or not. The prefixed forms must therefore come first: "replay:/tmp/a" has a
            // slash too and would end up here.
            if (!isPath(v) || isInputDevicePath(v, env)) return false;
            s.tablet = SerialTablet{v};
            return true;
          }},
         {"an evdev device path (/dev/input/eventN, ...)", "",
          nullptr,
          [](const std::string& v, const Environment& env, Settings& s, std::string&) {
            // The complement of the serial form: a value with a slash that gets as far as these
            // two forms is taken by one or the other, so the general error line is for values
            // without a slash.
            if (!isPath(v) || !isInputDevicePath(v, env)) return false;
            s.tablet = EvdevTablet{v};
            return true;
          }},
     },
     "virtual with the window display, else /dev/ttyS0",
     [](const Environment&, Settings& s) {
       // Depends on the display row having run, and holds also when the display itself was chosen
       // by default.
       if (s.display == DisplayKind::Window) {
         s.tablet = BuiltInTablet{};
       } else {
         // Put in directly, without passing through the forms above; whether the device exists is
         // not looked at here.
         s.tablet = SerialTablet{"/dev/ttyS0"};
       }
     }},
    {"MIRUDAN_MODEM_LINES",
     "the serial line's modem lines",
     {
         {"watch", "CTS and DSR must be on", [](Settings& s) { s.modemLines = ModemLinePolicy::Watch; }},
         {"ignore", "three-wire cables", [](Settings& s) { s.modemLines = ModemLinePolicy::Ignore; }},
     },
     "watch"},
    {"MIRUDAN_ZOOM",
     "the window's pixel scale",
     {
         {"1", "", [](Settings& s) { s.zoom = 1; }},
         {"2", "", [](Settings& s) { s.zoom = 2; }},
         {"3", "", [](Settings& s) { s.zoom = 3; }},
         {"4", "", [](Settings& s) { s.zoom = 4; }},
     },
     "2"},
    {"MIRUDAN_SHEET",
     "the sheet window beside the station's window: the scan,\n"
     "or a blank sheet the size of the tablet's area, with the\n"
     "drawing over it (F9 opens it at any time)",
     {
         {"on", "it opens with the window, for any tablet",
          [](Settings& s) { s.sheet = true; }},
         {"off", "it opens on F9 only", [](Settings& s) { s.sheet = false; }},
     },
     "on for a scan, else off"},
    {"MIRUDAN_SNAP",
     "ink snapping on a scan: presses and traced curves land\n"
     "on the centre of the scanned lines, a traced curve\n"
     "keeping to the stroke it follows (S in the sheet window\n"
     "switches it)",
     {
         {"off", "positions as the pointer gives them", [](Settings& s) { s.snap = false; }},
         {"ink", "presses onto centrelines, corners and line ends",
          [](Settings& s) { s.snap = true; }},
     },
     "off"},
    {"MIRUDAN_SNAP_RADIUS",
     "how far snapping reaches, in screen pixels of the sheet\n"
     "window at its zoom (scan pixels with a pointer file)",
     {
         {"a whole number of pixels from 1 to 1000", "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            // These tests keep std::stoi from throwing: the text is not empty, has digits alone
            // and at most 4 of them, so the number fits an int. The cap counts characters, so
            // "0010" is read as 10 but "00010" is refused.
            if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) return false;
            const int n = std::stoi(v);
            // Four digits let 0 to 9999 through to this point; 0 and anything from 1001 up are
            // refused here.
            if (n < 1 || n > 1000) return false;
            s.snapRadius = n;
            return true;
          }},
     },
     "10"},
    {"MIRUDAN_PEN_BUTTONS",
     "which pen buttons are the cursor buttons:\n"
     "BUTTON=SOURCE+SOURCE... separated by commas, BUTTON\n"
     "one of Z, 1, 2, 3 or B (the take-back); a source is\n"
     "tip, eraser or an evdev key name (BTN_STYLUS3, BTN_0,\n"
     "...); buttons not named keep theirs",
     {
         {kPenButtonsForm, "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string& refusal) {
            const Result<PenButtons> buttons = parsePenButtons(v);
            if (buttons) {
              // Assigned after the whole value has parsed, so a bad entry late in the list leaves
              // no half-changed buttons.
              s.penButtons = *buttons;
              return true;
            }
            // The parser's reason comes first, then the form. The text added here makes the
            // refusal non-empty whatever the detail holds, so readValue shows this line and not
            // its general one.
            refusal = buttons.failure().detail + "; accepted values are " + std::string(kPenButtonsForm);
            return false;
          }},
     },
     "\nZ=tip,1=BTN_STYLUS,2=BTN_STYLUS2,3=eraser+BTN_0,B=BTN_1"},
    {"MIRUDAN_RECORD",
     "every byte the tablet sends is copied to FILE (replaced),\n"
     "so the session can be replayed with replay:FILE",
     {
         {"the path of a file to record the tablet's bytes in", "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            s.record = v;
            // A variable set to nothing is an error and does not mean "none"; for that it has to
            // be unset. The empty text has been stored by then, which does no harm because
            // readSettings returns the failure and drops the settings. The other rows that store a
            // text and test it afterwards work the same way.
            return !v.empty();
          }},
     },
     "none"},
    {"MIRUDAN_EXPORT",
     "map files beside the drawing: gpkg keeps NAME.gpkg\n"
     "element by element; geojson, shp and dxf are made\n"
     "from it at the end of the run",
     {
         {"a list of gpkg, geojson, shp and dxf, separated by commas", "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            if (!geo::parseExportList(v, s.exports)) return false;
            // Set for any accepted list, even one without gpkg: the other formats are exported
            // from the GeoPackage, so "shp" alone still needs it kept during the run.
            s.geoPackage = true;
            return true;
          }},
     },
     "none"},
    {"MIRUDAN_CRS",
     "the coordinate system of the control points typed in\n"
     "mirudan --calibrate FILE (EASTING NORTHING metres, or\n"
     "longitude latitude degrees converted into UTM)",
     {
         {"EPSG:NNNN, or any definition PROJ takes", "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            // The definition is stored as typed. Whether it names a known system comes out in
            // calibrate, which opens it and returns status 2 if that fails.
            s.crs = v;
            return !v.empty();
          }},
     },
     "none"},
    {"MIRUDAN_POINTS",
     "a QGIS .points FILE: its control points' coordinates\n"
     "(and system) for mirudan --calibrate, pressed in order",
     {
         {"the path of a .points file (QGIS's georeferencer)", "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            // Stored unread: calibrate loads the file, and refuses it when the calibration file
            // already holds control points.
            s.points = v;
            return !v.empty();
          }},
     },
     "none"},
    {"MIRUDAN_CALIBRATION",
     "a calibration FILE: every tablet record is mapped\n"
     "through it into sheet coordinates before it is used\n"
     "(a record it cannot map is refused, never written)",
     {
         {"the path of a calibration file (made by mirudan --calibrate FILE)", "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            // Stored unread: digitize loads the file before the station starts and reports one
            // that is missing or does not parse.
            s.calibration = v;
            return !v.empty();
          }},
     },
     "none"},
    {"MIRUDAN_SCAN_DPI",
     "the scan's resolution in dots per inch, over the one\n"
     "the file states",
     {
         {"a number of dots per inch above 0 (300, 600, 1200.5, ...)", "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string&) {
            // A refused value leaves the optional empty, and that emptiness is the verdict
            // returned. Unlike the pointer rows, this one does not ask for a scan tablet.
            s.scanDpi = positiveDecimal(v);
            return s.scanDpi.has_value();
          }},
     },
     "the file's own"},
    {"MIRUDAN_POINTER",
     "a pointer FILE is the pointer over the scan instead of\n"
     "the mouse, with any display (lines MS U V BUTTONS)",
     {
         {"the path of a pointer file (with MIRUDAN_COM1=scan:PATH)", "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string& refusal) {
            // An empty value returns without a refusal, so it gets the general line with the
            // accepted form and not the one about the scan.
            if (v.empty()) return false;
            // Works because MIRUDAN_COM1 stands earlier in the table; moved above it, this row
            // would test a tablet not yet chosen.
            if (!std::holds_alternative<ScannedSheet>(s.tablet)) {
              refusal = "a pointer file drives the scan tablet; it needs MIRUDAN_COM1=scan:PATH";
              return false;
            }
            s.pointer = v;
            return true;
          }},
     },
     "none"},
    {"MIRUDAN_POINTER_RECORD",
     "the scan's pointer is written to FILE (replaced) as a\n"
     "pointer file, so the session can be played back",
     {
         {"the path of a file to write the pointer in (with MIRUDAN_COM1=scan:PATH)", "",
          nullptr,
          [](const std::string& v, const Environment&, Settings& s, std::string& refusal) {
            if (v.empty()) return false;
            // The same dependence on the tablet row as for MIRUDAN_POINTER: the tablet must
            // already be settled when this is tested.
            if (!std::holds_alternative<ScannedSheet>(s.tablet)) {
              refusal = "the pointer is recorded over a scan; it needs MIRUDAN_COM1=scan:PATH";
              return false;
            }
            s.pointerRecord = v;
            return true;
          }},
     },
     "none"},
};

const Variable& variable(std::string_view name) {
  for (const Variable& v : kVariables) {
    if (v.name == name) return v;
  }
  return kVariables.front();  // every caller names a row of the table
}

// The forms, as the error line lists them: "a, b or c".
std::string formsOf(const Variable& v, bool (*keep)(const Choice&) = nullptr) {
  // The kept forms are gathered first, because the separator before the last one can be chosen
  // only when it is known which form is last after filtering.
  std::vector<std::string_view> forms;
  for (const Choice& c : v.choices) {
    // A null `keep` keeps every form.
    if (!keep || keep(c)) forms.push_back(c.form);
  }
  std::string out;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // With three forms, i = 1 gets ", " and i = 2, the last, gets " or ", which makes "a, b or c".
    // With two there is just the " or ", and a single form has no separator.
    if (i > 0) out += i + 1 == forms.size() ? " or " : ", ";
    out += forms[i];
  }
  return out;
}

// Declared above the table because the tablet row calls it, and defined below because it reads the
// table. The call happens while a value is being read, when the table is complete.
std::string tabletFormsWithoutWindow() {
  return formsOf(variable("MIRUDAN_COM1"), [](const Choice& c) { return c.form != kBuiltIn; });
}

// A value outside the accepted forms: the failure's detail is the error line.
Failure refused(std::string line) { return Failure{FailureKind::BadValue, 0, std::move(line)}; }

// Reads one variable's value.
Result<void> readValue(const Variable& v, const std::string& value, const Environment& env, Settings& s) {
  for (const Choice& c : v.choices) {
    // Fresh for each form, so that a reason can come only from the form just tried.
    std::string refusal;
    // Forms with `set` are compared exactly, case included: "Window" is not "window".
    const bool taken = c.set ? value == c.form : c.take(value, env, s, refusal);
    if (taken) {
      if (c.set) c.set(s);
      return {};
    }
    // A form that recognised the value but cannot accept it has the last word. Going on would let
    // a later form take the value, or replace the precise reason with the general list.
    if (!refusal.empty()) return refused(std::string(v.name) + "=" + value + ": " + refusal);
  }
  // For MIRUDAN_ZOOM=5 this gives "MIRUDAN_ZOOM=5: accepted values are 1, 2, 3 or 4".
  return refused(std::string(v.name) + "=" + value + ": accepted values are " + formsOf(v));
}

// Appends `text` with every line after the first indented by `indent`.
void appendIndented(std::string& out, std::string_view text, std::string_view indent) {
  // The first line gets no indent because the caller has already brought the output to the column.
  // A text that starts with a line break therefore begins, indented, on the next line.
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
}

// The settings as --help lists them.
std::string settingsList() {
  constexpr std::string_view kIndent = "                       ";  // past "  MIRUDAN_MODEM_LINES  "
  std::string out = "Settings (environment variables):\n";
  for (const Variable& v : kVariables) {
    std::string head = "  " + std::string(v.name);
    // At least one blank must remain between name and text. MIRUDAN_MODEM_LINES makes a head of 21
    // characters and is padded to the column's 23; MIRUDAN_POINTER_RECORD makes 24 and gets a line
    // to itself.
    if (head.size() >= kIndent.size()) {
      // A name too long for the column: the text begins below it.
      out += head + '\n' + std::string(kIndent);
    } else {
      head.resize(kIndent.size(), ' ');
      out += head;
    }
    appendIndented(out, v.purpose, kIndent);
    // Three layouts follow: a list when some form has a meaning, the forms on one line when there
    // are several without one, and the purpose alone otherwise.
    bool meanings = false;
    for (const Choice& c : v.choices) meanings = meanings || !c.meaning.empty();
    if (meanings) {
      out += ", one of:\n";
      for (const Choice& c : v.choices) {
        out += std::string(kIndent) + "  " + std::string(c.form);
        // In a row where just some forms have a meaning, the others are listed without brackets.
        if (!c.meaning.empty()) out += " (" + std::string(c.meaning) + ")";
        out += '\n';
      }
    } else if (v.choices.size() > 1) {
      out += ": " + formsOf(v) + '\n';
    } else {
      // A single form without a meaning is not printed here, though the error line does name it,
      // so the row's purpose has to explain the value by itself.
      out += '\n';
    }
    out += std::string(kIndent) + "default:";
    // A default that starts on the line below gets no blank after the colon, which would be left
    // hanging at the line's end. The test for empty must come first, since front() needs a
    // character.
    if (v.defaultText.empty() || v.defaultText.front() != '\n') out += ' ';
    appendIndented(out, v.defaultText, kIndent);
    out += '\n';
  }
  return out;
}

}  // namespace

// Gives either complete settings or the first failure in the table's order; with two bad
// variables, the second is reported only once the first is put right.
Result<Settings> readSettings(const Environment& env) {
  Settings s;
  for (const Variable& v : kVariables) {
    // The name is a string_view, which does not promise a terminating null, hence the copy before
    // c_str().
    const char* value = env.get(std::string(v.name).c_str());
    // Null means not set. A variable set to an empty text is a value and goes through readValue,
    // so "MIRUDAN_ZOOM=" is refused and does not fall back to 2.
    if (!value) {
      // Without a `byDefault` the member keeps the initializer it has in Settings.
      if (v.byDefault) v.byDefault(env, s);
    } else if (Result<void> read = readValue(v, value, env, s); !read) {
      return read.failure();
    }
  }
  // This cannot be done in the tablet row, because MIRUDAN_POINTER is read after it. A scan passes
  // with a pointer file under any display, or with the window, whose mouse is then the pointer;
  // the opposite mistake, a pointer file without a scan, was refused in its own row.
  if (const auto* scan = std::get_if<ScannedSheet>(&s.tablet);
      scan && s.pointer.empty() && s.display != DisplayKind::Window) {
    return refused("MIRUDAN_COM1=scan:" + scan->path +
                   ": the scan tablet's pointer is the mouse in the window; with another display set "
                   "MIRUDAN_POINTER to a pointer file");
  }
  return s;
}

// The reverse of the tablet row: a paced replay of "a.bin" comes back as "replay-paced:a.bin", so
// a message can show the tablet as the user would write it.
std::string tabletText(const TabletSource& tablet) {
  // std::visit needs one return type from all the cases, which is why the constants are wrapped in
  // std::string. A new kind of tablet needs a case here as well as a form in the table.
  return std::visit(TabletCases{
                        [](const SerialTablet& t) { return t.path; },
                        [](const ReplayTablet& t) {
                          return std::string(t.paced ? kReplayPaced : kReplay) + t.path;
                        },
                        [](const BuiltInTablet&) { return std::string(kBuiltIn); },
                        [](const FoundPenTablet&) { return std::string(kPen); },
                        [](const EvdevTablet& t) { return t.path; },
                        [](const EvemuTablet& t) { return std::string(kEvemu) + t.path; },
                        [](const ScannedSheet& t) { return std::string(kScan) + t.path; },
                    },
                    tablet);
}

// The usage lines: --help's head, and what a wrong argument is told.
constexpr std::string_view kUsage =
    "usage: mirudan [TXT]\n"
    "       mirudan --calibrate FILE\n"
    "       mirudan --continue NAME\n"
    "       mirudan --mend FILE.DXF FILE.TXT (or one of them, or FILE)\n"
    "       mirudan --export NAME.gpkg FORMAT... (geojson, shp, dxf)\n"
    "       mirudan --help | -h | --version\n";

// --help after the usage lines and before the settings: the commands.
constexpr std::string_view kUsageCommands =
    "\n"
    "A digitizing station: trace a drawing on a digitizer tablet and get a DXF file\n"
    "(NAME.DXF) and, with the word TXT, a coordinate text file (NAME.TXT).\n"
    "mirudan --help      this text (also -h)\n"
    "mirudan --version   the version\n"
    "mirudan --calibrate FILE\n"
    "                    sheet calibration: press Z on control points of the sheet\n"
    "                    and type their sheet coordinates in mm (X, Y); button 1 or\n"
    "                    RETURN on an empty X finishes, BACKSPACE takes back the last\n"
    "                    point. The fits (similarity 2+, affine 3+, projective 4+\n"
    "                    points) are shown with each point's residual and\n"
    "                    leave-one-out residual; pick the model (RETURN: the\n"
    "                    simplest within 0.1 mm RMS of the best) and FILE is written.\n"
    "                    Before that, Dn leaves point n out of the fit (again: back\n"
    "                    in), Pn presses it again, V (or V1..V3) draws the residuals\n"
    "                    as arrows 100 times as long; a model above 0.5 mm RMS is\n"
    "                    taken only when chosen twice. At most 14 points.\n"
    "                    With an existing FILE only the presses are asked for; one\n"
    "                    finished early keeps the points not pressed for next time.\n"
    "                    Example: press Z on four grid crossings, typing 50 50,\n"
    "                    250 50, 250 200, 50 200, then button 1 and RETURN:\n"
    "                      mirudan --calibrate sheet.cal\n"
    "                      MIRUDAN_CALIBRATION=sheet.cal mirudan\n"
    "                    With MIRUDAN_CRS=EPSG:NNNN the points are typed in that\n"
    "                    system (metres, or longitude latitude into UTM); the\n"
    "                    table adds ground metres, the check-point accuracy and\n"
    "                    its NMAS verdict; MIRUDAN_EXPORT=gpkg then writes the\n"
    "                    GeoPackage in the system.\n"
    "mirudan --continue NAME\n"
    "                    takes up NAME.DXF (NAME with or without .DXF) where it\n"
    "                    ended, with the scale, interval, text file and\n"
    "                    calibration kept in NAME.mirudan (asks the scale and the\n"
    "                    interval when that file is missing); the earlier elements\n"
    "                    are drawn and BACKSPACE reaches them; new ones are added\n"
    "                    to NAME.DXF and NAME.TXT (the files before are kept as\n"
    "                    .BAK). A drawing without its trailer is mended first.\n"
    "                    With MIRUDAN_EXPORT the features go on in NAME.gpkg, and\n"
    "                    BACKSPACE deletes an earlier element's feature when the\n"
    "                    GeoPackage is in step with the drawing (the summary says\n"
    "                    when it is not).\n"
    "mirudan --mend FILE.DXF\n"
    "                    a drawing a power cut or a killed run left without its\n"
    "                    end: cut back to its last whole record, the trailer\n"
    "                    added, the original kept as FILE.DXF.BAK; FILE.TXT too\n"
    "                    (its last half record cut). Other files are refused.\n"
    "mirudan --mend FILE.DXF FILE.TXT, mirudan --mend FILE\n"
    "                    both files of a drawing, mended and brought into step:\n"
    "                    the longer is cut back to the last element both hold.\n"
    "mirudan --export NAME.gpkg FORMAT...\n"
    "                    the map files made again from a drawing's GeoPackage\n"
    "                    (MIRUDAN_EXPORT): geojson (NAME.lines.geojson and\n"
    "                    NAME.points.geojson), shp (NAME.lines.shp, NAME.points.shp\n"
    "                    with .prj), dxf (NAME.polylines.dxf: LWPOLYLINEs on layers\n"
    "                    named by kind; never NAME.DXF).\n"
    "\n";

// --help after the settings: keys, buttons, the screen and the files.
constexpr std::string_view kUsageRest =
    "Keys:\n"
    "  RETURN     ends an answer        BACKSPACE  deletes the last character\n"
    "  BACKSPACE  while digitizing: takes back the last point of the chain being\n"
    "             drawn, or else the last element (chain, point or curve) from\n"
    "             the files and the screen, up to 1000 elements back\n"
    "  F10        ends the run (after the next tablet record while one is awaited)\n"
    "  F12        saves the screen as mirudan-NNN.png in the current directory\n"
    "  F9         (window) opens the sheet window, or brings it back\n"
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
    "Scan tablet (MIRUDAN_COM1=scan:PATH): a PNG, JPEG or TIFF scan is the sheet and\n"
    "the pointer over it the cursor, as with the built-in tablet. Scan position\n"
    "(u, v), pixels from the top left corner, is x = u / dpi * 25.4 mm,\n"
    "y = (H - v) / dpi * 25.4 mm (H the height in pixels), sent with three\n"
    "decimals of 0.1 mm. The resolution is the file's or MIRUDAN_SCAN_DPI. A\n"
    "pointer file (MIRUDAN_POINTER) has one event a line, MS U V BUTTONS: MS\n"
    "milliseconds from the start, never decreasing; U V the scan position;\n"
    "BUTTONS among Z123, or - for none. Example:\n"
    "  printf 'house\\n1\\n5\\n' | MIRUDAN_DISPLAY=none MIRUDAN_COM1=scan:house.png \\\n"
    "    MIRUDAN_POINTER=house.pointer mirudan txt\n"
    "A georeferenced scan (a GeoTIFF, or a world file .tfw .pgw .jgw or a GDAL\n"
    ".aux.xml beside it) is its own calibration when MIRUDAN_CALIBRATION is not\n"
    "set: the DXF file's values are the pixel's ground coordinates in millimetres,\n"
    "the GeoPackage is in the scan's coordinate system; the status line names it.\n"
    "\n"
    "Sheet window (a scan tablet, MIRUDAN_SHEET=on, or F9): the sheet with the\n"
    "drawing, the control points and a crosshair over it, and the pointer's sheet\n"
    "coordinates and the zoom below. In it: the wheel zooms about the pointer (up\n"
    "to 16 screen pixels a scan pixel), a middle button drag or SPACE + left drag\n"
    "pans, + and - zoom by two, HOME or 0 shows the whole sheet, the arrow keys\n"
    "pan; the left button and Z, 1, 2, 3 are the cursor buttons (not outside the\n"
    "sheet), the right button and BACKSPACE take back; while an answer is asked,\n"
    "what is typed there goes into it. A PNG, JPEG or strip TIFF\n"
    "gets reduced levels built once into $XDG_CACHE_HOME/mirudan (~/.cache/mirudan).\n"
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
    "file that a run replaces is kept as NAME.DXF.BAK / NAME.TXT.BAK (one\n"
    "generation).\n"
    "Every run keeps NAME.mirudan beside NAME.DXF: the drawing's settings and what\n"
    "--continue needs to take it up (its elements, lines and last values).\n"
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
    "2 for a bad setting (a file a setting names that is another file of the run, the\n"
    "drawing's files and their backups included, is one), 128+N after signal N.\n"
    "--mend: 0 mended or already whole, 1 refused or failed. --continue: 1 when the\n"
    "drawing is refused.\n";

// The settings part is built from the table on each call, so a new row shows up by itself. The
// other parts are fixed text and have to be edited by hand when the behaviour they describe
// changes.
std::string usageText() {
  return std::string(kUsage) + std::string(kUsageCommands) + settingsList() + "\n" + std::string(kUsageRest);
}

// The same head that usageText begins with, so the short and the long help cannot differ in it.
std::string usageLines() { return std::string(kUsage); }

}  // namespace mirudan::platform
