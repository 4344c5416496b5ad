#!/usr/bin/env bash
# The plugin's rooms stand in layers: a file includes its own room's headers and those of
# rooms below it, never one above it or beside it. Fails with every include that breaks this.
#   check-include-layers.sh [SRC]   (default: the checkout's src/)
set -euo pipefail
src=${1:-"$(dirname "$(realpath "$0")")/../../src"}

# Top to bottom; rooms on one line stand beside each other and include none of each other.
layers=(
  "plugin"
  "commands info config"
  "ui_config settings ducking"
  "players"
  "host_table"
)
declare -A layer_of
for i in "${!layers[@]}"; do
  for room in ${layers[$i]}; do layer_of[$room]=$i; done
done

failed=0
cd "$src"
for room in */; do
  room=${room%/}
  if [ -z "${layer_of[$room]:-}" ]; then
    echo "src/$room/ is in no layer of this check"
    failed=1
  fi
done
while IFS=: read -r file _ line; do
  room=${file%%/*}
  target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"/]*\)\/.*/\1/p' <<<"$line")
  [ -n "$target" ] && [ "$target" != "$room" ] || continue
  if [ -z "${layer_of[$target]:-}" ] || [ "${layer_of[$target]}" -le "${layer_of[$room]:-99}" ]; then
    echo "src/$file includes $target/, which is not below $room/: $line"
    failed=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.in' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' .  | sed 's#^\./##')
[ $failed -eq 0 ] && echo "every include in src/ runs down the layers"
exit $failed
