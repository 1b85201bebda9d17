// The display that shows nothing: only the keyboard, read from standard input.
#include <poll.h>

#include "devices/console/key_reader.h"
#include "devices/display/display.h"

namespace mirudan::platform {

namespace {

class NoDisplay final : public Display {
 public:
  NoDisplay(Keyboard& keyboard, int inputFd) : keys_(keyboard, inputFd) {}

  void present(ScreenModel&) override {}
  void restore() override {}

  void addFds(std::vector<pollfd>& fds) override {
    // With a negative descriptor no entry is added, so handle() repeats this test before it takes
    // fds[0] for the keyboard's.
    if (keys_.fd() >= 0) fds.push_back(pollfd{keys_.fd(), POLLIN, 0});
  }

  void handle(const pollfd* fds, std::size_t count) override {
    // poll() reports a hang-up or an error without being asked, so testing for any bit, not just
    // POLLIN, lets a closed pipe reach the reader too.
    if (count > 0 && keys_.fd() >= 0 && fds[0].revents != 0) keys_.readOnce();
  }

 private:
  KeyReader keys_;
};

}  // namespace

std::unique_ptr<Display> makeNoDisplay(Keyboard& keyboard, int inputFd) {
  return std::make_unique<NoDisplay>(keyboard, inputFd);
}

}  // namespace mirudan::platform
