# A fresh Wine prefix in a folder of ours, never the user's Wine setup. Source this file, then:
#   wine_prefix DIR win32|win64 [null|x11]
#     creates DIR/prefix with HOME in DIR/home and exports what wine needs. No Mono, no Gecko,
#     no menu entries. Graphics: "null" (the default) is headless, windows exist and take
#     messages but nothing is drawn; "x11" draws on $DISPLAY, Wine drawing the window frames
#     itself (unmanaged windows, with the Marlett font for the frame's buttons).
#   wine_wait   waits, up to 60 s, until the prefix's programs and wineserver have ended
#   wine_stop   ends the prefix's wineserver (call it from the caller's EXIT trap)
wine_prefix() {
  local dir=$1 arch=$2 graphics=${3:-null}
  for tool in wine wineboot wineserver; do
    command -v "$tool" >/dev/null || { echo "$tool missing: run scripts/install-deps.sh windows" >&2; return 1; }
  done
  export WINEPREFIX=$dir/prefix HOME=$dir/home WINEARCH=$arch WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  mkdir -p "$HOME"
  if [ "$graphics" = null ]; then
    unset DISPLAY WAYLAND_DISPLAY
    set -- 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
  else
    # Without a window manager a managed window gets no title bar, and every close stalls.
    set -- 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
  fi
  if ! { timeout 300 wineboot -i && timeout 60 wine reg add "$@" && wine_wait; } \
    >"$dir/wineboot.log" 2>&1; then
    echo "creating the Wine prefix failed:" >&2
    cat "$dir/wineboot.log" >&2
    return 1
  fi
  if [ "$graphics" != null ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
}

wine_wait() {
  timeout 60 wineserver -w || { echo "Wine's programs did not end within 60 s" >&2; return 1; }
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
}
