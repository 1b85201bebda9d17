// The commands a test tablet was sent: the bytes split at each CR, the CR
// not kept; what follows the last CR waits for the rest of its command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirudan::testsupport {

class CommandLog {
 public:
  void take(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\r') {
        commands_.push_back(pending_);
        pending_.clear();
      } else {
        pending_ += c;
      }
    }
  }
  const std::vector<std::string>& commands() const { return commands_; }

 private:
  std::vector<std::string> commands_;
  std::string pending_;
};

}  // namespace mirudan::testsupport
