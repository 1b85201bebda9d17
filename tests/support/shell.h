// Running programs from tests: a shell command's standard output and exit
// status, and where the helper programs are.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace mirudan::testsupport {

struct ShellResult {
  int status = -1;  // the exit status, -1 when the command did not exit
  std::string out;  // what it wrote on standard output
};

// Runs the command with /bin/sh and waits for it.
ShellResult shell(const std::string& command);

// How a child process ended.
struct ChildEnd {
  int code = -1;          // the exit status, -1 when it did not exit
  int signal = 0;         // the signal that ended it, 0 when none did
  bool timedOut = false;  // still running at the limit, and then killed
};

// Waits for the child for at most `limit`; one still running then is killed
// with SIGKILL and reaped.
ChildEnd waitChild(pid_t pid, std::chrono::milliseconds limit);

// Whether the program is on the PATH.
bool haveProgram(const std::string& program);

// Debian's python3 (the one with the distribution's modules), else python3.
std::string python3();

}  // namespace mirudan::testsupport
