#!/usr/bin/env bash
# Installs the Debian packages of the groups named (all of them if none is), and only those
# that are missing. As root it runs apt-get itself; otherwise it prints the one line to run.
#   scripts/install-deps.sh [build] [player] [tests] [windows] [screen] [package]
# A command that runs other scripts (the test command) installs everything once and exports
# DUCKVOLT_DEPS_READY=1: the scripts it runs then skip this step.
set -euo pipefail
[ -z "${DUCKVOLT_DEPS_READY:-}" ] || exit 0

group() {
  case $1 in
    # the Linux build (preset default): compiler, sd-bus, libpulse, the dialog's Qt, the
    # stand-in host's prompt (line editing and history), the unit tests' framework
    build)
      echo g++ cmake make pkg-config git ca-certificates binutils file \
        libsystemd-dev libpulse-dev qtbase5-dev qtbase5-dev-tools libedit-dev \
        libgtest-dev libgmock-dev
      ;;
    # a real player and its private bus (the demo, the tests, the benchmarks)
    player) echo dbus-daemon mpv mpv-mpris ;;
    # the rest of the test command: the style check, the benchmarks, the sound servers the
    # players play through, sanitizers and fuzzing (clang and its runtime), memcheck,
    # setpriv and mount; real players heard at the sound server (VLC, and Rhythmbox, a
    # GStreamer player, on a virtual display); sandboxed players (bubblewrap, the bus proxy
    # and flatpak itself)
    tests)
      echo clang-format libbenchmark-dev pulseaudio pulseaudio-utils pipewire pipewire-pulse \
        wireplumber clang libclang-rt-dev valgrind util-linux vlc-bin vlc-plugin-base \
        rhythmbox rhythmbox-plugins gstreamer1.0-pulseaudio gstreamer1.0-plugins-good xvfb \
        xauth bubblewrap xdg-dbus-proxy flatpak
      ;;
    # the 32- and 64-bit Windows builds and their Wine runs
    windows) echo g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 fonts-wine ;;
    # a virtual display for the Windows dialog's screenshot
    screen) echo xvfb xauth ;;
    # the installer package and its check
    package) echo zip unzip ;;
    *)
      echo "unknown group $1: build, player, tests, windows, screen or package" >&2
      return 1
      ;;
  esac
}

[ $# -gt 0 ] || set -- build player tests windows screen package
packages=()
for name in "$@"; do
  list=$(group "$name")
  read -ra names <<<"$list"
  packages+=("${names[@]}")
done

need_i386=0
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
    [[ $p == *:i386 ]] && need_i386=1
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages; as root run:" >&2
  [ $need_i386 -eq 1 ] && echo "  dpkg --add-architecture i386 && apt-get update" >&2
  echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
