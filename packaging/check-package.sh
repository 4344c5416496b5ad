#!/usr/bin/env bash
# Unpacks the installer package and checks every entry: a deflated zip holding package.ini at
# its root and the three plugin libraries under plugins/, each the stripped copy of the one
# built (no debug info left), of its platform, exporting exactly the twenty names; and a
# package.ini that agrees with the library's identity and lists the three platforms.
#   check-package.sh PACKAGE PACKAGE_CHECK EXPORTS.TXT LINUX_SO BUILT STRIP OBJDUMP
# BUILT: the folder with the Windows DLLs as built (installed unstripped); STRIP and OBJDUMP
# take all three formats (ELF, PE32, PE32+).
set -euo pipefail
package=$1 checker=$2 exports=$3 linux=$4 built=$5 strip=$6 objdump=$7
top=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$package" ]; then
  echo "no package $package: scripts/package.sh makes it (the test command does)"
  exit 77
fi

expected=$(printf '%s\n' package.ini plugins/duckvolt_linux_amd64.so plugins/duckvolt_win32.dll \
  plugins/duckvolt_win64.dll | sort)
actual=$(unzip -Z1 "$package" | sort)
if [ "$actual" != "$expected" ]; then
  echo "$package holds (< expected, > found):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
stored=$(unzip -Zv "$package" | awk '/compression method:/ && !/deflated/')
if [ -n "$stored" ]; then
  echo "$package has entries that are not deflated: $stored"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$package" -d "$work/package"
unpacked=$work/package/plugins
# Both stripped again with one PE time stamp: equal when the entry is the built library,
# stripped.
export SOURCE_DATE_EPOCH=1
while read -r name library; do
  [ -f "$library" ] || { echo "no built $library to compare plugins/$name with"; exit 1; }
  "$strip" -o "$work/built-$name" "$library"
  "$strip" -o "$work/packaged-$name" "$unpacked/$name"
  cmp -s "$work/built-$name" "$work/packaged-$name" ||
    { echo "plugins/$name is not the built $library, stripped"; exit 1; }
  if "$objdump" -h "$unpacked/$name" | grep -q '\.debug'; then
    echo "plugins/$name still carries debug info"
    exit 1
  fi
done <<EOF
duckvolt_linux_amd64.so $linux
duckvolt_win32.dll $built/duckvolt_win32.dll
duckvolt_win64.dll $built/duckvolt_win64.dll
EOF
bash "$top/tests/symbols/check_exports.sh" "$unpacked/duckvolt_linux_amd64.so" "$exports"
for platform in win32 win64; do
  bash "$top/tests/windows/check-pe.sh" exports "$objdump" "$unpacked/duckvolt_$platform.dll" \
    "$exports"
done
"$checker" "$work/package/package.ini" "$unpacked/duckvolt_linux_amd64.so" linux_amd64 win32 win64
echo "$package: package.ini and three stripped plugin libraries, deflated"
