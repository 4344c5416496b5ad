#!/usr/bin/env bash
# Builds and installs, offline and --user in FLATPAK_HOME (a HOME of the test's own), a Flatpak
# app APP that runs the tests' fake player and may own org.mpris.MediaPlayer2.BASE and the
# names below it, on a tiny runtime made from this machine's own files: pacat, ldconfig (flatpak
# runs it to make the sandbox's ld.so.cache) and the libraries ldd names for them and the fake
# player. Both go through a local repository added with --no-gpg-verify. The runtime is made
# once per FLATPAK_HOME; an app already installed is left as it is. Then, with HOME and
# XDG_RUNTIME_DIR set, `flatpak run APP BASE [FAKE OPTIONS]` starts the player.
#   make-flatpak-app.sh FLATPAK_HOME BIN APP BASE
# BIN: the folder holding fake_mpris_player.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: make-flatpak-app.sh FLATPAK_HOME BIN APP BASE" >&2
  exit 2
fi
home=$1 bin=$2 app=$3 base=$4
runtime=org.duckvolt.Platform
command -v flatpak >/dev/null || { echo "flatpak is missing (Debian package flatpak)" >&2; exit 1; }
mkdir -p "$home"
export HOME=$home
# Every flatpak command below works on the user installation in this HOME.
repo=$home/repo
work=$(mktemp -d "$home/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# copy_with_libraries FILE DEST: FILE into DEST/bin, and the libraries ldd names for it where
# the sandbox finds them with DEST as its /usr (/lib/x86_64-linux-gnu/libc.so.6 and
# /usr/lib/x86_64-linux-gnu/libc.so.6 -> DEST/lib/x86_64-linux-gnu/libc.so.6; flatpak links
# /lib64 to usr/lib64 for the loader).
copy_with_libraries() {
  local file=$1 dest=$2 library target
  cp -L "$file" "$dest/bin/"
  while read -r library; do
    case $library in
      /usr/*) target=$dest/${library#/usr/} ;;
      *) target=$dest/${library#/} ;;
    esac
    mkdir -p "${target%/*}"
    cp -L "$library" "$target"
  done < <(ldd "$file" 2>/dev/null | grep -o '/[^ ]*' | sort -u)
}

if ! flatpak info --user "$runtime//1" >/dev/null 2>&1; then
  mkdir -p "$work/runtime/usr/bin"
  for program in "$(command -v pacat)" "$(command -v ldconfig || echo /sbin/ldconfig)" \
    "$bin/fake_mpris_player"; do
    copy_with_libraries "$program" "$work/runtime/usr"
  done
  rm "$work/runtime/usr/bin/fake_mpris_player"  # the app brings its own
  # build-export takes the runtime from usr/ but wants files/ there too.
  ln -s usr "$work/runtime/files"
  cat >"$work/runtime/metadata" <<EOF
[Runtime]
name=$runtime
runtime=$runtime/x86_64/1
sdk=$runtime/x86_64/1
EOF
  flatpak build-export --runtime "$repo" "$work/runtime" 1 >/dev/null
  flatpak remote-add --user --if-not-exists --no-gpg-verify duckvolt-local "$repo"
  flatpak install --user -y --noninteractive duckvolt-local "$runtime//1" >/dev/null
fi

if ! flatpak info --user "$app" >/dev/null 2>&1; then
  flatpak build-init "$work/app" "$app" "$runtime" "$runtime" 1 >/dev/null
  mkdir -p "$work/app/files/bin"
  cp "$bin/fake_mpris_player" "$work/app/files/bin/"
  # No --socket=session-bus: with it the app would reach the bus directly, not through the
  # proxy that every other Flatpak app gets.
  flatpak build-finish "$work/app" --command=fake_mpris_player --socket=pulseaudio \
    "--own-name=org.mpris.MediaPlayer2.$base.*" >/dev/null
  flatpak build-export "$repo" "$work/app" master >/dev/null
  flatpak remote-add --user --if-not-exists --no-gpg-verify duckvolt-local "$repo"
  flatpak install --user -y --noninteractive duckvolt-local "$app//master" >/dev/null
fi
