#!/usr/bin/env bash
# Takes the README's screenshots of the settings dialog, both opened on a settings file holding
# 30 and 80:
#   docs/config-dialog.png          the Qt dialog, drawn by Qt's offscreen platform
#   docs/config-dialog-windows.png  the Windows dialog of duckvolt_win64.dll, under Wine on a
#                                   virtual X display (Xvfb), Wine drawing the window frame
# Usage: scripts/screenshot-dialog.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/install-deps.sh build windows screen
source scripts/lib/build.sh
work=$(mktemp -d /tmp/duckvolt-screenshot.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The Windows run's folder: the DLL in plugins/, the check host in bin/.
stage default "$work/linux" duckvolt_dialog_grab
stage win64 "$work/run" duckvolt_plugin wine_check_host
grab=$work/linux/bin/duckvolt_dialog_grab

mkdir -p docs "$work/qt"
mkdir -m 700 "$work/xdg"

printf '30\n80\n' >"$work/qt/duckvolt.cfg"
(
  cd "$work/qt"
  export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/xdg
  "$grab" "$top/docs/config-dialog.png"
)
echo "wrote docs/config-dialog.png"

# The Windows dialog: Wine draws on the virtual display, frame included. Every wait is
# bounded: the prefix, the run and Wine's shut-down.
timeout 600 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  source scripts/lib/wine.sh
  trap wine_stop EXIT
  wine_prefix "$1" win64 x11
  cd "$1/run"
  timeout 120 wine bin/wine_check_host.exe screenshot "plugins\\duckvolt_win64.dll" dialog.bmp
  wine_wait
' screenshot "$work"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/xdg "$grab" --convert "$work/run/dialog.bmp" \
  "$top/docs/config-dialog-windows.png"
echo "wrote docs/config-dialog-windows.png"
