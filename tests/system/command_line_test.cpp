// The command line of the real binary: the usage and version texts, and a
// bad setting refused before anything is created.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/shell.h"

namespace mirudan {
namespace {

// Runs the binary with the environment prefix and arguments, standard input
// empty; gives what it printed on both channels and its exit status.
std::string runBinary(const std::string& env, const std::string& args, int& status) {
  testsupport::ShellResult r = testsupport::shell(env + " " + MIRUDAN_BINARY + " " + args + " 2>&1 </dev/null");
  status = r.status;
  return r.out;
}

TEST(CommandLine, HelpAndVersion) {
  int status = -1;
  std::string help = runBinary("", "--help", status);
  EXPECT_EQ(status, 0);
  for (const char* word : {"MIRUDAN_COM1", "MIRUDAN_DISPLAY", "MIRUDAN_MODEM_LINES", "MIRUDAN_ZOOM", "F10", "F12",
                           "replay:PATH", "virtual", "/dev/ttyUSB0", "pen", "/dev/input/eventN",
                           "MIRUDAN_PEN_BUTTONS"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(runBinary("", "--version", status).rfind("mirudan ", 0), 0u);
  EXPECT_EQ(status, 0);
}

TEST(CommandLine, BadSettingStopsBeforeAnythingIsCreated) {
  int status = -1;
  std::string out = runBinary("cd /tmp && MIRUDAN_ZOOM=9 MIRUDAN_DISPLAY=none", "txt", status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("MIRUDAN_ZOOM"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  out = runBinary("MIRUDAN_DISPLAY=none MIRUDAN_COM1=virtual", "", status);
  EXPECT_EQ(status, 2) << out;
}

// A pen tablet that is not there is told before the dialogue: the device
// message and the device's own reason, exit status 1, nothing asked.
TEST(CommandLine, MissingPenTabletStopsBeforeTheDialogue) {
  int status = -1;
  std::string out = runBinary("MIRUDAN_DISPLAY=none MIRUDAN_COM1=/dev/input/event999", "", status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "デバイスが使用できません(ERR=68)\n/dev/input/event999: No such file or directory\n");
}

}  // namespace
}  // namespace mirudan
