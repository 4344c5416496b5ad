#!/usr/bin/env bash
# The README's identity table says what identity.json, the plugin's one source of identity,
# says (one key a line there).
set -euo pipefail
top=$(dirname "$0")/../..
value() {  # a text in double quotes, or a number
  sed -n -e "s/^ *\"$1\": *\"\\(.*\\)\",\\{0,1\\}\$/\\1/p" \
    -e "s/^ *\"$1\": *\\([0-9][0-9]*\\),\\{0,1\\}\$/\\1/p" "$top/identity.json"
}
name=$(value name)
version=$(value version)
author=$(value author)
api=$(value apiVersion)
description=$(value description)
row="| $name | $version | $author | $api | $description |"
for field in "$name" "$version" "$author" "$api" "$description"; do
  [ -n "$field" ] || { echo "could not read identity.json"; exit 1; }
done
if ! grep -qxF "$row" "$top/README.md"; then
  echo "README.md lacks the identity row: $row"
  exit 1
fi
echo "README identity row matches: $row"
