#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test through CTest.
#
#   scripts/test.sh              Release build in build/ (or $BUILD_DIR), all tests.
#   scripts/test.sh --sanitize   clang build with AddressSanitizer, UBSan and
#                                CGAL's precondition checks in
#                                build-sanitize/ (or $BUILD_DIR), all tests,
#                                including the fuzz corpus replays. Third-party
#                                leaks are suppressed by scripts/sanitizer/lsan.supp.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

bash "$root/scripts/install-deps.sh"

# Tests at once: one a core, fewer when the memory available would not give
# each test (its program and the tools it starts) a gigabyte, three under the
# sanitizers.
test_jobs() {
  local per_test_mb=$1 cores avail_mb jobs
  cores=$(nproc)
  avail_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
  jobs=$(( avail_mb / per_test_mb ))
  (( jobs > cores )) && jobs=$cores
  (( jobs < 1 )) && jobs=1
  echo "$jobs"
}

if [[ $sanitize -eq 0 ]]; then
  bash "$root/scripts/build.sh"
  build="${BUILD_DIR:-$root/build}"
  cd "$build"
  ctest --output-on-failure -j"$(test_jobs 1024)" --timeout 900
  exit 0
fi

build="${BUILD_DIR:-$root/build-sanitize}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Sanitizer reports need file and line only: line tables instead of full debug
# information halve the objects and save a tenth of the compile time.
opt="-O2 -gline-tables-only -DNDEBUG"
BUILD_DIR="$build" bash "$root/scripts/build.sh" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DRESIN_BUILD_BENCH=OFF -DRESIN_CGAL_CHECKS=ON

supp="$root/scripts/sanitizer"
# intercept_tls_get_addr=0: this toolchain's record of dynamic TLS blocks
# (those of dlopen'ed libraries such as Mesa's) can hold a stale entry when a
# thread exits while the leak check stops the process, and the leak checker's
# tracer then crashes on it ("Tracer caught signal 11", about one run in 80
# of a GL test under full load). Those blocks are heap blocks reachable from
# the thread's own TLS, so the leak check still sees what they hold.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
cd "$build"
# Sanitized code runs a few times slower and holds more memory: fewer jobs at
# once, longer timeouts.
jobs=$(test_jobs 3072)
(( jobs > $(nproc) / 2 && $(nproc) > 1 )) && jobs=$(( $(nproc) / 2 ))
ctest --output-on-failure -j"$jobs" --timeout 2700
