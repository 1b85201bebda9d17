/*
 * Feeds readSettings made-up environments and checks the Settings or the failure text that comes
 * back. Env holds variables and session flags as plain data, and its get() turns them into the
 * Environment callbacks that the reader asks. Most tests walk a table of cases, building a fresh
 * Env for each one and forcing the display to none where the session would otherwise take part.
 * The last tests read the help text and hold it to the same reader, so a default changed in one
 * place only makes them fail.
 */
#include "program/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace mirudan::platform {
namespace {

// The callbacks made by get() capture this, so an Env has to outlive the Environment taken from
// it. They look at the fields when called, so a variable changed later is seen.
struct Env {
  std::map<std::string, std::string> vars;
  bool graphical = false;
  bool terminal = false;
  std::string inputDevice;  // a path outside /dev/input that is an input device
  Environment get() const {
    Environment e;
    // Null means the variable is unset, while a variable set to nothing gives a pointer to an
    // empty string. The reader needs that difference: an unset MIRUDAN_DISPLAY gets a default, an
    // empty one is refused.
    e.get = [this](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
    e.graphicalSession = graphical;
    e.inputIsTerminal = terminal;
    // Says yes to one exact path only. A path under /dev/input gets no here, so the reader has to
    // know those by their text.
    e.isInputDevice = [this](const std::string& path) { return path == inputDevice; };
    return e;
  }
};

// With no variable set, a graphical session gets the window and the built-in tablet even when
// input is a terminal too. Without one, the terminal flag decides between the terminal display and
// none, and the tablet is the first serial port either way.
TEST(Settings, Defaults) {
  struct Case {
    bool graphical, terminal;
    DisplayKind display;
    TabletSource tablet;
  } cases[] = {
      {true, true, DisplayKind::Window, BuiltInTablet{}},
      {false, true, DisplayKind::Terminal, SerialTablet{"/dev/ttyS0"}},
      {false, false, DisplayKind::None, SerialTablet{"/dev/ttyS0"}},
  };
  for (const Case& c : cases) {
    // The braces follow the order of Env's fields; swapping the two flags would still compile and
    // would test another session.
    Env env{{}, c.graphical, c.terminal, ""};
    auto s = readSettings(env.get());
    // The assertion ends the test before s is dereferenced without a value. Its message is
    // evaluated only when it fails, so failure() is not called on a success.
    ASSERT_TRUE(s.has_value()) << s.failure().detail;
    EXPECT_EQ(s->display, c.display);
    EXPECT_EQ(s->tablet, c.tablet);
    EXPECT_EQ(s->modemLines, ModemLinePolicy::Watch);
    EXPECT_EQ(s->zoom, 2);
  }
}

// One variable is tried at a time, with values on both sides of each limit: zoom 4 passes and 5
// does not, radius 1 and 1000 pass, 0 and 1001 do not.
TEST(Settings, AcceptedAndRefusedValues) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  } cases[] = {
      {"MIRUDAN_DISPLAY", "none", true},       {"MIRUDAN_DISPLAY", "terminal", true},
      {"MIRUDAN_DISPLAY", "tty", false},        {"MIRUDAN_DISPLAY", "", false},
      {"MIRUDAN_COM1", "/dev/ttyUSB0", true},   {"MIRUDAN_COM1", "replay:rec.txt", true},
      {"MIRUDAN_COM1", "replay:", false},       {"MIRUDAN_COM1", "COM1", false},
      {"MIRUDAN_COM1", "virtual", false},  // needs the window display
      {"MIRUDAN_COM1", "pen", true},            {"MIRUDAN_COM1", "/dev/input/event3", true},
      {"MIRUDAN_COM1", "Pen", false},
      {"MIRUDAN_PEN_BUTTONS", "3=BTN_STYLUS3", true}, {"MIRUDAN_PEN_BUTTONS", "3=BTN_NONE", false},
      {"MIRUDAN_MODEM_LINES", "ignore", true},  {"MIRUDAN_MODEM_LINES", "off", false},
      {"MIRUDAN_ZOOM", "4", true},              {"MIRUDAN_ZOOM", "5", false},
      {"MIRUDAN_ZOOM", "0", false},             {"MIRUDAN_ZOOM", "2x", false},
      {"MIRUDAN_SNAP", "ink", true},            {"MIRUDAN_SNAP", "off", true},
      {"MIRUDAN_SNAP", "on", false},            {"MIRUDAN_SNAP", "", false},
      {"MIRUDAN_SNAP_RADIUS", "1", true},       {"MIRUDAN_SNAP_RADIUS", "1000", true},
      {"MIRUDAN_SNAP_RADIUS", "0", false},      {"MIRUDAN_SNAP_RADIUS", "1001", false},
      {"MIRUDAN_SNAP_RADIUS", "10px", false},   {"MIRUDAN_SNAP_RADIUS", "-5", false},
      {"MIRUDAN_SNAP_RADIUS", "", false},       {"MIRUDAN_SNAP_RADIUS", "99999", false},
  };
  for (const Case& c : cases) {
    Env env;
    env.vars[c.name] = c.value;
    // With the display fixed to none, "virtual" is refused here, although the same text is
    // accepted in TabletSourceFromItsText, where the session is graphical. The display's own cases
    // keep the value just set.
    if (std::string(c.name) != "MIRUDAN_DISPLAY") env.vars["MIRUDAN_DISPLAY"] = "none";
    auto s = readSettings(env.get());
    EXPECT_EQ(s.has_value(), c.accepted) << c.name << "=" << c.value;
    if (!c.accepted) {
      EXPECT_NE(s.failure().detail.find(c.name), std::string::npos) << s.failure().detail;
    }
  }
}

// The radius has its default of 10 even while snapping is off, so the two settings are read
// independently.
TEST(Settings, SnappingAndItsRadius) {
  Env env;
  env.vars["MIRUDAN_DISPLAY"] = "none";
  auto unset = readSettings(env.get());
  ASSERT_TRUE(unset.has_value());
  EXPECT_FALSE(unset->snap);
  EXPECT_EQ(unset->snapRadius, 10);
  env.vars["MIRUDAN_SNAP"] = "ink";
  env.vars["MIRUDAN_SNAP_RADIUS"] = "25";
  auto set = readSettings(env.get());
  ASSERT_TRUE(set.has_value()) << set.failure().detail;
  EXPECT_TRUE(set->snap);
  EXPECT_EQ(set->snapRadius, 25);
}

// The scan tablet's settings: a resolution, a pointer file and its record,
// the pointer settings only with a scan, and a scan only with a pointer the
// run can have (the window's mouse or a pointer file).
TEST(Settings, ScanTabletSettings) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* refused;  // the start of the error line, or null
  } cases[] = {
      {{{"MIRUDAN_COM1", "scan:a.png"}, {"MIRUDAN_POINTER", "p.txt"}, {"MIRUDAN_SCAN_DPI", "600"}}, nullptr},
      {{{"MIRUDAN_COM1", "scan:a.png"}, {"MIRUDAN_POINTER", "p.txt"}, {"MIRUDAN_SCAN_DPI", "254.5"}}, nullptr},
      {{{"MIRUDAN_COM1", "scan:a.png"}, {"MIRUDAN_DISPLAY", "window"}, {"MIRUDAN_POINTER_RECORD", "r.txt"}}, nullptr},
      {{{"MIRUDAN_COM1", "scan:a.png"}, {"MIRUDAN_POINTER", "p.txt"}, {"MIRUDAN_SCAN_DPI", "0"}},
       "MIRUDAN_SCAN_DPI=0: accepted values are a number of dots per inch above 0"},
      {{{"MIRUDAN_COM1", "scan:a.png"}, {"MIRUDAN_POINTER", "p.txt"}, {"MIRUDAN_SCAN_DPI", "-300"}},
       "MIRUDAN_SCAN_DPI=-300:"},
      {{{"MIRUDAN_COM1", "scan:a.png"}, {"MIRUDAN_POINTER", "p.txt"}, {"MIRUDAN_SCAN_DPI", "3e2"}},
       "MIRUDAN_SCAN_DPI=3e2:"},
      {{{"MIRUDAN_COM1", "scan:a.png"}, {"MIRUDAN_POINTER", "p.txt"}, {"MIRUDAN_SCAN_DPI", "300dpi"}},
       "MIRUDAN_SCAN_DPI=300dpi:"},
      {{{"MIRUDAN_COM1", "scan:a.png"}, {"MIRUDAN_POINTER", ""}}, "MIRUDAN_POINTER=:"},
      {{{"MIRUDAN_COM1", "scan:a.png"}},
       "MIRUDAN_COM1=scan:a.png: the scan tablet's pointer is the mouse in the window; with another display set "
       "MIRUDAN_POINTER"},
      {{{"MIRUDAN_COM1", "scan:"}, {"MIRUDAN_POINTER", "p.txt"}}, "MIRUDAN_COM1=scan::"},
      {{{"MIRUDAN_COM1", "replay:r.rec"}, {"MIRUDAN_POINTER", "p.txt"}},
       "MIRUDAN_POINTER=p.txt: a pointer file drives the scan tablet; it needs MIRUDAN_COM1=scan:PATH"},
      {{{"MIRUDAN_POINTER_RECORD", "r.txt"}}, "MIRUDAN_POINTER_RECORD=r.txt: the pointer is recorded over a scan"},
  };
  for (const Case& c : cases) {
    Env env;
    env.vars = c.vars;
    // emplace leaves a key that is already there, so the case that asks for the window keeps it
    // and the others get none.
    env.vars.emplace("MIRUDAN_DISPLAY", "none");
    auto s = readSettings(env.get());
    if (!c.refused) {
      ASSERT_TRUE(s.has_value()) << s.failure().detail;
      // The accepted cases share one scan path, which is why the expected tablet is a constant; an
      // accepted case with another path would need its own.
      EXPECT_EQ(s->tablet, TabletSource(ScannedSheet{"a.png"}));
      if (c.vars.count("MIRUDAN_SCAN_DPI")) {
        // The comparison is exact. The reader takes fewer forms than stod: "3e2" is refused above,
        // though stod would read it as 300.
        EXPECT_EQ(s->scanDpi, std::stod(c.vars.at("MIRUDAN_SCAN_DPI")));
      }
      EXPECT_EQ(s->pointer, c.vars.count("MIRUDAN_POINTER") ? c.vars.at("MIRUDAN_POINTER") : "");
      continue;
    }
    EXPECT_FALSE(s.has_value()) << c.refused;
    // rfind with position 0 can match only at the very start, so the result is 0 for a line that
    // begins with the expected text and npos otherwise. The table can therefore stop early, as in
    // "MIRUDAN_SCAN_DPI=-300:".
    EXPECT_EQ(s.failure().detail.rfind(c.refused, 0), 0u) << s.failure().detail;
  }
}

// MIRUDAN_COM1's text becomes one typed value, and the messages that name
// the tablet give the text back as it was set.
TEST(Settings, TabletSourceFromItsText) {
  struct Case {
    const char* text;
    TabletSource tablet;
  } cases[] = {
      {"/dev/ttyUSB0", SerialTablet{"/dev/ttyUSB0"}},
      {"./tty", SerialTablet{"./tty"}},
      {"replay:rec.txt", ReplayTablet{"rec.txt", false}},
      {"replay:replay-paced:x", ReplayTablet{"replay-paced:x", false}},
      {"replay-paced:dir/rec.txt", ReplayTablet{"dir/rec.txt", true}},
      {"replay:/dev/input/event3", ReplayTablet{"/dev/input/event3", false}},
      {"virtual", BuiltInTablet{}},
      {"pen", FoundPenTablet{}},
      {"/dev/input/event3", EvdevTablet{"/dev/input/event3"}},
      {"/dev/input/by-id/usb-pen-event-stylus", EvdevTablet{"/dev/input/by-id/usb-pen-event-stylus"}},
      {"/run/pen-link", EvdevTablet{"/run/pen-link"}},  // an input device reached through a link
      {"scan:sheet.png", ScannedSheet{"sheet.png"}},
      {"scan:/srv/scans/a0 sheet.tif", ScannedSheet{"/srv/scans/a0 sheet.tif"}},
  };
  for (const Case& c : cases) {
    Env env;
    env.graphical = true;
    // Nothing in the text /run/pen-link marks an input device, so this case depends on the
    // callback's answer.
    env.inputDevice = "/run/pen-link";
    env.vars["MIRUDAN_COM1"] = c.text;
    auto s = readSettings(env.get());
    ASSERT_TRUE(s.has_value()) << c.text << ": " << s.failure().detail;
    EXPECT_EQ(s->tablet, c.tablet) << c.text;
    // The way back has to restore the prefix from the typed value: ReplayTablet with "dir/rec.txt"
    // and true gives "replay-paced:dir/rec.txt". Only the first prefix is taken off when reading,
    // so "replay:replay-paced:x" keeps "replay-paced:x" as its path and is not paced.
    EXPECT_EQ(tabletText(s->tablet), c.text);
  }
}

// A refused value's line names the variable, the value and the forms the
// variable accepts.
TEST(Settings, RefusalNamesTheAcceptedForms) {
  struct Case {
    const char* name;
    const char* value;
    const char* line;
  } cases[] = {
      {"MIRUDAN_DISPLAY", "tty", "MIRUDAN_DISPLAY=tty: accepted values are window, terminal or none"},
      {"MIRUDAN_MODEM_LINES", "off", "MIRUDAN_MODEM_LINES=off: accepted values are watch or ignore"},
      {"MIRUDAN_ZOOM", "5", "MIRUDAN_ZOOM=5: accepted values are 1, 2, 3 or 4"},
      {"MIRUDAN_COM1", "COM1",
       "MIRUDAN_COM1=COM1: accepted values are pen, virtual, replay:PATH, replay-paced:PATH, evemu:FILE, scan:PATH, "
       "a serial device path (/dev/ttyS0, /dev/ttyUSB0, ...) or an evdev device path (/dev/input/eventN, ...)"},
      {"MIRUDAN_COM1", "virtual",
       "MIRUDAN_COM1=virtual: the built-in tablet needs MIRUDAN_DISPLAY=window; accepted values here are "
       "pen, replay:PATH, replay-paced:PATH, evemu:FILE, scan:PATH, a serial device path (/dev/ttyS0, /dev/ttyUSB0, ...) "
       "or an evdev device path (/dev/input/eventN, ...)"},
  };
  for (const Case& c : cases) {
    Env env;
    env.vars["MIRUDAN_DISPLAY"] = "none";
    // Set after the default display, so that a case for MIRUDAN_DISPLAY itself replaces "none"
    // with its own value.
    env.vars[c.name] = c.value;
    const auto s = readSettings(env.get());
    ASSERT_FALSE(s.has_value()) << c.name;
    // The whole line is compared, not just its start, so a change of wording or a new accepted
    // form has to be made here too.
    EXPECT_EQ(s.failure().detail, c.line);
  }
}

// --help lists every variable with its default, and no line of it is wider
// than a terminal's 80 columns.
TEST(Settings, HelpListsEveryVariableWithinEightyColumns) {
  const std::string help = usageText();
  for (const char* name : {"MIRUDAN_COM1", "MIRUDAN_DISPLAY", "MIRUDAN_MODEM_LINES", "MIRUDAN_ZOOM",
                           "MIRUDAN_PEN_BUTTONS", "MIRUDAN_RECORD", "MIRUDAN_CALIBRATION", "MIRUDAN_SCAN_DPI",
                           "MIRUDAN_POINTER", "MIRUDAN_POINTER_RECORD"}) {
    // The space or newline after the name keeps MIRUDAN_POINTER from matching the entry of
    // MIRUDAN_POINTER_RECORD. npos is the largest size_t, so min picks whichever form is found and
    // gives npos only when both are absent.
    const std::size_t at = std::min(help.find(std::string("\n  ") + name + " "), help.find(std::string("\n  ") + name + "\n"));
    ASSERT_NE(at, std::string::npos) << name;
    // The entry runs up to the next variable, so a default stated there does not count for this
    // one. For the last entry next is npos, and substr cuts the oversized length at the end of the
    // text.
    const std::size_t next = help.find("\n  MIRUDAN_", at + 1);
    EXPECT_NE(help.substr(at, next - at).find("default:"), std::string::npos) << name;
  }
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    // The length leaves out the newline and counts bytes, which equal columns only while the help
    // is plain ASCII.
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    start = end + 1;
  }
}

// The default --help states for a variable with a fixed one is, read as a
// value, what the variable's absence gives.
TEST(Settings, StatedDefaultsAreTheDefaults) {
  const std::string help = usageText();
  // Takes what follows the first "default:" after the entry's name, skipping blanks and line
  // breaks, up to the end of that line. The default must stand alone there, since words after it
  // would become part of the value.
  auto statedDefault = [&help](const std::string& name) {
    const std::size_t at = help.find("\n  " + name + " ");
    const std::size_t from = help.find_first_not_of(" \n", help.find("default:", at) + std::string("default:").size());
    return help.substr(from, help.find('\n', from) - from);
  };
  Env none;
  none.vars["MIRUDAN_DISPLAY"] = "none";
  const Result<Settings> unset = readSettings(none.get());
  ASSERT_TRUE(unset.has_value()) << unset.failure().detail;
  // These defaults do not depend on the session, unlike those of the display and the tablet, so
  // they can be stated as one value and read back.
  for (const char* name :
       {"MIRUDAN_PEN_BUTTONS", "MIRUDAN_ZOOM", "MIRUDAN_MODEM_LINES", "MIRUDAN_SNAP", "MIRUDAN_SNAP_RADIUS"}) {
    SCOPED_TRACE(name);
    Env env = none;
    env.vars[name] = statedDefault(name);
    const Result<Settings> stated = readSettings(env.get());
    ASSERT_TRUE(stated.has_value()) << stated.failure().detail;
    // All five settings are compared for each variable, which also shows that stating one default
    // leaves the other four alone.
    EXPECT_EQ(stated->penButtons.sources, unset->penButtons.sources);
    EXPECT_EQ(stated->zoom, unset->zoom);
    EXPECT_EQ(stated->modemLines, unset->modemLines);
    EXPECT_EQ(stated->snap, unset->snap);
    EXPECT_EQ(stated->snapRadius, unset->snapRadius);
  }
}

}  // namespace
}  // namespace mirudan::platform
