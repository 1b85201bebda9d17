// What a whole run in one process works with: the dialogue typed on a
// scripted keyboard, the screen model, real files in a temporary directory,
// and a port lent to the run so the test keeps the one it scripted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/port/port.h"
#include "platform/screen/screen_model.h"
#include "platform/system/files.h"
#include "platform/system/key_trap.h"
#include "platform/system/reactor.h"
#include "support/temp_dir.h"

namespace mirudan::testsupport {

// The run owns the port it opens; this one passes everything to a port the
// test keeps, so the test can read what it received after the run.
class LentPort : public platform::Port {
 public:
  explicit LentPort(platform::Port& port) : port_(port) {}
  void send(std::string_view bytes) override { port_.send(bytes); }
  std::size_t receive(char* b, std::size_t cap, const std::function<void()>& onWake) override {
    return port_.receive(b, cap, onWake);
  }
  void close() override { port_.close(); }

 private:
  platform::Port& port_;
};

// Types each answer followed by RETURN (a Shift JIS answer is typed as its
// characters).
void typeAnswers(platform::Keyboard& keyboard, const std::vector<std::string>& answers);

// The key trap, keyboard, screen, console and files of one run.
struct RunStation {
  RunStation();
  RunStation(const RunStation&) = delete;
  RunStation& operator=(const RunStation&) = delete;

  void type(const std::vector<std::string>& answers) { typeAnswers(keyboard, answers); }

  TempDir dir;
  platform::ScreenModel screen;
  platform::KeyTrap trap;
  platform::Keyboard keyboard;
  platform::Reactor reactor;
  platform::Console console;
  std::unique_ptr<platform::FileSystem> files;
};

}  // namespace mirudan::testsupport
