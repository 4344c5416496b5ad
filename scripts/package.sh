#!/usr/bin/env bash
# The installer package for every platform: builds the three plugin libraries (64-bit Linux
# with preset default, 32- and 64-bit Windows with presets win32 and win64), strips them (the
# debug info stays in the build folders), and zips them under plugins/ beside a package.ini
# written from the plugin's identity. Prints the package's path as its last line.
#   scripts/package.sh [--linux-preset NAME] [--out DIR]
#     --linux-preset   the preset that builds the Linux library (default: default, build/)
#     --out            where the package goes (default: dist/)
set -euo pipefail

linux_preset=default
out=
while [ $# -gt 0 ]; do
  case "$1" in
    --linux-preset) linux_preset=${2:?}; shift ;;
    --out) out=$(mkdir -p "${2:?}" && cd "$2" && pwd); shift ;;
    *) echo "usage: scripts/package.sh [--linux-preset NAME] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
top=$(pwd)
out=${out:-$top/dist}

bash scripts/install-deps.sh
log=$(mktemp /tmp/duckvolt-package-build.XXXXXX)
build() {  # PRESET TARGET...: configure and build quietly, the log shown on failure
  local preset=$1
  shift
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" --target "$@"; } \
    >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}
build "$linux_preset" duckvolt_plugin package_ini
build win32 duckvolt_plugin
build win64 duckvolt_plugin
rm -f "$log"

linux_bin=$top/build-$linux_preset
[ "$linux_preset" != default ] || linux_bin=$top/build
stage=$(mktemp -d /tmp/duckvolt-package.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/plugins" "$out"

# The DLLs' PE time stamp: the last commit's, so that the same sources give the same package.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
strip --strip-unneeded -o "$stage/plugins/duckvolt_linux_amd64.so" \
  "$linux_bin/bin/duckvolt_linux_amd64.so"
i686-w64-mingw32-strip --strip-unneeded -o "$stage/plugins/duckvolt_win32.dll" \
  build-win32/bin/duckvolt_win32.dll
x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/plugins/duckvolt_win64.dll" \
  build-win64/bin/duckvolt_win64.dll
"$linux_bin/bin/package_ini" "$stage/package.ini" linux_amd64 win32 win64

version=$(sed -n 's/^Version = //p' "$stage/package.ini")
package=$out/duckvolt-$version.ts3_plugin
rm -f "$package"
(cd "$stage" && zip -q -X -9 "$package" package.ini plugins/duckvolt_linux_amd64.so \
  plugins/duckvolt_win32.dll plugins/duckvolt_win64.dll)
echo "$package"
