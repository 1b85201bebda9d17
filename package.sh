#!/usr/bin/env bash
# Installs what is missing, builds mirudan as the tests build it, and makes
# the Debian package build-package/mirudan_VERSION_ARCH.deb from it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/packages.sh"
"$here/scripts/need-packages" "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
build="$here/build-package"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DMIRUDAN_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target mirudan mirudan_manual >/dev/null
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/mirudan_*.deb
