#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (Release, Ninja). The
# number of compile and link jobs is sized to the memory available when the
# build starts (cmake/JobPools.cmake); RESIN_PARALLEL_COMPILE_JOBS and
# RESIN_PARALLEL_LINK_JOBS set them by hand.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
# ccache keys on paths relative to the checkout, so a fresh clone elsewhere on
# the same machine reuses the objects of earlier builds.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" | grep -F 'Build jobs:' || true
# -j only lifts Ninja's own default; the job pools bound what runs at once.
cmake --build "$build" -j"$(nproc)"
