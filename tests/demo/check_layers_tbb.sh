#!/usr/bin/env bash
# The layer check's oneTBB rule on small trees of its own: a file outside the
# parallel layer that names oneTBB (a use or an include) fails the check and is
# named with its line; the layer, the listed exemptions and the tests do not;
# an exemption whose file no longer names oneTBB fails too. Its rule for the
# standard streams likewise: a write to std::cout, std::cerr, printf or C's
# stdout/stderr in production code fails with its line; comments, snprintf,
# tests and the listed exemptions do not; a stale stream exemption fails.
#   bash check_layers_tbb.sh <check_layers.sh> <work folder>
set -euo pipefail
check="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
fails=0

# A tree with the parallel layer and every exempt file naming oneTBB.
make_tree() {
  local tree="$1"
  mkdir -p "$tree"
  (
    cd "$tree"
    git init -q .
    mkdir -p core/base core/mesh
    printf '#include <tbb/parallel_for.h>\nnamespace core {}\n' > core/base/parallel.h
    printf '#include "core/base/parallel.h"\n' > core/mesh/mesh.cpp
    sed -n '/^TBB_EXEMPT = {/,/^}/p' "$check" | grep -oE "^    '[^']+':" | sed -E "s/^    '([^']+)':/\1/" |
      while read -r f; do
        mkdir -p "$(dirname "$f")"
        printf '#include <tbb/global_control.h>\n' > "$f"
      done
    sed -n '/^STREAM_EXEMPT = {/,/^}/p' "$check" | grep -oE "^    '[^']+':" | sed -E "s/^    '([^']+)':/\1/" |
      while read -r f; do
        mkdir -p "$(dirname "$f")"
        printf 'void F() { std::cout.flush(); }\n' > "$f"
      done
    git add -A
  )
}

# expect <name> <exit status> <text the report must hold, or "">
expect() {
  local tree="$1" want="$2" text="$3" got=0
  (cd "$tree" && git add -A && bash "$check") > "$tree.out" 2>&1 || got=$?
  if [ "$got" != "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$tree.out"; }; then
    echo "FAIL $(basename "$tree"): exit $got (want $want), report:"
    cat "$tree.out"
    fails=$((fails + 1))
  else
    echo "ok   $(basename "$tree")"
  fi
}

make_tree "$work/clean"
expect "$work/clean" 0 "oneTBB outside the parallel layer (core/base/parallel.h, core/base/parallel_buckets.h): 0"

make_tree "$work/include"
mkdir -p "$work/include/printing/slice"
printf '// slicing\n#include <tbb/parallel_sort.h>\n' > "$work/include/printing/slice/a.cpp"
expect "$work/include" 1 "printing/slice/a.cpp:2: #include <tbb/parallel_sort.h>"

make_tree "$work/use"
mkdir -p "$work/use/tools/model_ops"
printf 'void F() {\n  x();\n  tbb::parallel_invoke(a, b);\n}\n' > "$work/use/tools/model_ops/b.cpp"
expect "$work/use" 1 "tools/model_ops/b.cpp:3: tbb::parallel_invoke(a, b);"

make_tree "$work/oneapi"
mkdir -p "$work/oneapi/render"
printf '#  include "oneapi/tbb/task_arena.h"\n' > "$work/oneapi/render/c.h"
expect "$work/oneapi" 1 "render/c.h:1:"

make_tree "$work/tests_skipped"
mkdir -p "$work/tests_skipped/tests/core"
printf '#include <tbb/global_control.h>\n' > "$work/tests_skipped/tests/core/d_test.cpp"
expect "$work/tests_skipped" 0 ""

make_tree "$work/stale"
printf '// no longer parallel\n' > "$work/stale/framework/memory_budget.cpp"
expect "$work/stale" 1 "no longer names oneTBB: framework/memory_budget.cpp"

make_tree "$work/stream_cerr"
mkdir -p "$work/stream_cerr/tools/slice"
printf 'void F() {\n  std::cerr << "x" << std::endl;\n}\n' > "$work/stream_cerr/tools/slice/e.cpp"
expect "$work/stream_cerr" 1 'tools/slice/e.cpp:2: std::cerr << "x" << std::endl;'

make_tree "$work/stream_printf"
mkdir -p "$work/stream_printf/core/mesh"
printf 'void G(int n) { std::printf("%%d\\n", n); }\nvoid H() { printf("x"); }\n' > "$work/stream_printf/core/mesh/p.cpp"
expect "$work/stream_printf" 1 "core/mesh/p.cpp:2:"

make_tree "$work/stream_cfile"
mkdir -p "$work/stream_cfile/printing/place"
printf 'void F() {\n  std::fputs("x", stdout);\n  fprintf(stderr, "y");\n}\n' > "$work/stream_cfile/printing/place/f.cpp"
expect "$work/stream_cfile" 1 'printing/place/f.cpp:3: fprintf(stderr, "y");'

make_tree "$work/stream_allowed"
mkdir -p "$work/stream_allowed/render" "$work/stream_allowed/tests/render"
printf '#include <spdlog/sinks/stdout_color_sinks.h>\n// not written to std::cout any more\nvoid F(char* b) { std::snprintf(b, 4, "x"); os.printf(); }\n' \
  > "$work/stream_allowed/render/r.cpp"
printf 'void T() { std::cout << 1; printf("x"); }\n' > "$work/stream_allowed/tests/render/r_test.cpp"
expect "$work/stream_allowed" 0 "(std::cout, std::cerr, printf, stdout, stderr): 0"

make_tree "$work/stream_stale"
printf '// mutes nothing any more\n' > "$work/stream_stale/framework/output_mute.cpp"
expect "$work/stream_stale" 1 "no longer names a standard stream: framework/output_mute.cpp"

[ "$fails" = 0 ]
