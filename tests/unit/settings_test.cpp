#include "program/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace mirudan::platform {
namespace {

struct Env {
  std::map<std::string, std::string> vars;
  bool graphical = false;
  bool terminal = false;
  Environment get() const {
    Environment e;
    e.get = [this](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
    e.graphicalSession = graphical;
    e.inputIsTerminal = terminal;
    return e;
  }
};

TEST(Settings, Defaults) {
  struct Case {
    bool graphical, terminal;
    DisplayKind display;
    const char* com1;
  } cases[] = {
      {true, true, DisplayKind::Window, "virtual"},
      {false, true, DisplayKind::Terminal, "/dev/ttyS0"},
      {false, false, DisplayKind::None, "/dev/ttyS0"},
  };
  for (const Case& c : cases) {
    Env env{{}, c.graphical, c.terminal};
    SettingsError error;
    auto s = readSettings(env.get(), error);
    ASSERT_TRUE(s.has_value()) << error.line;
    EXPECT_EQ(s->display, c.display);
    EXPECT_EQ(s->com1, c.com1);
    EXPECT_EQ(s->modemLines, ModemLinePolicy::Watch);
    EXPECT_EQ(s->zoom, 2);
  }
}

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
  };
  for (const Case& c : cases) {
    Env env;
    env.vars[c.name] = c.value;
    if (std::string(c.name) != "MIRUDAN_DISPLAY") env.vars["MIRUDAN_DISPLAY"] = "none";
    SettingsError error;
    auto s = readSettings(env.get(), error);
    EXPECT_EQ(s.has_value(), c.accepted) << c.name << "=" << c.value;
    if (!c.accepted) {
      EXPECT_NE(error.line.find(c.name), std::string::npos) << error.line;
    }
  }
}

}  // namespace
}  // namespace mirudan::platform
