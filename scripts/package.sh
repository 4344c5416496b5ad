#!/usr/bin/env bash
# The installer package for every platform: builds the three plugin libraries (64-bit Linux
# with preset default, 32- and 64-bit Windows with presets win32 and win64), installs each
# stripped by its own toolchain's strip tool (the debug info stays in the build folders), and
# zips them under plugins/ beside a package.ini written from the plugin's identity. Prints the
# package's path as its last line.
#   scripts/package.sh [--linux-preset NAME] [--out DIR] [--built DIR]
#     --linux-preset   the preset that builds the Linux library (default: default)
#     --out            where the package goes (default: dist/)
#     --built          also installs the three libraries unstripped into DIR/plugins, for the
#                      check that the package holds them (the test command's package.content)
set -euo pipefail

linux_preset=default
out=
built=
absolute() { mkdir -p "$1" && cd "$1" && pwd; }
while [ $# -gt 0 ]; do
  case "$1" in
    --linux-preset) linux_preset=${2:?}; shift ;;
    --out) out=$(absolute "${2:?}"); shift ;;
    --built) built=$(absolute "${2:?}"); shift ;;
    *)
      echo "usage: scripts/package.sh [--linux-preset NAME] [--out DIR] [--built DIR]" >&2
      exit 2
      ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
top=$(pwd)
out=${out:-$top/dist}

bash scripts/install-deps.sh build windows package
source scripts/lib/build.sh

stage_dir=$(mktemp -d /tmp/duckvolt-package.XXXXXX)
trap 'rm -rf "$stage_dir"' EXIT
# The DLLs' PE time stamp: the last commit's, so that the same sources give the same package.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

stage "$linux_preset" "$stage_dir/tools" package_ini
for preset in "$linux_preset" win32 win64; do
  stage "$preset" "$stage_dir/package" --strip duckvolt_plugin
  [ -z "$built" ] || stage "$preset" "$built" duckvolt_plugin
done

cd "$stage_dir/package"
libraries=(plugins/duckvolt_linux_amd64.so plugins/duckvolt_win32.dll plugins/duckvolt_win64.dll)
for library in "${libraries[@]}"; do
  [ -f "$library" ] || { echo "the builds installed no $library" >&2; exit 1; }
done
"$stage_dir/tools/bin/package_ini" package.ini linux_amd64 win32 win64
version=$(sed -n 's/^Version = //p' package.ini)
package=$out/duckvolt-$version.ts3_plugin
mkdir -p "$out"
rm -f "$package"
zip -q -X -9 "$package" package.ini "${libraries[@]}"
echo "$package"
