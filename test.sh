#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/need-packages" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
build="${MIRUDAN_BUILD_DIR:-$here/build}"
# The configure and build are quiet when they succeed and show their whole
# output when they fail.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${MIRUDAN_CMAKE_ARGS:-} &&
       cmake --build "$build" -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "test.sh: the build failed (its output above)" >&2
  exit 1
fi
# The window tests need a display: start a virtual one when there is none.
xvfb_pid=""
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  for n in 99 98 97 96 95; do
    if [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      sleep 1
      break
    fi
  done
fi
trap 'rm -f "$log"; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
cd "$build"
ctest --output-on-failure -j"$(nproc)" ${MIRUDAN_CTEST_ARGS:-}
