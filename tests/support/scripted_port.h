// An in-memory COM1 for tests: the tablet's bytes come from a script, and
// every command sent is recorded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port/port.h"
#include "platform/system/key_trap.h"
#include "support/command_log.h"

namespace mirudan::testsupport {

class ScriptedPort : public platform::Port {
 public:
  // Each entry is handed out whole by one receive() (a record line with its
  // line end, or any bytes). After the last one receive() returns 0, the end
  // of the input.
  explicit ScriptedPort(std::vector<std::string> chunks = {});

  // A record line "tag,X,Y,code" ended by CR LF.
  static std::string record(float x, float y, float code);
  static std::string record(std::string_view x, std::string_view y, std::string_view code);

  void add(std::string chunk) { chunks_.push_back(std::move(chunk)); }
  void addRecord(float x, float y, float code) { add(record(x, y, code)); }

  // F10 is marked in `trap` when chunk `index` (from 0) is handed out, as if
  // it was pressed while that record was awaited.
  void markEndKeyAt(std::size_t index, platform::KeyTrap& trap);
  // Runs `action` when chunk `index` is handed out (before its bytes are).
  void onChunk(std::size_t index, std::function<void()> action) { actions_.push_back({index, std::move(action)}); }

  // The commands received so far, each without its CR, and the raw bytes.
  const std::vector<std::string>& commands() const { return commands_.commands(); }
  const std::string& sent() const { return sent_; }
  // Chunks handed out so far.
  std::size_t delivered() const { return next_; }
  bool closed() const { return closed_; }

  void send(std::string_view bytes) override;
  std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) override;
  void close() override { closed_ = true; }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;  // into chunks_[next_] when it did not fit at once
  struct Action {
    std::size_t index;
    std::function<void()> run;
  };
  std::vector<Action> actions_;
  CommandLog commands_;
  std::string sent_;
  bool closed_ = false;
};

}  // namespace mirudan::testsupport
