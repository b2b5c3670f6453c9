#!/usr/bin/env bash
# Runs every tool's demo request (scripts/demo.sh) twice, once on one core and
# once on all cores (16 on the project's machines), and compares every file the
# tools wrote byte for byte. The tools take their thread count from the cores
# the process may use, so the runs differ only in their affinity.
#   thread_count_identity.sh <work folder> <demo script>
# Logs are left out (they hold times); so are files listed in KNOWN_DIFFERENT
# below, each with its reason. The work folders are kept for a look at a
# difference.
set -euo pipefail
work="$1"
demo="$2"
all_cores="0-$(($(nproc) - 1))"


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
# The files of one run as "<key> <path>": the key is the path with the time in
# the plug files' names ("since_<ms>") replaced, so that the runs' files pair up.
list() {
  (cd "$1" && find out-args out-p out -type f ! -name '*.log' | LC_ALL=C sort |
    while IFS= read -r f; do printf '%s %s\n' "$(sed -E 's/since_-?[0-9]+/since_T/' <<< "$f")" "$f"; done)
}
declare -A one_files many_files
while read -r key path; do one_files[$key]="$path"; done < <(list "$one")
while read -r key path; do many_files[$key]="$path"; done < <(list "$many")
if ! diff <(printf '%s\n' "${!one_files[@]}" | LC_ALL=C sort) <(printf '%s\n' "${!many_files[@]}" | LC_ALL=C sort); then
  echo "the runs wrote different sets of files" >&2
  exit 1
fi
status=0
compared=0
for key in $(printf '%s\n' "${!one_files[@]}" | LC_ALL=C sort); do
  a="$one/${one_files[$key]}"
  b="$many/${many_files[$key]}"
  compared=$((compared + 1))
  if ! cmp -s "$a" "$b"; then
    echo "differs between 1 and $(nproc) cores: $key" >&2
    status=1
  fi
done
echo "$compared files compared"
[ "$compared" -gt 20 ] || { echo "too few files written" >&2; exit 1; }
exit "$status"
