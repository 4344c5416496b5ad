#!/usr/bin/env bash
# --help is the stand-in host's language: every step that a scenario or an example uses is
# in it, and docs/stand-in-host.md shows it as the host prints it.
#   check-help.sh BIN
set -euo pipefail
bin=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
help=$(QT_QPA_PLATFORM=offscreen "$bin/duckvolt-host" --help)
described=$(sed -n 's/^  \([a-z-]*\).*/\1/p' <<<"$help" | sort -u)
used=$(cat "$top"/tests/scenarios/*.scn "$top"/examples/*.scn "$top"/tests/valgrind/*.scn \
  "$top"/tests/soak/*.scn | grep -v '^[[:space:]]*#' | awk 'NF { print $1 }' | sort -u)
missing=$(comm -23 <(echo "$used") <(echo "$described"))
if [ -n "$missing" ]; then
  echo "steps used in scenarios but not in --help:" $missing
  exit 1
fi
documented=$(sed -n '/^```text$/,/^```$/p' "$top/docs/stand-in-host.md" | sed '1d;$d')
if [ "$documented" != "$help" ]; then
  echo "docs/stand-in-host.md differs from duckvolt-host --help (< docs, > --help):"
  diff <(echo "$documented") <(echo "$help") || true
  exit 1
fi
echo "--help describes the $(wc -l <<<"$used") steps the scenarios use; docs/stand-in-host.md shows it"
