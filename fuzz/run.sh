#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60).
# Exits 0 when no target found a crash.
set -euo pipefail
seconds="${1:-60}"
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${MIRUDAN_FUZZ_BUILD:-$here/build-fuzz}"
cxx="$(command -v clang++-14 || command -v clang++)"
mkdir -p "$out"

# Runs one built target for the time given, from its corpus directory.
run_target() {
  local name="$1" max_len="$2"
  shift 2
  "$out/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 "$@" \
    "$out/${name}_corpus"
}

# The targets are CMake targets (fuzz/CMakeLists.txt), built with every
# layer instrumented; no tests, benchmarks or window in this build.
cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRUDAN_FUZZ=ON \
  -DBUILD_TESTING=OFF -DMIRUDAN_BENCH=OFF -DMIRUDAN_WINDOW=OFF >/dev/null
cmake --build "$out" -j"$(nproc)" --target record_parser_fuzz line_input_fuzz answers_fuzz command_word_fuzz >/dev/null

# A few record lines to start from.
corpus="$out/record_parser_corpus"
mkdir -p "$corpus"
printf '\x01T,1234,567,1\r\n' > "$corpus/plain"
printf '\x07"a, b",-5.5e3 12abc , .5,+7 \r\nT,1,2,3,4\r' > "$corpus/odd"
printf '\x03  T , 1 , 2 , 3\r\n"x\r\nA\nB,1e39,1e-50,5\r' > "$corpus/blanks"

run_target record_parser 4096

# The prompted line input (keyboard bytes through the decoder, the line
# editor and the terminal display), the typed answers and the command-line word.
corpus="$out/line_input_corpus"
mkdir -p "$corpus"
printf '\x05zu\r\n100\r5\r' > "$corpus/plain"
printf '\x18\x1b[21~\x1b[24~\x1b[31;5~\x1bOP\xe3\x81\x82\xff\xfe\x08\x7f\x07abc\x1b]0;x\x07\r' > "$corpus/keys"
printf '\x19%0300d\xe3\x81\x82\xe3\x81\x82\r\x08\x08\r' 0 > "$corpus/long"
run_target line_input 4096 -timeout=10

corpus="$out/answers_corpus"
mkdir -p "$corpus"
printf ' 12.5e3 ' > "$corpus/number"
printf '"ab, c"  ' > "$corpus/quoted"
printf '1e-45' > "$corpus/tiny"
run_target answers 512

corpus="$out/command_word_corpus"
mkdir -p "$corpus"
printf '  txt' > "$corpus/txt"
printf '\x82\x61txt ' > "$corpus/sjis"
run_target command_word 512
