#!/usr/bin/env bash
# Quick static listing of library functions that nothing names: a function
# defined in a library source whose name appears nowhere else in the sources,
# the tools or the tests (its own definitions and declarations aside).
# Names shared by several classes (Read, Run, ...) count as referenced, so the
# list is a lower bound; the coverage build (scripts/coverage/report.sh) gives
# the functions the suite never enters.
#
# Usage: scripts/coverage/untested.sh [repo-root]   (prints "file:line name")
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

lib_dirs=(core framework dental ldni printing render libs tools/model_ops)
for d in tools/*/ops tools/*/pose tools/*/head tools/*/octree; do
  [[ -d $d ]] && lib_dirs+=("$d")
done
all_dirs=(core framework dental ldni printing render libs tools tests fuzz bench)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Function definitions (kind f) and prototypes (kind p) of the library sources.
ctags -R --languages=C++ --langmap=C++:+.h --kinds-C++=fp --extras=-F -x \
  --_xformat='%K %N %F:%n' "${lib_dirs[@]}" 2>/dev/null |
  awk '$2 !~ /^(operator|~)/' > "$tmp/tags"
awk '$1 == "function" {print $2}' "$tmp/tags" | sort -u > "$tmp/names"
# Each definition or declaration of a name accounts for one occurrence of it.
awk '{print $2}' "$tmp/tags" | sort | uniq -c | awk '{print $2, $1}' | sort > "$tmp/own"

# Every identifier occurrence in all sources outside string literals and line
# comments (a log line naming its function is no call).
find "${all_dirs[@]}" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) \
  -not -path '*/build/*' -not -path '*/build-*/*' -print0 |
  xargs -0 cat | sed -E 's/"([^"\\]|\\.)*"//g; s://.*$::' |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort | uniq -c | awk '{print $2, $1}' |
  sort | join - "$tmp/names" > "$tmp/uses"

# A name is unreferenced when its occurrences are all its own tags.
join -a1 -e0 -o 0,1.2,2.2 "$tmp/own" "$tmp/uses" |
  awk '$3 <= $2 {print $1}' > "$tmp/unref"
awk '$1 == "function"' "$tmp/tags" | sort -k2,2 | join -1 2 -2 1 -o 1.3,0 - "$tmp/unref" | sort
