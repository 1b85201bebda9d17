// Keys from a descriptor: a terminal, a pipe or a file, read a chunk at a
// time when the platform's wait reports it, through the terminal key decoder
// into the keyboard. The displays that take keys from a descriptor (the
// terminal and the one that shows nothing) share it.
#pragma once

#include "devices/console/key_decoder.h"

namespace mirudan::platform {

class KeyReader {
 public:
  KeyReader(Keyboard& keyboard, int fd) : keyboard_(keyboard), decoder_(keyboard), fd_(fd) {}

  // The descriptor to wait on, or -1 once the input has ended.
  int fd() const { return fd_; }

  // One read, after the wait reported the descriptor (so it does not block,
  // whatever the descriptor is). At the end of the input, or on a descriptor
  // that cannot be read, no more keys come: the keyboard is told, and the
  // descriptor is given up.
  void readOnce();

 private:
  Keyboard& keyboard_;
  KeyDecoder decoder_;
  int fd_;
};

}  // namespace mirudan::platform
