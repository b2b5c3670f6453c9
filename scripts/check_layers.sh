#!/usr/bin/env bash
# Draws the include graph between the layers of the tree (top folders, and the
# folders inside core/) and reports every arrow that runs from a lower layer to
# a higher one and every circle. It also reports every file outside the
# parallel layer that names oneTBB (`tbb::` or an include of a tbb/ header),
# except the exemptions listed below with their reasons, and every line of
# production code that writes to standard output or standard error itself
# (`std::cout`, `std::cerr`, `printf(`, C's `stdout`/`stderr`): a tool's standard output carries its
# one result line, and diagnostics go to the tool log. Run at the root of
# the checkout; exits 1 when it finds any of these (a circle between folders
# of one library target is listed but allowed).
#   bash check_layers.sh [-v]     -v also lists every arrow of the graph
set -euo pipefail
exec python3 - "$@" <<'PY'
import os, re, subprocess, sys

verbose = '-v' in sys.argv[1:]
# Layers from the bottom up. Folders on one rank may include each other only
# where they are one library target.
RANK = {
    'proto': 0, 'framework': 1, 'libs': 1,
    'core/base': 2.0, 'core/math': 2.1, 'core/mesh': 2.2, 'core/spatial': 2.3,
    'core/numerics': 2.4, 'core/image': 2.45,
    'core/io': 2.5, 'core/geometry': 2.6, 'core/repair': 2.6,
    'render': 3, 'ldni': 4, 'dental': 5, 'printing': 6, 'tools': 7,
    'bench': 8, 'tests': 8, 'fuzz': 8,
}
TARGET = {'core/base': 'core_mesh', 'core/math': 'core_mesh', 'core/mesh': 'core_mesh', 'core/spatial': 'core_mesh',
          'core/numerics': 'core_mesh', 'core/image': 'core_mesh'}
IGNORED = {'cmake', 'scripts', '.ci'}
# The parallel layer: the only files that name oneTBB. Every loop, sort,
# side-by-side job, reduction, task group, per-thread scratch and thread count
# comes from here, under the one thread setting.
PARALLEL_LAYER = {'core/base/parallel.h', 'core/base/parallel_buckets.h'}
# Files that may name oneTBB outside the layer, and why. Tests and fuzzers are
# not checked: they observe the pool directly, as an oracle independent of the
# layer they test.
TBB_EXEMPT = {
    'framework/memory_budget.cpp':
        'sets the process-wide cap of the pool from the address-space limit and reads the pool\'s default size '
        'and worker stack size; framework ranks below core and cannot include the layer',
    'libs/meshcodec/face_order.cpp':
        'the codec is a shared library below core with its own exported API; it cannot link core_mesh, whose '
        'thread setting the layer reads (per-index loops over disjoint outputs, under the process cap)',
    'libs/meshcodec/codec_types.cpp': 'as libs/meshcodec/face_order.cpp',
    'libs/meshcodec/extras_face_index.cpp': 'as libs/meshcodec/face_order.cpp',
    'libs/meshcodec/first_of_equal.h': 'as libs/meshcodec/face_order.cpp',
    'libs/meshcodec/gltf_decoder.cpp': 'as libs/meshcodec/face_order.cpp',
    'libs/meshcodec/gltf_encoder.cpp': 'as libs/meshcodec/face_order.cpp',
    'libs/meshcodec/stl_decoder.cpp': 'as libs/meshcodec/face_order.cpp',
    'libs/meshcodec/triangle_soup_mesh_builder.cpp': 'as libs/meshcodec/face_order.cpp',
    'ldni/ldni.cpp': 'the scalable allocator (tbbmalloc) for run elements: memory, not parallel work',
    'bench/slice_bench/slice_bench.cpp': "the peer's own slicing loop, measured as the peer runs it",
    'bench/openvdb_hollow/openvdb_hollow.cpp': "the OpenVDB peer program: its thread limit as OpenVDB's users set it",
}
TBB_SKIP = ('tests', 'fuzz')
# Production code, where only the files below may name the standard streams.
STREAM_CHECKED = ('core', 'framework', 'ldni', 'libs', 'printing', 'render', 'dental', 'tools')
STREAM_EXEMPT = {
    'framework/result_writer.cpp': "writes the tool's one result line to standard output",
    'framework/output_mute.cpp': 'mutes the standard streams against output of third-party libraries',
    'tools/slice/ops/stream_silence.h': "redirects std::cout around library calls that print on their own",
    'tools/slice/ops/stream_silence.cpp': 'as tools/slice/ops/stream_silence.h (flushes before the descriptor moves)',
    'tools/slice/ops/fault_guard.cpp': 'flushes std::cout before fork, so buffered text is not written twice',
    'libs/jobres/console.cpp': "the console's default stream for a host that sets none (below the tool log)",
    'printing/support/base/convex_hull_2d.cpp': "the 2D hull's out-of-memory line, which the product prints on standard output (muted in a tool run)",
}
# Comments are not writes; a string holding "//" before a stream name on one
# line is not expected in this tree.
STREAM_RE = re.compile(r'\bstd::(?:cout|cerr)\b|(?<![\w:.>])(?:std::)?printf\s*\(|\bstd(?:out|err)\b')
TBB_RE = re.compile(r'\btbb::|^\s*#\s*include\s*[<"](?:oneapi/)?tbb/', re.M)
C_EXT = ('.h', '.hpp', '.hh', '.inl', '.c', '.cc', '.cpp', '.cxx')
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

files = subprocess.run(['git', 'ls-files', '-z'], check=True, capture_output=True).stdout
files = [f.decode() for f in files.split(b'\0') if f]
exists = set(files)


def node(path):
    parts = path.split('/')
    if parts[0] == 'core':
        return 'core/' + parts[1] if len(parts) > 2 else 'core'
    return parts[0] if len(parts) > 1 else None


def resolve(path, inc):
    dirs = [os.path.dirname(path), '']
    if path.startswith('tests/'):
        dirs.append('tests')
    for d in dirs:
        cand = os.path.normpath(os.path.join(d, inc)) if d else os.path.normpath(inc)
        if cand in exists:
            return cand
    return None


edges = {}
unplaced = {}
raw_tbb = []
exempt_used = set()
raw_stream = []
stream_exempt_used = set()
for f in files:
    if not f.endswith(C_EXT):
        continue
    a = node(f)
    if a is None or a in IGNORED:
        continue
    if a not in RANK:
        unplaced.setdefault(a, []).append(f)
        continue
    with open(f, encoding='utf-8', errors='replace') as fh:
        text = fh.read()
    if f in TBB_EXEMPT and TBB_RE.search(text):
        exempt_used.add(f)
    elif f not in PARALLEL_LAYER and f not in TBB_EXEMPT and f.split('/')[0] not in TBB_SKIP:
        for m in TBB_RE.finditer(text):
            line = text.count('\n', 0, m.start()) + 1
            raw_tbb.append('%s:%d: %s' % (f, line, text.splitlines()[line - 1].strip()))
    if f.split('/')[0] in STREAM_CHECKED:
        for n, code in enumerate(text.splitlines(), 1):
            if STREAM_RE.search(code.split('//', 1)[0]):
                if f in STREAM_EXEMPT:
                    stream_exempt_used.add(f)
                else:
                    raw_stream.append('%s:%d: %s' % (f, n, code.strip()))
    for inc in INCLUDE_RE.findall(text):
        t = resolve(f, inc)
        b = node(t) if t else None
        if b is None or b == a or b not in RANK:
            continue
        edges.setdefault((a, b), []).append('%s -> %s' % (f, t))

graph = {}
for a, b in edges:
    graph.setdefault(a, set()).add(b)

if verbose:
    print('Arrows (folder -> folder it includes: number of includes):')
    for (a, b), ex in sorted(edges.items()):
        print('  %-14s -> %-14s %d' % (a, b, len(ex)))

up = sorted((a, b) for (a, b) in edges if RANK[b] > RANK[a])

# Circles: strongly connected components (Tarjan).
index, low, stack, on, sccs = {}, {}, [], set(), []
def visit(v, counter=[0]):
    index[v] = low[v] = counter[0]; counter[0] += 1
    stack.append(v); on.add(v)
    for w in sorted(graph.get(v, ())):
        if w not in index:
            visit(w); low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = stack.pop(); on.discard(w); comp.append(w)
            if w == v:
                break
        if len(comp) > 1:
            sccs.append(sorted(comp))
for v in sorted(set(a for a, _ in edges) | set(b for _, b in edges)):
    if v not in index:
        visit(v)

bad = bool(unplaced)
for a, fs in sorted(unplaced.items()):
    print('Folder in no layer: %s (%s); give it a rank in this script' % (a, ', '.join(fs[:3])))
print('Arrows running back up: %d' % len(up))
for a, b in up:
    bad = True
    ex = edges[(a, b)]
    print('  %s -> %s (%d includes), e.g.' % (a, b, len(ex)))
    for e in ex[:4]:
        print('      ' + e)
print('Circles: %d' % len(sccs))
for comp in sccs:
    targets = set(TARGET.get(c, c) for c in comp)
    one = len(targets) == 1
    bad = bad or not one
    print('  %s%s' % (' <-> '.join(comp), '  (one target: %s, allowed)' % targets.pop() if one else ''))
    for a in comp:
        for b in comp:
            if (a, b) in edges:
                ex = edges[(a, b)]
                print('      %s -> %s: %d includes, e.g. %s' % (a, b, len(ex), ex[0]))
def report(title, hits, exempt, used, gone):
    """Prints one rule's hits and exemptions; true when the rule fails."""
    failed = False
    print('%s: %d' % (title, len(hits)))
    for r in hits:
        failed = True
        print('  ' + r)
    print('  exempt: %d file(s)%s' % (len(exempt), '' if verbose else ' (-v lists them)'))
    if verbose:
        for f, why in sorted(exempt.items()):
            print('    %s: %s' % (f, why))
    for f in sorted(f for f in exempt if f not in used):
        failed = True
        print('  exemption for a file that no longer names %s: %s; remove it from this script' % (gone, f))
    return failed


if report('oneTBB outside the parallel layer (%s)' % ', '.join(sorted(PARALLEL_LAYER)), raw_tbb, TBB_EXEMPT,
          exempt_used, 'oneTBB'):
    bad = True
if report('Standard output or error written outside the tool log (std::cout, std::cerr, printf, stdout, stderr)', raw_stream,
          STREAM_EXEMPT, stream_exempt_used, 'a standard stream'):
    bad = True
sys.exit(1 if bad else 0)
PY
