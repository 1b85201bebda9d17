// A record built on the stack, item by item, before it goes to its file with
// one append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "output/value_formatter.h"

namespace mirudan::output {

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
