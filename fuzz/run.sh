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
cmake --build "$out" -j"$(nproc)" --target record_parser_fuzz line_input_fuzz answers_fuzz command_word_fuzz \
  mend_plan_fuzz calibration_file_fuzz >/dev/null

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

# The mend's planning: a drawing written by the station's writers and
# damaged on the way (the first byte chooses the DXF file, the text file or
# both; the rest is a stream of records and damage).
corpus="$out/mend_plan_corpus"
mkdir -p "$corpus"
printf '\x00\x10\x01\x00\x00\x00\x01\x05\x00\x02\x07\x00\x03\x09\x00\x04\x0b\x01\x01\x01\x00\x05\x06\x07' > "$corpus/dxf"
printf '\x01\x07\x00\x00\x00\x00\x01\x05\x00\x02\x07\x00\x03\x09\x04\x05' > "$corpus/text"
printf '\x02\x20\x00\x01\x02\x03\x00\x01\x00\x02\x00\x03\x00\x04\x02\x01\x02\x03\x00\x05\x00\x06\x00\x07\x00\x08\x03\x01\x02\x03\x04\x84\x09' > "$corpus/pair"
# A LINE of no length taken as a closing LINE while the text file went on,
# then the pair cut back before the text file's next record: kept once, it
# was cut by the next mend.
printf '\x02\x20\x40\x01\x02\x20\xd3\xd3\xd3\xd3\xd3\x62\x62\x62\x62\x62\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00\xff\x7e\xff\x20\x30\x20\xff\x03\xff\x00' > "$corpus/closing-unconfirmed"
run_target mend_plan 4096

# The calibration file parser, from a file the station writes.
corpus="$out/calibration_file_corpus"
mkdir -p "$corpus"
printf 'mirudan-calibration 1\ndate 2026-12-21T02:00:00Z\nmodel affine\n# point: tablet X Y, sheet X Y (mm)\npoint 10 20 0 0\npoint 110 20 100 0\npoint 10 120 0 100\npoint 110 120.05 100 100.05\ntransform 1 0 -10 0 1 -20 0 0 1\nresidual 0.1000 0.2000\nresidual 0.1000 -\nresidual 0.1000 0.3000\nresidual 0.1000 0.2000\nrms 0.1000\nworst 0.1000\n' > "$corpus/affine"
printf 'mirudan-calibration 1\r\nmodel projective\r\npoint 0 0 0 0\r\npoint 1e2 0 +100 0\r\npoint 0 100 0 100\r\npoint 100 100 100 100\r\ntransform 1 0 0 0 1 0 1e-7 0 1\r\n' > "$corpus/projective"
printf 'mirudan-calibration 1\nmodel similarity\npoint 0 0 0 0\n#+ unpressed 50 50\npoint 100 0 100 0\n#+ unpressed 0 100 1 2\ntransform 1 0 0 0 1 0 0 0 1\n' > "$corpus/unpressed"
printf 'mirudan-calibration 1\nmodel similarity\n#+ unpressed 5 5 -7900 -37900\npoint 0 0 0 0\npoint 100 0 100 0\ntransform 1 0 0 0 1 0 0 0 1\n#+ system EPSG:6677\n#+ scale 2500\n#+ origin 0 0\n#+ ground 0 0\n#+ ground 250 0\n' > "$corpus/unpressed_system"
run_target calibration_file 4096
