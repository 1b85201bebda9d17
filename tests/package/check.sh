#!/usr/bin/env bash
# The Debian package, built from a finished build tree, unpacked into a
# temporary root and tried there: its file list and dependencies, the
# installed program's --version, a replay of an installed example to a whole
# DXF file, the desktop launcher, and the lint of the manual page and the
# desktop entry.
# Usage: check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps file mandoc man desktop-file-validate; do
  command -v "$tool" >/dev/null || fail "needs $tool (./test.sh installs TEST_PACKAGES of scripts/packages.sh)"
done

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/mirudan_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one mirudan_VERSION_ARCH.deb, found: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "mirudan_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "architecture $arch"

# Runtime dependencies: the libraries, and no test or build package.
depends=$(dpkg-deb -f "$deb" Depends)
for want in libc6 libsdl2-2.0-0 libpng16-16 libevdev2 'libgdal[0-9]+' 'libopencv-imgproc[0-9.]+'; do
  grep -Eq "(^|, )$want( |,|$)" <<<"$depends" || fail "Depends lacks $want: $depends"
done
# The data files the program reads at run time (the window's fonts) come from
# packages it depends on.
for data in $(LC_ALL=C grep -aoE '/usr/share/[[:alnum:]/._-]+' "$build/mirudan" | sort -u); do
  [ -f "$data" ] || continue
  owner=$(dpkg -S "$data" 2>/dev/null | head -1 | cut -d: -f1) || owner=
  [ -n "$owner" ] || continue
  grep -Eq "(^|, )$owner( |,|$)" <<<"$depends" ||
    fail "the program reads $data of the package $owner, which Depends lacks (CPACK_DEBIAN_PACKAGE_DEPENDS in cmake/packaging.cmake): $depends"
done
for unwanted in gtest gmock benchmark python3 ezdxf gdal-bin xvfb xdotool tmux librecad -dev; do
  if grep -q -- "$unwanted" <<<"$depends"; then fail "Depends names $unwanted: $depends"; fi
done

# The file list, exactly.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | grep -v '^/$' | sort >"$work/files"
examples=$(cd "$source_dir/examples" && ls | sort | sed 's|^|/usr/share/doc/mirudan/examples/|')
sort >"$work/expected" <<EOF2
/usr
/usr/bin
/usr/bin/mirudan
/usr/lib
/usr/lib/mirudan
/usr/lib/mirudan/mirudan-maps.so
/usr/libexec
/usr/libexec/mirudan
/usr/libexec/mirudan/mirudan-desktop
/usr/share
/usr/share/applications
/usr/share/applications/mirudan.desktop
/usr/share/doc
/usr/share/doc/mirudan
/usr/share/doc/mirudan/README.md
/usr/share/doc/mirudan/examples
$examples
/usr/share/icons
/usr/share/icons/hicolor
/usr/share/icons/hicolor/scalable
/usr/share/icons/hicolor/scalable/apps
/usr/share/icons/hicolor/scalable/apps/mirudan.svg
/usr/share/man
/usr/share/man/man1
/usr/share/man/man1/mirudan.1.gz
EOF2
diff -u "$work/expected" "$work/files" >&2 || fail "the file list differs (- expected, + in the package)"

root="$work/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin/mirudan"

out=$("$bin" --version)
grep -qF "$version" <<<"$out" || fail "--version says '$out', the package is $version"

# An installed example replayed with no display, as the manual page shows.
mkdir "$work/run"
(cd "$work/run" && printf 'outline\n100\n5\n' |
  MIRUDAN_DISPLAY=none MIRUDAN_COM1="replay:$root/usr/share/doc/mirudan/examples/outline.rec" "$bin" txt) ||
  fail "the replay of outline.rec failed"
dxf="$work/run/outline.DXF"
[ -s "$dxf" ] || fail "the replay made no outline.DXF"
[ "$(grep -ac '^LINE' "$dxf")" -eq 8 ] || fail "outline.DXF holds $(grep -ac '^LINE' "$dxf") LINE entities, not 8"
[ "$(tail -n 4 "$dxf" | tr -d '\r ')" = "$(printf '0\nENDSEC\n0\nEOF')" ] || fail "outline.DXF lacks its trailer"

# The example scan traced by its pointer file: the maps module is found at
# its installed place, relative to the program's.
(cd "$work/run" && printf 'house\n1\n5\n' |
  MIRUDAN_DISPLAY=none MIRUDAN_COM1="scan:$root/usr/share/doc/mirudan/examples/house.png" \
    MIRUDAN_POINTER="$root/usr/share/doc/mirudan/examples/house.pointer" "$bin" txt) ||
  fail "the trace of the example scan house.png failed"
[ "$(tail -n 4 "$work/run/house.DXF" | tr -d '\r ')" = "$(printf '0\nENDSEC\n0\nEOF')" ] ||
  fail "house.DXF lacks its trailer"
# A run on a tablet loads none of GDAL, PROJ or OpenCV.
if LC_ALL=C readelf -d "$bin" | grep -E 'NEEDED.*(gdal|opencv|proj)'; then
  fail "the program itself needs GDAL, PROJ or OpenCV; they belong to the maps module"
fi

# The launcher makes the documents folder and runs the program there.
home="$work/home"
mkdir "$home"
out=$(env -i PATH=/usr/bin:/bin HOME="$home" "$root/usr/libexec/mirudan/mirudan-desktop" --version)
grep -qF "$version" <<<"$out" || fail "the launcher's --version says '$out'"
[ -d "$home/Documents/mirudan" ] || fail "the launcher did not make ~/Documents/mirudan"
# "Continue a drawing": with no chooser at hand (no display, no terminal) the
# newest drawing of the folder is taken up; here it is no drawing of the
# station, so mirudan refuses it by its name before any window opens.
printf 'x' >"$home/Documents/mirudan/older.DXF"
touch -d '2 days ago' "$home/Documents/mirudan/older.DXF"
printf 'not a drawing\r\n' >"$home/Documents/mirudan/newest.DXF"
out=$(env -i PATH=/usr/bin:/bin HOME="$home" "$root/usr/libexec/mirudan/mirudan-desktop" --continue </dev/null 2>&1) &&
  fail "the launcher's --continue took up a file that is no drawing"
grep -qF "newest.DXF: not a drawing of this station" <<<"$out" || fail "the launcher's --continue says '$out'"
rm -f "$home/Documents/mirudan/older.DXF" "$home/Documents/mirudan/newest.DXF"
out=$(env -i PATH=/usr/bin:/bin HOME="$home" "$root/usr/libexec/mirudan/mirudan-desktop" --continue </dev/null 2>&1) &&
  fail "the launcher's --continue ran without a drawing"
grep -qF "there is no drawing" <<<"$out" || fail "the launcher's --continue without drawings says '$out'"

# The manual page and the desktop entry.
# Every setting the usage names and every message the program holds is in
# the manual page.
manual=$(zcat "$root/usr/share/man/man1/mirudan.1.gz")
for setting in $("$bin" --help | grep -oE 'MIRUDAN_[A-Z0-9_]+' | sort -u); do
  grep -q "Ev $setting" <<<"$manual" || fail "docs/mirudan.1 lacks the setting $setting (--help names it): add it under ENVIRONMENT"
done
for option in $("$bin" --help | grep -oE '^mirudan --[a-z-]+' | sed 's/^mirudan //' | sort -u); do
  grep -qF "Fl \\${option#-}" <<<"$manual" || fail "docs/mirudan.1 lacks the option $option (--help names it): add it under DESCRIPTION"
done
LC_ALL=C grep -aoE '[^[:cntrl:]"]{1,80}\(ERR=[0-9]+\)' "$bin" | sort -u | while IFS= read -r message; do
  grep -qF "$message" <<<"$manual" || fail "docs/mirudan.1 lacks the message $message (the program holds it): add it under DIAGNOSTICS with its English meaning"
done
mandoc -T lint -W warning "$root/usr/share/man/man1/mirudan.1.gz" || fail "mandoc lint"
man -l "$root/usr/share/man/man1/mirudan.1.gz" 2>&1 >/dev/null | grep . && fail "man -l complains"
desktop="$root/usr/share/applications/mirudan.desktop"
report=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$report" ] || fail "desktop-file-validate: $report"
grep -qx 'Exec=/usr/libexec/mirudan/mirudan-desktop' "$desktop" || fail "Exec is not the installed launcher: $(grep ^Exec= "$desktop")"
echo "package check: $(basename "$deb") ok"
