// The real binary given what a careless or hostile user may give it: settings
// that name the run's own files, files that are not what they claim to be,
// control bytes for the messages, an input that ends too early, a graphical
// session that never answers, and tablet values no drawing can hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

struct Outcome {
  int code = -1;  // exit status, -1 when it did not exit
  bool timedOut = false;
  std::string out, err;
};

// One run of the binary in `dir` without a display: `env` on top of the
// test's own environment (less its MIRUDAN_ settings), `typed` as standard
// input.
Outcome run(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& typed, std::chrono::milliseconds limit = 15s) {
  writeFile(dir.file(".typed"), typed);
  std::vector<std::string> extra = {"MIRUDAN_DISPLAY=none"};
  extra.insert(extra.end(), env.begin(), env.end());
  testsupport::ChildStart start;
  start.argv = {MIRUDAN_BINARY};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.env = testsupport::childEnvironment(extra);
  start.dir = dir.path();
  start.in = dir.file(".typed");
  start.out = dir.file(".stdout");
  start.err = dir.file(".stderr");
  const testsupport::ChildEnd end = testsupport::waitChild(testsupport::startChild(start), limit);
  return {end.code, end.timedOut, readFile(dir.file(".stdout")), readFile(dir.file(".stderr"))};
}

// ---------------------------------------------------------------------------
// The calibration run when standard input ends while a coordinate is asked
// for: the run ends, as the digitizing run's dialogue does, and writes no
// file.

TEST(InputEnds, CalibrationRunEndsWhenTheKeysDo) {
  struct Case {
    const char* what;
    std::string typed;
  } cases[] = {
      {"while Y is asked", "50\n"},
      {"while X is asked with too few points", ""},
      {"while Y is asked, after a refused answer", "50\nabc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("p.rep"), "T,100,100,1\r\nT,0,0,2\r\n");
    const Outcome o = run(dir, {"--calibrate", "f.cal"}, {"MIRUDAN_COM1=replay:p.rep"}, c.typed, 10s);
    EXPECT_FALSE(o.timedOut) << "the run went on after its input ended";
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(fileExists(dir.file("f.cal")));
  }
}

}  // namespace
}  // namespace mirudan
