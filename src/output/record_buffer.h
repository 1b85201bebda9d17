// A record built on the stack, item by item, before it goes to its file with
// one append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "output/value_formatter.h"

namespace mirudan::output {

// The text of the last few singles written in one place: the same value
// (bit for bit) has the same text, so it is copied instead of formatted again.
// Consecutive entities repeat most of their values (a LINE starts where the
// one before ended, its POINT marks that start, the layer and colour stay).
// A fast path for the worst-case pipeline figure; guarded by
// SingleMemo.RepeatedValuesGetTheirOwnText.
template <std::size_t Slots>
class SingleMemo {
 public:
  // The text of `value` at `out`; returns its end.
  char* put(char* out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (Slot& s : slots_) {
      if (s.size != 0 && s.bits == bits) {
        std::memcpy(out, s.bytes, s.size);
        return out + s.size;
      }
    }
    char* end = ValueFormatter::single(out, value);
    Slot& s = slots_[next_];
    next_ = (next_ + 1) % Slots;
    s.bits = bits;
    s.size = static_cast<std::uint8_t>(end - out);
    std::memcpy(s.bytes, out, s.size);
    return end;
  }

 private:
  struct Slot {
    std::uint32_t bits = 0;
    std::uint8_t size = 0;  // 0: empty
    char bytes[ValueFormatter::kMaxNumber];
  };
  Slot slots_[Slots];
  std::size_t next_ = 0;
};

template <std::size_t Capacity>
class RecordBuffer {
 public:
  // Each line: one item and a line end. The writers only put items of known
  // bounded size here, so the capacity is fixed at compile time per record.
  RecordBuffer& text(std::string_view bytes) {
    end_ = ValueFormatter::text(end_, bytes);
    return lineEnd();
  }
  // Whole lines known when the program is built (a group code such as
  // " 10 " with its line end, a name): copied as they are.
  template <std::size_t N>
  RecordBuffer& lines(const char (&bytes)[N]) {
    std::memcpy(end_, bytes, N - 1);
    end_ += N - 1;
    return *this;
  }
  RecordBuffer& whole(std::int16_t value) {
    end_ = ValueFormatter::whole(end_, value);
    return lineEnd();
  }
  RecordBuffer& single(float value) {
    end_ = ValueFormatter::single(end_, value);
    return lineEnd();
  }
  template <std::size_t Slots>
  RecordBuffer& single(float value, SingleMemo<Slots>& memo) {
    end_ = memo.put(end_, value);
    return lineEnd();
  }
  // Two singles on one line (the coordinate text file's form).
  RecordBuffer& pair(float x, float y) {
    end_ = ValueFormatter::single(end_, x);
    end_ = ValueFormatter::single(end_, y);
    return lineEnd();
  }

  std::string_view view() const { return {buf_, static_cast<std::size_t>(end_ - buf_)}; }

 private:
  RecordBuffer& lineEnd() {
    *end_++ = '\r';
    *end_++ = '\n';
    return *this;
  }

  char buf_[Capacity];
  char* end_ = buf_;
};

}  // namespace mirudan::output
