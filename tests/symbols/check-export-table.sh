#!/usr/bin/env bash
# The export table (src/plugin/exports.list) as cmake/export_list.cmake reads it: a well-formed
# table gives the header's macro, the .def file and the names' list exactly; each malformed
# line stops the configuration with a message that names the line and what is wrong.
#   check-export-table.sh CMAKE SOURCE_DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 CMAKE SOURCE_DIR" >&2; exit 2; }
cmake=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/duckvolt-export-table.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/write.cmake" <<EOF
cmake_minimum_required(VERSION 3.25)
include("$source/cmake/export_list.cmake")
duckvolt_write_exports("\${TABLE}" "$source/src/plugin/export_list.h.in" "\${OUT}")
EOF
failures=0

# write CASE TABLE: writes TABLE (printf %b: \r and \n) and runs the module on it in a folder
# of its own; the output, with its lines joined, in $work/CASE.out.
write() {
  local dir=$work/$1
  mkdir -p "$dir/out"
  printf '%b' "$2" >"$dir/exports.list"
  local status=0
  "$cmake" -DTABLE="$dir/exports.list" -DOUT="$dir/out" -P "$work/write.cmake" \
    >"$dir/log" 2>&1 || status=$?
  tr -s ' \n' ' ' <"$dir/log" >"$work/$1.out"
  return $status
}

# same CASE FILE EXPECTED: FILE written for CASE holds EXPECTED (printf %b) exactly.
same() {
  if ! diff <(printf '%b' "$3") "$work/$1/out/$2" >"$work/diff"; then
    echo "FAIL $1: $2 differs (expected <, written >):"
    cat "$work/diff"
    failures=$((failures + 1))
  fi
}

# refuses CASE MESSAGE TABLE: the module stops on TABLE with MESSAGE (its path left out).
refuses() {
  if write "$1" "$3"; then
    echo "FAIL $1: accepted"
    failures=$((failures + 1))
  elif ! grep -qF "$work/$1/exports.list:$2" "$work/$1.out"; then
    echo "FAIL $1: no \"exports.list:$2\" in what it said:"
    cat "$work/$1/log"
    failures=$((failures + 1))
  fi
}

# Comments (whatever they hold), blank lines, loose spacing and CR LF line ends: the table
# reads as its entries.
table='# a comment; [what] a comment may hold \\\n\n  apiVersion|int|()  \r\n'
table+='\tinfoData | void | (std::uint64_t, char**)\n# done'
if write well_formed "$table"; then
  same well_formed exports.txt 'ts3plugin_apiVersion\nts3plugin_infoData\n'
  same well_formed exports.def 'EXPORTS\n  ts3plugin_apiVersion\n  ts3plugin_infoData\n'
  same well_formed exports.map \
    '{\n  global:\n    ts3plugin_apiVersion;\n    ts3plugin_infoData;\n  local:\n    *;\n};\n'
  macro='#define DUCKVOLT_EXPORT_LIST(X) \\\n  X(apiVersion, int, ()) \\\n'
  macro=$(printf '%b' "$macro"'  X(infoData, void, (std::uint64_t, char**))\n')
  if [[ "$(cat "$work/well_formed/out/plugin/export_list.h")" != *"$macro"* ]]; then
    echo "FAIL well_formed: plugin/export_list.h lacks the macro:"
    cat "$work/well_formed/out/plugin/export_list.h"
    failures=$((failures + 1))
  fi
else
  echo "FAIL well_formed: refused:"
  cat "$work/well_formed/log"
  failures=$((failures + 1))
fi

# The line numbers count comments and blank lines too.
fields='want the 3 fields "name | result | parameters", found'
refuses two_fields "2: $fields 2" 'init | int | ()\nshutdown | void\n'
refuses four_fields "1: $fields 4" 'init | int | () | extra\n'
refuses one_field "3: $fields 1" '# names only\n\ninit\n'
refuses empty_name '2: no name' 'init | int | ()\n | void | ()\n'
refuses no_c_name '1: "shut down" is no C name' 'shut down | void | ()\n'
refuses duplicate '3: init again (first on line 1)' \
  'init | int | ()\nshutdown | void | ()\ninit | int | ()\n'
refuses no_result '1: no result type' 'init | | ()\n'
refuses bare_parameters '1: the parameters are not in parentheses' \
  'configure | void | void*, void*\n'
refuses no_parameters '1: the parameters are not in parentheses' 'init | int |\n'
refuses semicolon '2: a semicolon has no place' 'init | int | ()\nshutdown | void | ();\n'
refuses bracket '3: a bracket has no place' 'init | int | ()\n\ninfoData | void | (char* [])\n'
refuses backslash '1: a backslash has no place' 'init | int | () \\\nshutdown | void | ()\n'
refuses no_export ' no export' '# nothing but a comment\n\n'

if [ $failures -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the export table: written when well formed, refused at each malformed line"
