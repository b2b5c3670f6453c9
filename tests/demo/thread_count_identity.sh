#!/usr/bin/env bash
# Runs every tool's demo request (scripts/demo.sh) twice, once on one core and
# once on all cores (16 on the project's machines), and compares every file the
# tools wrote byte for byte. The tools take their thread count from the cores
# the process may use, so the runs differ only in their affinity.
#   thread_count_identity.sh <work folder> <demo script>
# Logs are left out (they hold times); so are files listed in KNOWN_DIFFERENT
# below, each with its reason.
set -euo pipefail
work="$1"
demo="$2"
all_cores="0-$(($(nproc) - 1))"

# Paths relative to the demo's work folder.
KNOWN_DIFFERENT=(
  # The split pieces' hulls come from CGAL's 3D hull, whose triangulation of
  # coplanar faces follows the heap layout.
  'out/split/piece/DEMO-16_part0-hull.slm'
  'out/split/rest/DEMO-16_part1-hull.slm'
)

rm -rf "$work"
mkdir -p "$work"
for cores in 0 "$all_cores"; do
  run="$work/cores-$cores"
  mkdir -p "$run"
  if ! TMPDIR="$run" taskset -c "$cores" bash "$demo" > "$run/demo.out" 2>&1; then
    cat "$run/demo.out"
    echo "demo failed on cores $cores" >&2
    exit 1
  fi
done

one="$(echo "$work"/cores-0/resin-demo.*)"
many="$(echo "$work"/cores-"$all_cores"/resin-demo.*)"
list() { (cd "$1" && find out-args out-p out -type f ! -name '*.log' | LC_ALL=C sort); }
if ! diff <(list "$one") <(list "$many"); then
  echo "the runs wrote different sets of files" >&2
  exit 1
fi
status=0
compared=0
while IFS= read -r file; do
  skip=0
  for known in "${KNOWN_DIFFERENT[@]}"; do [ "$file" = "$known" ] && skip=1; done
  if [ "$skip" = 1 ]; then
    cmp -s "$one/$file" "$many/$file" || echo "known difference: $file"
    continue
  fi
  compared=$((compared + 1))
  if ! cmp -s "$one/$file" "$many/$file"; then
    echo "differs between 1 and $(nproc) cores: $file" >&2
    status=1
  fi
done < <(list "$one")
echo "$compared files compared"
[ "$compared" -gt 20 ] || { echo "too few files written" >&2; exit 1; }
exit "$status"
