// The display that shows nothing: only the keyboard, read from standard input.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/display/display.h"

namespace mirudan::platform {

namespace {

class NoDisplay final : public Display {
 public:
  NoDisplay(Keyboard& keyboard, int inputFd) : keyboard_(keyboard), decoder_(keyboard), fd_(inputFd) {}

  void present(ScreenModel&) override {}
  void restore() override {}

  void addFds(std::vector<pollfd>& fds) override {
    if (fd_ >= 0) fds.push_back(pollfd{fd_, POLLIN, 0});
  }

  void handle(const pollfd* fds, std::size_t count) override {
    if (count == 0 || fd_ < 0 || fds[0].revents == 0) return;
    // One read per wake-up: after poll reported the descriptor it does not
    // block, whether it is a terminal, a pipe or a file.
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // The end of the input (or a descriptor that cannot be read): no more
    // keys come, and the descriptor is not polled again.
    fd_ = -1;
    keyboard_.endOfInput();
  }

 private:
  Keyboard& keyboard_;
  KeyDecoder decoder_;
  int fd_;
};

}  // namespace

std::unique_ptr<Display> makeNoDisplay(Keyboard& keyboard, int inputFd) {
  return std::make_unique<NoDisplay>(keyboard, inputFd);
}

}  // namespace mirudan::platform
