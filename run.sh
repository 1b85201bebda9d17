#!/usr/bin/env bash
# Installs what is missing, builds, and runs mirudan (arguments are passed on).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/need-packages" "${BUILD_PACKAGES[@]}"
log="$(mktemp)"
if ! { cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$here/build" -j"$(nproc)" --target mirudan; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "run.sh: the build failed (its output above)" >&2
  exit 1
fi
rm -f "$log"
exec "$here/scripts/launch" "$here/build/mirudan" "$@"
