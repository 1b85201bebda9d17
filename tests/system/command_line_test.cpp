// The command line of the real binary: the usage and version texts, and a
// bad setting refused before anything is created.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/shell.h"
#include "support/temp_dir.h"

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

// The usage lines at the head of --help: everything before the first blank
// line.
std::string usageLines(const std::string& help) { return help.substr(0, help.find("\n\n") + 1); }

// A digitizing run in a fresh folder, its three answers on standard input
// and the example outline as the tablet: what it said on standard error and
// its exit status.
testsupport::ShellResult digitizeIn(const testsupport::TempDir& dir, const std::string& args) {
  return testsupport::shell("cd '" + dir.path() + "' && printf 'work\\n100\\n5\\n' | MIRUDAN_DISPLAY=none "
                            "MIRUDAN_COM1=replay:'" + std::string(MIRUDAN_SOURCE_DIR) + "/examples/outline.rec' '" +
                            MIRUDAN_BINARY + "' " + args + " 2>&1 >/dev/null");
}

// An argument that starts with '-' and is no option of the run stops the
// program with one line and the usage, exit status 2, before the dialogue:
// no file is made.
TEST(CommandLine, ArgumentThatIsNoOptionStopsBeforeTheDialogue) {
  int status = -1;
  const std::string usage = usageLines(runBinary("", "--help", status));
  struct Case {
    const char* args;
    const char* line;
  } cases[] = {
      {"--calbrate x", "mirudan: unknown option --calbrate"},
      {"-x", "mirudan: unknown option -x"},
      {"-", "mirudan: unknown option -"},
      {"txt -x", "mirudan: unknown option -x"},
      {"txt --txt", "mirudan: unknown option --txt"},
      {"--help x", "mirudan: --help takes no argument"},
      {"-h x", "mirudan: -h takes no argument"},
      {"--version x", "mirudan: --version takes no argument"},
      {"txt --calibrate f.cal", "mirudan: --calibrate comes first"},
      {"\"$(printf '%s\\033]0;x' -)\"", "mirudan: unknown option -\\x1B]0;x"},  // shown escaped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    testsupport::TempDir dir;
    testsupport::ShellResult r = digitizeIn(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, std::string(c.line) + "\n" + usage);
    EXPECT_FALSE(testsupport::fileExists(dir.file("work.DXF")));
  }
}

// The command word stays as it was: TXT in any case turns the text file on,
// any other word tail (TXT X) does not, and neither is taken for an option.
TEST(CommandLine, CommandWordsAreNoOptions) {
  struct Case {
    const char* args;
    bool textFile;
  } cases[] = {{"txt", true}, {"TXT", true}, {"TXT X", false}, {"", false}, {"x-y", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    testsupport::TempDir dir;
    testsupport::ShellResult r = digitizeIn(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(testsupport::fileExists(dir.file("work.DXF")));
    EXPECT_EQ(testsupport::fileExists(dir.file("work.TXT")), c.textFile);
  }
}

// -h is --help; the usage lines name every command, --mend among them.
TEST(CommandLine, ShortHelpAndTheUsageLines) {
  int status = -1;
  const std::string help = runBinary("", "--help", status);
  EXPECT_EQ(runBinary("", "-h", status), help);
  EXPECT_EQ(status, 0);
  const std::string usage = usageLines(help);
  EXPECT_EQ(usage.rfind("usage: mirudan [TXT]\n", 0), 0u) << usage;
  for (const char* command : {"--calibrate FILE", "--mend FILE.DXF", "--help", "--version"}) {
    EXPECT_NE(usage.find(command), std::string::npos) << command << " in\n" << usage;
  }
}

}  // namespace
}  // namespace mirudan
