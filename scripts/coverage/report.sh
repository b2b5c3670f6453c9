#!/usr/bin/env bash
# Source-based coverage of the suite: builds build-cov with clang's
# instrumentation (benchmarks off), runs the tests with one profile per
# process, merges them and lists the library functions never entered.
#
# Usage: scripts/coverage/report.sh [--no-build] [jobs]   (compile jobs; by
# default the build sizes them to the available memory, as scripts/build.sh
# does; --no-build runs and reports on the tree as it is)
# Output: build-cov/coverage/never_entered.txt ("file:line function", our
# library sources only), the same list without the tests of operations no
# tool calls (never_entered_without_coverage_tests.txt) and
# build-cov/coverage/summary.txt; operations_never_entered.txt lists the source
# files (operations) of which the suite enters no function at all.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=1
if [[ ${1:-} == --no-build ]]; then
  build=0
  shift
fi
jobs=${1:-}
cd "$root"
cov=build-cov
if ((build)); then
flags="-fprofile-instr-generate -fcoverage-mapping"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
RESIN_PARALLEL_COMPILE_JOBS=${jobs:-${RESIN_PARALLEL_COMPILE_JOBS:-0}} cmake -S . -B "$cov" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate \
  -DRESIN_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$cov" -j"$(nproc)"
fi

out=$cov/coverage
rm -rf "$out" && mkdir -p "$out/profiles/suite" "$out/profiles/coverage"
# %p: one file per process, so tools run as subprocesses leave their own. The
# tests of operations no tool calls live beside their modules' tests; their
# files carry the marker line below, and their tests run apart, so that the
# list can be given with and without them.
marker='// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.'
apart=$(grep -rlxF --include='*_test.cpp' "$marker" tests | sort |
  xargs sed -nE 's/^TEST(_F)?\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\).*/\2.\3/p' | paste -sd'|')
apart="^(${apart})\$"
(cd "$cov" && LLVM_PROFILE_FILE="$root/$out/profiles/suite/%p-%m.profraw" \
  ctest -j4 -E "$apart" >"$root/$out/ctest_suite.log" 2>&1) || true
(cd "$cov" && LLVM_PROFILE_FILE="$root/$out/profiles/coverage/%p-%m.profraw" \
  ctest -j4 -R "$apart" >"$root/$out/ctest_coverage.log" 2>&1) || true
# A process that a test kills (address-space caps, time limits) leaves a cut
# profile: such files are skipped, not the whole merge.
llvm-profdata merge -sparse --failure-mode=all "$out"/profiles/suite/*.profraw -o "$out/without_coverage_tests.profdata"
llvm-profdata merge -sparse --failure-mode=all "$out"/profiles/suite/*.profraw "$out"/profiles/coverage/*.profraw \
  -o "$out/suite.profdata"

objects=()
for f in "$cov"/bin/* "$cov"/lib/*.so*; do
  [[ -f $f && -x $f ]] && objects+=(-object "$f")
done
lib_regex='/(core|framework|dental|ldni|printing|render|libs|tools)/'
ignore='/(tests|bench|fuzz|proto)/|^/usr/'  # mapped paths run through the build folder (build-cov/../core/...)

# Functions with an execution count of 0 in our library sources, demangled,
# with their first line.
never_entered() {
  llvm-cov export -format=lcov -instr-profile="$1" "${objects[@]:1}" -ignore-filename-regex="$ignore" |
    python3 -c '
import re, subprocess, sys
keep = re.compile(sys.argv[1])
rows, lines, counts, path = set(), {}, {}, None
def flush():
    if path and keep.search(path):
        for name, line in lines.items():
            if counts.get(name, 0) == 0:
                rows.add((path, line, name))
for raw in sys.stdin:
    tag, _, rest = raw.rstrip("\n").partition(":")
    if tag == "SF":
        path, lines, counts = rest, {}, {}
    elif tag == "FN":
        line, _, name = rest.partition(",")
        lines[name] = int(line)
    elif tag == "FNDA":
        count, _, name = rest.partition(",")
        counts[name] = counts.get(name, 0) + int(count)
    elif tag == "end_of_record":
        flush()
        path = None
rows = sorted(rows)
names = subprocess.run(["c++filt"], input="\n".join(r[2] for r in rows), capture_output=True,
                       text=True).stdout.splitlines()
for (path, line, _), name in zip(rows, names):
    print(f"{path}:{line} {name}")
' "$lib_regex"
}
llvm-cov report -instr-profile="$out/suite.profdata" "${objects[@]:1}" \
  -ignore-filename-regex="$ignore" >"$out/summary.txt"
never_entered "$out/without_coverage_tests.profdata" >"$out/never_entered_without_coverage_tests.txt"
never_entered "$out/suite.profdata" >"$out/never_entered.txt"
# Operations no test enters: the source files of which the suite enters no
# function at all, each with its functions (first line of each).
llvm-cov export -format=lcov -instr-profile="$out/suite.profdata" "${objects[@]:1}" \
  -ignore-filename-regex="$ignore" | python3 -c '
import re, sys
keep = re.compile(sys.argv[1])
path, entered, names = None, False, []
for raw in sys.stdin:
    tag, _, rest = raw.rstrip("\n").partition(":")
    if tag == "SF":
        path, entered, names = rest, False, []
    elif tag == "FN":
        names.append(rest.partition(",")[2])
    elif tag == "FNDA" and int(rest.partition(",")[0]) > 0:
        entered = True
    elif tag == "end_of_record":
        if path and keep.search(path) and names and not entered:
            print(re.sub(r"^.*/\.\./", "", path), len(names), "functions")
' "$lib_regex" | sort -u >"$out/operations_never_entered.txt"
wc -l "$out/never_entered_without_coverage_tests.txt" "$out/never_entered.txt" "$out/operations_never_entered.txt"
