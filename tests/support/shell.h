// Running programs from tests: a shell command's standard output and exit
// status, and where the helper programs are.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace mirudan::testsupport {

struct ShellResult {
  int status = -1;  // the exit status, -1 when the command did not exit
  std::string out;  // what it wrote on standard output
};

// Runs the command with /bin/sh (through startChild, in the test's own
// environment, directory, standard input and error) and waits for it.
ShellResult shell(const std::string& command);

// The environment for a program a test starts: the test's own, less the
// MIRUDAN_ settings, LD_PRELOAD and every name `extra` sets, then `extra`
// ("NAME=VALUE" each).
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra);

// One start of a program: every program a test starts is started this way.
struct ChildStart {
  std::vector<std::string> argv;  // the program first
  std::vector<std::string> env;   // the whole environment
  std::string dir;                // the current directory ("": the test's own)
  // Standard input, output and error as files (output and error created
  // empty); "" leaves the test's own stream.
  std::string in, out, err;
  std::vector<int> closed;        // standard descriptors closed after the three are set
  // A descriptor (a pipe's end) as standard input or output instead of the
  // file; -1: none. The test keeps its own copy and closes it.
  int inFd = -1;
  int outFd = -1;
};

// Forks and runs the program; its id, -1 when no process could be made. A
// program that cannot be started ends with status 127 (126: its streams or
// directory could not be set).
pid_t startChild(const ChildStart& start);

// How a child process ended.
struct ChildEnd {
  int code = -1;          // the exit status, -1 when it did not exit
  int signal = 0;         // the signal that ended it, 0 when none did
  bool timedOut = false;  // still running at the limit, and then killed
};

// Waits for the child for at most `limit`; one still running then is killed
// with SIGKILL and reaped.
ChildEnd waitChild(pid_t pid, std::chrono::milliseconds limit);
// Waits for the child however long it takes.
ChildEnd waitChild(pid_t pid);

// Whether the program is on the PATH.
bool haveProgram(const std::string& program);

// Debian's python3 (the one with the distribution's modules), else python3.
std::string python3();

}  // namespace mirudan::testsupport
