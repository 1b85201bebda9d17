// Recorded sessions replayed into the real program.
//
// Each tests/sessions/NAME.session holds the command-line word, the answers
// of the start-up dialogue, the commands the tablet is to receive, the exit
// status, and the tablet's script (what the tablet sends, in order, and when
// a key is pressed). The driver runs MIRUDAN_BINARY in a fresh temporary
// directory with MIRUDAN_DISPLAY=none, the answers and keys on its standard
// input and a scripted tablet (support/test_tablet.h) on a pseudo-terminal
// as MIRUDAN_COM1. It then compares the DXF and text files the run made
// (the first answer plus ".DXF" / ".TXT") byte for byte with
// tests/sessions/NAME.golden.DXF and NAME.golden.TXT (no golden TXT means
// that no text file may be made), the commands received with the expected
// ones, the exit status with the expected one and the first line on
// standard error with the expected message (none by default).
//
// Rebuilding the golden files after a deliberate change of the output:
//   MIRUDAN_UPDATE_GOLDEN=1 ctest -R Sessions    (or the test binary with
//   --gtest_filter='Recorded/Sessions.*') writes the files the program
//   made as the new golden files instead of comparing them. Check what changed with
//   git diff tests/sessions before committing: a golden file is only right
//   when its values agree with the rules, not because the program wrote it.
//
// The file format is described in tests/sessions/README.md.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"

namespace mirudan {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kSessionDir = std::string(MIRUDAN_SOURCE_DIR) + "/tests/sessions";

struct Session {
  std::string name;  // the file's stem
  std::string path;
  std::string word;  // the command-line word; empty: none
  bool hasWord = false;
  std::vector<std::string> answers;
  std::vector<std::string> commands;
  int status = 0;
  std::string message;  // the first line expected on standard error; empty: none
  std::string script;  // the tablet's script, keys already turned into steps
};

// The bytes each key puts on a terminal's standard input.
std::string keyBytes(const std::string& key) {
  if (key == "F10") return "\x1b[21~";
  if (key == "F12") return "\x1b[24~";
  if (key == "BACKSPACE") return "\x7f";
  throw std::runtime_error("unknown key '" + key + "'");
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

Session parseSession(const std::string& path) {
  Session s;
  s.path = path;
  s.name = fs::path(path).stem().string();
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  bool inScript = false;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (inScript) {
      std::string t = trim(line);
      if (t.rfind("key ", 0) == 0) {
        // The system has read everything sent so far and has had a moment to
        // act on it; then the key, and a moment for the key trap to take it
        // before the next record arrives.
        std::string key = trim(t.substr(4));
        keyBytes(key);  // an unknown key is a session error
        s.script += "settle\npause 100\ncall " + key + "\npause 150\n";
      } else {
        s.script += line + "\n";
      }
      continue;
    }
    if (trim(line).empty() || line[0] == '#') continue;
    auto colon = line.find(':');
    if (colon == std::string::npos)
      throw std::runtime_error(path + ":" + std::to_string(number) + ": 'field: value' expected");
    std::string field = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (field == "word") {
      s.word = value;
      s.hasWord = true;
    } else if (field == "answer") {
      s.answers.push_back(value);
    } else if (field == "status") {
      s.status = std::stoi(value);
    } else if (field == "message") {
      s.message = value;
    } else if (field == "commands") {
      std::istringstream words(value);
      std::string w;
      while (words >> w) s.commands.push_back(w);
    } else if (field == "tablet") {
      inScript = true;
    } else {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": unknown field '" + field + "'");
    }
  }
  if (s.answers.empty()) throw std::runtime_error(path + ": no answers");
  return s;
}

std::vector<std::string> sessionFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kSessionDir, ec))
    if (e.path().extension() == ".session") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

bool updating() {
  const char* v = std::getenv("MIRUDAN_UPDATE_GOLDEN");
  return v && *v && std::string(v) != "0";
}

// Shows a line's bytes with CR, LF and other control bytes visible.
std::string visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "" when equal; otherwise where the two first differ, line by line.
std::string difference(const std::string& want, const std::string& got) {
  if (want == got) return "";
  std::size_t line = 1, start = 0;
  std::size_t i = 0;
  for (; i < want.size() && i < got.size() && want[i] == got[i]; ++i) {
    if (want[i] == '\n') ++line, start = i + 1;
  }
  auto lineAt = [&](const std::string& s) {
    std::size_t end = s.find('\n', start);
    return visible(s.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
  };
  std::ostringstream o;
  o << "first difference at byte " << i << ", line " << line << ":\n  golden: \"" << lineAt(want)
    << "\"\n  got:    \"" << lineAt(got) << "\"\n  sizes: golden " << want.size() << ", got " << got.size();
  return o.str();
}

struct Child {
  pid_t pid = -1;
  int input = -1;  // write end of the child's standard input
};

Child spawnRun(const Session& s, const std::string& runDir, const std::string& logDir, const std::string& device) {
  testsupport::ChildStart start;
  start.env = testsupport::childEnvironment(
      {"MIRUDAN_DISPLAY=none", "MIRUDAN_COM1=" + device, "MIRUDAN_MODEM_LINES=watch"});
  start.argv = {MIRUDAN_BINARY};
  if (s.hasWord && !s.word.empty()) start.argv.push_back(s.word);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  start.inFd = fds[0];
  start.out = logDir + "/stdout";
  start.err = logDir + "/stderr";
  start.dir = runDir;
  Child c;
  c.pid = testsupport::startChild(start);
  ::close(fds[0]);
  if (c.pid < 0) {
    ::close(fds[1]);
    throw std::runtime_error(std::string("cannot start ") + MIRUDAN_BINARY + ": " + std::strerror(errno));
  }
  c.input = fds[1];
  return c;
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // the program has gone: nothing more to type
    done += static_cast<std::size_t>(n);
  }
}

// The exit status as a shell shows it (128+N after signal N); -1 when the
// program has not ended within `timeout` (it is then killed).
int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const testsupport::ChildEnd end = testsupport::waitChild(pid, timeout);
  if (end.timedOut) return -1;
  return end.signal ? 128 + end.signal : end.code;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = fs::path(info.param).stem().string();
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

class Sessions : public ::testing::TestWithParam<std::string> {};

TEST_P(Sessions, Replay) {
  Session s = parseSession(GetParam());
  TempDir runDir, logDir;
  ::signal(SIGPIPE, SIG_IGN);

  testsupport::TestTablet tablet(s.script);
  Child child = spawnRun(s, runDir.path(), logDir.path(), tablet.devicePath());
  std::string answers;
  for (const auto& a : s.answers) answers += a + "\n";
  writeAll(child.input, answers);
  tablet.onCall([&](const std::string& key) { writeAll(child.input, keyBytes(key)); });
  tablet.start();

  int status = waitExit(child.pid, std::chrono::seconds(30));
  bool scriptDone = tablet.waitDone(std::chrono::seconds(2));
  ::close(child.input);
  std::string err = readFile(logDir.file("stderr"));

  ASSERT_NE(status, -1) << "the run did not end; stderr:\n" << err;
  EXPECT_EQ(status, s.status) << "stderr:\n" << err;
  EXPECT_TRUE(scriptDone) << "the tablet's script did not run to its end (a command it waits for never came)";
  EXPECT_EQ(tablet.commands(), s.commands);
  // Standard error: the message (when one is expected), then the summary of
  // the files, one "mirudan: " line each, the DXF file first.
  std::vector<std::string> errLines;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    errLines.push_back(err.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? err.size() : end + 1;
  }
  const std::size_t messageLines = s.message.empty() ? 0 : 2;
  ASSERT_GE(errLines.size(), messageLines + 1) << err;
  if (!s.message.empty()) {
    EXPECT_EQ(errLines[0], s.message) << "the first line on standard error";
  }
  const std::string dxfSize = std::to_string(readFile(runDir.file(s.answers[0] + ".DXF")).size());
  EXPECT_EQ(errLines[messageLines].rfind("mirudan: " + s.answers[0] + ".DXF: ", 0), 0u) << err;
  EXPECT_NE(errLines[messageLines].find(" " + dxfSize + " bytes"), std::string::npos) << err;

  // Exactly the output files: NAME.DXF always, NAME.TXT when a golden one
  // exists (or, when rebuilding, when the run made one).
  const std::string base = s.answers[0];
  const std::string goldenDxf = kSessionDir + "/" + s.name + ".golden.DXF";
  const std::string goldenTxt = kSessionDir + "/" + s.name + ".golden.TXT";
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(runDir.path())) made.push_back(e.path().filename().string());
  std::sort(made.begin(), made.end());

  if (updating()) {
    ASSERT_TRUE(fileExists(runDir.file(base + ".DXF"))) << "no DXF file made";
    writeFile(goldenDxf, readFile(runDir.file(base + ".DXF")));
    if (fileExists(runDir.file(base + ".TXT"))) writeFile(goldenTxt, readFile(runDir.file(base + ".TXT")));
    else fs::remove(goldenTxt);
    std::cout << "rebuilt the golden files of " << s.name << "\n";
    return;
  }

  // The drawing's settings file is kept beside it by every run.
  std::vector<std::string> expected{base + ".DXF", base + ".mirudan"};
  if (fileExists(goldenTxt)) expected.push_back(base + ".TXT");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(made, expected) << "the files in the run's directory";

  ASSERT_TRUE(fileExists(goldenDxf)) << "no golden file " << goldenDxf << " (MIRUDAN_UPDATE_GOLDEN=1 makes it)";
  std::string d = difference(readFile(goldenDxf), readFile(runDir.file(base + ".DXF")));
  EXPECT_EQ(d, "") << base << ".DXF differs from " << s.name << ".golden.DXF";
  if (fileExists(goldenTxt)) {
    d = difference(readFile(goldenTxt), readFile(runDir.file(base + ".TXT")));
    EXPECT_EQ(d, "") << base << ".TXT differs from " << s.name << ".golden.TXT";
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, Sessions, ::testing::ValuesIn(sessionFiles()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Sessions);

}  // namespace
}  // namespace mirudan
