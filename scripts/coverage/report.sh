#!/usr/bin/env bash
# Source-based coverage of the suite: builds build-cov with clang's
# instrumentation (benchmarks off), runs the tests with one profile per
# process, merges them and lists the library functions never entered.
#
# Usage: scripts/coverage/report.sh [jobs]   (default 3; the build is long)
# Output: build-cov/coverage/never_entered.txt ("file:line function", our
# library sources only) and build-cov/coverage/summary.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${1:-3}
cd "$root"
cov=build-cov
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$cov" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate \
  -DRESIN_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$cov" -j"$jobs"

out=$cov/coverage
rm -rf "$out" && mkdir -p "$out/profiles"
# %p: one file per process, so tools run as subprocesses leave their own.
(cd "$cov" && LLVM_PROFILE_FILE="$root/$out/profiles/%p-%m.profraw" ctest -j4 >"$root/$out/ctest.log" 2>&1) || true
llvm-profdata merge -sparse "$out"/profiles/*.profraw -o "$out/suite.profdata"

objects=()
for f in "$cov"/bin/* "$cov"/lib/*.so*; do
  [[ -f $f && -x $f ]] && objects+=(-object "$f")
done
lib_regex='/(core|framework|dental|ldni|printing|render|libs|tools)/'
ignore='/(tests|bench|fuzz|proto|build[^/]*)/|/usr/'
llvm-cov report -instr-profile="$out/suite.profdata" "${objects[@]:1}" \
  -ignore-filename-regex="$ignore" >"$out/summary.txt"
# Functions with an execution count of 0, demangled, with their first line.
llvm-cov export -format=text -skip-expansions -instr-profile="$out/suite.profdata" "${objects[@]:1}" \
  -ignore-filename-regex="$ignore" |
  python3 -c '
import json, re, subprocess, sys
data = json.load(sys.stdin)
rows = set()
for d in data["data"]:
    for fn in d["functions"]:
        if fn["count"] != 0 or not fn["filenames"]:
            continue
        path = fn["filenames"][0]
        if not re.search(sys.argv[1], path):
            continue
        rows.add((path, fn["regions"][0][0], fn["name"]))
names = subprocess.run(["c++filt"], input="\n".join(r[2] for r in sorted(rows)), capture_output=True,
                       text=True).stdout.splitlines()
for (path, line, _), name in zip(sorted(rows), names):
    print(f"{path}:{line} {name}")
' "$lib_regex" >"$out/never_entered.txt"
wc -l <"$out/never_entered.txt"
