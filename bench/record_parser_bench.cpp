// Record parser throughput on a stream of 1 000 000 record lines, fed in the
// link's 512-byte reads, against the serial line's limit: 9600 baud with 8N1
// framing is 960 bytes a second.
#include <benchmark/benchmark.h>

#include <string>

#include "digitizer/record_parser.h"

using mirudan::digitizer::DigitizerRecord;
using mirudan::digitizer::RecordParser;

namespace {

// A plain int is enough for the reserve below: 1000000 * 20 is 20000000.
constexpr int kRecords = 1000000;
constexpr double kSerialBytesPerSecond = 960.0;

// Built on the first call and shared by later runs. The benchmark calls it ahead of its timed
// loop, so building the text is not measured.
const std::string& stream() {
  static const std::string bytes = [] {
    std::string s;
    s.reserve(kRecords * 20);
    for (int i = 0; i < kRecords; ++i) {
      s += "T,";
      // x runs 1000 to 5999 and y 1001 to 4000, always four digits, so each line is 15 bytes, as
      // in "T,1000,4000,0" plus CR LF, and the reserve is never outgrown.
      s += std::to_string(1000 + i % 5000);
      s += ',';
      s += std::to_string(4000 - i % 3000);
      s += ',';
      s += std::to_string(i % 5);
      s += "\r\n";
    }
    return s;
  }();
  return bytes;
}

void BM_RecordParserStream(benchmark::State& state) {
  const std::string& bytes = stream();
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::size_t records = 0;
  float sink = 0;
  for (auto _ : state) {
    // A fresh parser each pass, kept across the chunks: 512 bytes hold 34 lines and 2 bytes of the
    // next, so a record can begin in one piece and end in another.
    RecordParser parser;
    DigitizerRecord r;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      std::string_view piece(bytes.data() + at, std::min(chunk, bytes.size() - at));
      while (!piece.empty()) {
        bool complete = false;
        // feed returns how many bytes it used, and the rest of the piece goes round again; the
        // loop ends only if each call uses at least one.
        piece.remove_prefix(parser.feed(piece, r, complete));
        if (complete) {
          ++records;
          sink += r.x;
        }
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  const double total = static_cast<double>(bytes.size()) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  // records adds up over all iterations, so kIsRate divides the whole count by the whole measured
  // time.
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  // How many serial lines at full speed the parser keeps up with.
  state.counters["x_serial_line"] =
      benchmark::Counter(total / kSerialBytesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordParserStream)->Arg(512)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

void BM_RecordParserFractionalFields(benchmark::State& state) {
  // Fields that need the full decimal conversion (point and exponent).
  static const std::string bytes = [] {
    std::string s;
    // The quoted tag holds a comma of its own, which must not split the field.
    for (int i = 0; i < 100000; ++i) s += "\"tag, one\", 1234.5 , -5.5e3,1\r\n";
    return s;
  }();
  for (auto _ : state) {
    RecordParser parser;
    DigitizerRecord r;
    std::string_view piece(bytes);
    while (!piece.empty()) {
      bool complete = false;
      piece.remove_prefix(parser.feed(piece, r, complete));
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
  // The loop does not count completed records, so 100000 must stay equal to the number of lines
  // built above.
  state.counters["records_per_s"] =
      benchmark::Counter(100000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordParserFractionalFields)->Unit(benchmark::kMillisecond);

}  // namespace
