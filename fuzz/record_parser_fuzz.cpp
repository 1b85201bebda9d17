// libFuzzer target for the record parser. The first input byte seeds how the
// rest is cut into chunks. Checks: feeding in chunks gives the same records
// as feeding everything at once; every feed either completes a record or
// takes all it was given; no tag is longer than the field limit; no field
// reads as NaN; the parser's state has a fixed size of about one record.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "digitizer/record_parser.h"

using mirudan::digitizer::DigitizerRecord;
using mirudan::digitizer::RecordParser;

static_assert(sizeof(RecordParser) <= 4 * RecordParser::kFieldLimit + 256,
              "the parser holds no more than one record's worth of bytes");

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class NextChunk>
std::vector<DigitizerRecord> parse(std::string_view bytes, NextChunk next) {
  RecordParser parser;
  std::vector<DigitizerRecord> out;
  DigitizerRecord r;
  while (!bytes.empty()) {
    std::string_view piece = bytes.substr(0, next(bytes.size()));
    bytes.remove_prefix(piece.size());
    while (!piece.empty()) {
      bool complete = false;
      std::size_t used = parser.feed(piece, r, complete);
      check(used <= piece.size());
      check(complete || used == piece.size());
      piece.remove_prefix(used);
      if (complete) {
        check(r.tag.size() <= RecordParser::kFieldLimit);
        check(!std::isnan(r.x) && !std::isnan(r.y) && !std::isnan(r.button));
        out.push_back(r);
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t state = data[0] * 2654435761u + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  auto whole = parse(bytes, [](std::size_t left) { return left; });
  auto chunked = parse(bytes, [&](std::size_t left) {
    state = state * 1103515245u + 12345u;
    std::size_t n = 1 + (state >> 16) % 37;
    return n < left ? n : left;
  });
  check(whole.size() == chunked.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    check(whole[i].tag == chunked[i].tag);
    check(sameBits(whole[i].x, chunked[i].x));
    check(sameBits(whole[i].y, chunked[i].y));
    check(sameBits(whole[i].button, chunked[i].button));
  }
  return 0;
}
