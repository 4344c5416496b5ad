# Builds through the presets and takes outputs from cmake --install, never from inside a build
# folder. Source this file from the checkout's top folder, then:
#   configure_preset PRESET
#       configures PRESET once per command: a script run by one that configured it already
#       skips the step. Sets BUILD_DIR to the build folder, as CMake reported it.
#   build_preset PRESET [TARGET...]
#       configures (as above) and builds TARGETs, or everything; quiet, the log shown on
#       failure.
#   stage PRESET DIR [--strip] TARGET...
#       builds TARGETs with PRESET and installs each (the components are named after the
#       targets) into DIR: the plugin library in DIR/plugins, programs in DIR/bin. --strip
#       strips them with the strip tool of PRESET's toolchain.

# _quietly LOG COMMAND...: runs COMMAND with its output in LOG; on failure shows LOG.
_quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "failed: $*" >&2
    return 1
  fi
}

# The build folder of each preset configured in this command, inherited by the scripts it
# runs: DUCKVOLT_BUILD_DIR_<preset>.
_build_dir_variable() { echo "DUCKVOLT_BUILD_DIR_${1//[^A-Za-z0-9_]/_}"; }

configure_preset() {
  local preset=$1 variable log
  variable=$(_build_dir_variable "$preset")
  if [ -n "${!variable:-}" ]; then
    BUILD_DIR=${!variable}
    return 0
  fi
  log=$(mktemp /tmp/duckvolt-configure.XXXXXX)
  _quietly "$log" cmake --preset "$preset" || { rm -f "$log"; return 1; }
  BUILD_DIR=$(sed -n 's/^-- Build files have been written to: //p' "$log" | tail -n 1)
  rm -f "$log"
  if [ ! -d "$BUILD_DIR" ]; then
    echo "cmake --preset $preset named no build folder" >&2
    return 1
  fi
  export "$variable=$BUILD_DIR"
}

build_preset() {
  local preset=$1 log status=0
  shift
  configure_preset "$preset" || return 1
  log=$(mktemp /tmp/duckvolt-build.XXXXXX)
  if [ $# -gt 0 ]; then
    _quietly "$log" cmake --build --preset "$preset" --target "$@" || status=1
  else
    _quietly "$log" cmake --build --preset "$preset" || status=1
  fi
  rm -f "$log"
  return $status
}

stage() {
  local preset=$1 dir=$2 strip=() target log
  shift 2
  if [ "${1:-}" = --strip ]; then
    strip=(--strip)
    shift
  fi
  build_preset "$preset" "$@" || return 1
  log=$(mktemp /tmp/duckvolt-install.XXXXXX)
  for target in "$@"; do
    _quietly "$log" cmake --install "$BUILD_DIR" --component "$target" --prefix "$dir" \
      "${strip[@]}" || { rm -f "$log"; return 1; }
  done
  rm -f "$log"
}
