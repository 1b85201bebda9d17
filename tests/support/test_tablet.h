// A scripted digitizer tablet on a pseudo-terminal, for tests that go through
// the real serial port code: the system opens devicePath() (the pty's slave,
// in-process with TtyPort or as MIRUDAN_COM1 of the real binary), and the
// tablet drives the master end from its own thread.
//
// The tablet records every command it receives (split at CR, the CR
// dropped) and works through its script step by step. Steps are separated by
// new lines or ';'; '#' starts a comment to the end of the line.
//
//   press B X Y        one record line "T,X,Y,code\r\n". B is the cursor button
//                      Z, 1, 2 or 3 (codes 1 to 4) or #N for any code N; X and
//                      Y are put in as written. Waits until the tablet has been
//                      put into a setting ("PO" or "SW" received at all).
//   stream B P P ...   the stream of one curve: waits for the next "SW" not yet
//                      passed (see wait-command), then one record with button
//                      B for each point P ("X,Y"), one every period. A point
//                      written "release" sends a code-0 record at the last
//                      point.
//   period MS          time between stream records (20 ms at first).
//   raw "TEXT"         the bytes at once; escapes \r \n \t \" \\ \xHH.
//   wait-command TEXT  waits for the command TEXT among those received and not
//                      yet passed, and passes everything up to it. Commands
//                      are passed in order, so two "wait-command PO" wait for
//                      two "PO"s.
//   pause MS           waits MS milliseconds.
//   hangup             waits 20 ms, then (at most 2 s) until the system has read every
//                      byte sent, then closes the master end: the system's
//                      port sees the tablet hang up.
//   settle             waits 20 ms, then (at most 2 s) until the system has read
//                      every byte sent.
//   call TEXT          calls the callback given to onCall() with TEXT (the rest
//                      of the step, blanks trimmed), on the tablet's thread; a
//                      test uses it to act at this moment of the script, for
//                      instance to press a key on the system's keyboard.
//
// Example: "wait-command PO; press Z 1234 567; press 3 0 0".
//
// When the script has run to its end the tablet keeps recording commands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirudan::testsupport {

class TestTablet {
 public:
  // Parses the script and opens the pseudo-terminal pair. Throws
  // std::runtime_error on a script error or when no pty can be had.
  explicit TestTablet(const std::string& script);
  ~TestTablet();
  TestTablet(const TestTablet&) = delete;
  TestTablet& operator=(const TestTablet&) = delete;

  // The path the system opens as its device (the pty's slave).
  const std::string& devicePath() const;

  // The callback of the script's "call" steps; set before start().
  void onCall(std::function<void(const std::string&)> callback);

  // Starts the script on the tablet's thread.
  void start();
  // Waits until the script has run to its end; false when it has not within
  // `timeout`.
  bool waitDone(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The commands received so far, each without its CR, and every byte
  // received.
  std::vector<std::string> commands() const;
  std::string received() const;
  // Every byte the tablet has sent.
  std::string sentBytes() const;

  // Closes the master end now (as the script's "hangup" does, without
  // waiting for the system to read).
  void hangUp();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `binary` in `dir` (MIRUDAN_DISPLAY=none) on the tablet with the
// settings ("NAME=VALUE ..."), the arguments and the typed input; a "call"
// step of the tablet's script presses F10. Gives the exit status, and
// standard error in `err`.
int runOnTablet(const std::string& binary, const std::string& dir, TestTablet& tablet, const std::string& settings,
                const std::string& args, const std::string& typed, std::string& err);

}  // namespace mirudan::testsupport
