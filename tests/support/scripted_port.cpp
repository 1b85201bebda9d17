/*
 * Plays a serial line from memory. receive() hands out the scripted chunks in order and runs the
 * actions tied to a chunk just before its first bytes, while send() keeps the raw bytes and feeds
 * them to the command log. next_ and offset_ together are the read position.
 */
#include "support/scripted_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/system/key_trap.h"

namespace mirudan::testsupport {

ScriptedPort::ScriptedPort(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}

std::string ScriptedPort::record(float x, float y, float code) {
  char buf[128];
  // Nine significant digits are enough to give back any float exactly.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(x));
  std::string xs = buf;
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(y));
  std::string ys = buf;
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(code));
  return record(xs, ys, buf);
}

std::string ScriptedPort::record(std::string_view x, std::string_view y, std::string_view code) {
  std::string line = "T,";
  line += x;
  line += ',';
  line += y;
  line += ',';
  line += code;
  line += "\r\n";
  return line;
}

void ScriptedPort::markEndKeyAt(std::size_t index, platform::KeyTrap& trap) {
  // The action keeps a reference, so the trap must outlive the reads.
  onChunk(index, [&trap] { trap.markEndKey(); });
}

void ScriptedPort::send(std::string_view bytes) {
  sent_ += bytes;
  commands_.take(bytes);
}

std::size_t ScriptedPort::receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) {
  if (onWake) onWake();
  if (next_ >= chunks_.size() || cap == 0) return 0;
  if (offset_ == 0) {
    for (const Action& a : actions_) {
      if (a.index == next_) a.run();
    }
  }
  // Bound after the actions have run, as one that calls add() may move the chunks.
  const std::string& chunk = chunks_[next_];
  // A chunk of 10 bytes read with cap 4 comes as 4, 4 and 2.
  const std::size_t n = std::min(cap, chunk.size() - offset_);
  std::memcpy(buffer, chunk.data() + offset_, n);
  offset_ += n;
  if (offset_ >= chunk.size()) {
    offset_ = 0;
    ++next_;
  }
  return n;
}

}  // namespace mirudan::testsupport
