// Running programs from tests: a shell command's standard output and exit
// status, and where the helper programs are.
#pragma once

#include <string>

namespace mirudan::testsupport {

struct ShellResult {
  int status = -1;  // the exit status, -1 when the command did not exit
  std::string out;  // what it wrote on standard output
};

// Runs the command with /bin/sh and waits for it.
ShellResult shell(const std::string& command);

// Whether the program is on the PATH.
bool haveProgram(const std::string& program);

// Debian's python3 (the one with the distribution's modules), else python3.
std::string python3();

}  // namespace mirudan::testsupport
