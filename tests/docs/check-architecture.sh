#!/usr/bin/env bash
# docs/architecture.md names the checkout's files as they are: every path it names exists, it
# names each at most once, and it names every file of src/. Fails with each one that is not so.
set -euo pipefail
cd "$(dirname "$(realpath "$0")")/../.."
doc=docs/architecture.md

# Paths: a top folder of the checkout, a slash, and the rest of the word.
mapfile -t named < <(grep -oE '(^|[^A-Za-z0-9_./-])(src|host|support|tests|bench|examples|docs|scripts|cmake|packaging)/[A-Za-z0-9_./-]*' "$doc" |
  sed -E 's#^[^A-Za-z0-9_./-]##; s#\.$##')
failed=0
declare -A is_named
for path in "${named[@]}"; do
  is_named[$path]=1
  [ -e "$path" ] || { echo "$doc names $path, which does not exist"; failed=1; }
done
while read -r path; do
  echo "$doc names $path more than once"
  failed=1
done < <(printf '%s\n' "${named[@]}" | sort | uniq -d)
while read -r file; do
  [ -n "${is_named[$file]:-}" ] || { echo "$doc does not name $file"; failed=1; }
done < <(git ls-files src | grep -v '/CMakeLists.txt$'; git ls-files --others --exclude-standard src)
[ $failed -eq 0 ] && echo "$doc: ${#named[@]} paths, each there, each once, every file of src/ among them"
exit $failed
