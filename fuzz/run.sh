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

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -ffp-contract=off -Wall -Wextra -Wpedantic -I"$here/src")

"$cxx" "${flags[@]}" "$here/fuzz/record_parser_fuzz.cpp" "$here/src/digitizer/record_parser.cpp" \
  -o "$out/record_parser_fuzz"

# A few record lines to start from.
corpus="$out/record_parser_corpus"
mkdir -p "$corpus"
printf '\x01T,1234,567,1\r\n' > "$corpus/plain"
printf '\x07"a, b",-5.5e3 12abc , .5,+7 \r\nT,1,2,3,4\r' > "$corpus/odd"
printf '\x03  T , 1 , 2 , 3\r\n"x\r\nA\nB,1e39,1e-50,5\r' > "$corpus/blanks"

"$out/record_parser_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus"
