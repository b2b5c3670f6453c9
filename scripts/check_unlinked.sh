#!/usr/bin/env bash
# Finds the production code that no tool runs, file by file and function by
# function, from the built tools, the shared libraries and plugins they load,
# and the object files of the build (compile_commands.json).
#
# A function is reached when a reachability pass over those binaries gets to
# it: the roots are `main`, the entry and init code, every dynamic symbol a
# binary defines and every relocation target (so vtables, function tables and
# static constructors count as callers: the pass finds a lower bound of the
# code no tool runs); the edges are the direct call and jump targets and the
# code addresses loaded (the disassembler's rip-relative address comments).
# A function whose every call the compiler inlined has an unreached copy too:
# the list below keeps such a function as well as a dead one.
#
# Files: a file is unreached when no strong function of its object is reached
# in any tool (or, for a file without functions, when none of its strong
# symbols is linked). The files kept although no tool runs them (library
# operations of their own, tested by the suite) are listed in
# scripts/unlinked_operations.txt, one line each: the source file, then the
# qualified name of its operation.
# Functions: every strong function of a reached file that no tool reaches is
# listed in scripts/unreached_functions.txt, grouped by file.
# The check runs both ways and exits 1 when either list is off:
#   - every listed file is unreached, and its operation is defined in the
#     file's object; every unreached file is listed;
#   - every listed function is an unreached function of its file, and every
#     unreached function of a reached file is listed.
# Run at the root of the checkout, after building every tool:
#   bash check_unlinked.sh [BUILD_DIR] [-v] [--write-functions]
#     BUILD_DIR          default build/
#     -v                 also lists every unreached file with its line count
#     --write-functions  rewrites scripts/unreached_functions.txt from this build
set -euo pipefail
exec python3 - "$@" <<'PY'
import bisect, concurrent.futures, json, os, re, subprocess, sys

args = [a for a in sys.argv[1:] if not a.startswith('-')]
verbose = '-v' in sys.argv[1:]
write_functions = '--write-functions' in sys.argv[1:]
build = os.path.abspath(args[0] if args else 'build')
root = os.getcwd()
LIST = os.path.join(root, 'scripts', 'unlinked_operations.txt')
FUNCTION_LIST = os.path.join(root, 'scripts', 'unreached_functions.txt')
PRODUCTION = ('core', 'framework', 'ldni', 'libs', 'printing', 'render', 'dental', 'tools')
SRC_EXT = ('.cpp', '.cc', '.c')
# Strong definitions: code, data, read-only data, small data. Weak and unique
# symbols (inline functions, templates) are defined in every object that uses
# them and say nothing about which object the linker took (but see the
# files of explicit instantiations below).
STRONG = set('TDBRGS')
WEAK = set('W')


FUNCTION_HEADER = """# The strong functions that no tool reaches, in files that a tool runs:
# written by scripts/check_unlinked.sh --write-functions, checked by it (the
# test `unlinked`) both ways. A function whose every call is inlined has an
# unreached copy of its own and is listed too. A function a tool comes to
# reach leaves the list; a new unreached function is called, deleted or listed.
# One line a function: the source file, then the function's full name.
"""


def fail(msg):
    print('check_unlinked: ' + msg, file=sys.stderr)
    sys.exit(2)


def nm_defined(path, kinds=None):
    out = subprocess.run(['nm', '--defined-only', path], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        kind, name = parts[-2], parts[-1]
        if kinds is not None and kind not in kinds:
            continue
        names.add(name)
    return names


def demangle(names):
    names = list(names)
    if not names:
        return {}
    out = subprocess.run(['c++filt'], input='\n'.join(names), check=True,
                         capture_output=True, text=True).stdout.splitlines()
    return dict(zip(names, out))


# The tools: every tools/<name>/CMakeLists.txt that adds a tool.
tools = []
for d in sorted(os.listdir(os.path.join(root, 'tools'))):
    cm = os.path.join(root, 'tools', d, 'CMakeLists.txt')
    if os.path.isfile(cm):
        m = re.search(r'resin_add_tool\(\s*(\w+)', open(cm).read())
        if m:
            tools.append(m.group(1))
if not tools:
    fail('no tool found under tools/')

# What the tools run: the executables, the shared libraries of the build they
# need, and the reader plugins that libmeshcodec opens at run time.
binaries = []
for t in tools:
    exe = os.path.join(build, 'bin', t)
    if not os.path.isfile(exe):
        fail('tool %s is not built (%s); build every tool first' % (t, exe))
    binaries.append(exe)
libdir = os.path.join(build, 'lib')
needed = set()
for exe in list(binaries):
    out = subprocess.run(['readelf', '-d', exe], check=True, capture_output=True, text=True).stdout
    needed.update(re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', out))
for lib in sorted(os.listdir(libdir)) if os.path.isdir(libdir) else []:
    if lib in needed or lib.startswith('libmeshcodec_'):
        binaries.append(os.path.join(libdir, lib))
HEX = re.compile(r'(?:^|\s)([0-9a-f]+) <')
COMMENT = re.compile(r'#\s*([0-9a-f]+) <')


def reachability(binary):
    """(names defined, function names reached) of one binary."""
    # Functions with their extents, from the static symbol table.
    out = subprocess.run(['nm', '--defined-only', '-S', '--no-demangle', binary], check=True,
                         capture_output=True, text=True).stdout
    defined = set()
    extents = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            addr, size, kind, name = parts
        elif len(parts) == 3:
            addr, kind, name = parts
            size = '0'
        else:
            continue
        defined.add(name)
        if kind in 'TtWwi':
            start = int(addr, 16)
            end = start + max(int(size, 16), 1)
            old = extents.get(start)
            extents[start] = (max(end, old[0]) if old else end, (old[1] if old else []) + [name])
    starts = sorted(extents)
    ends = [extents[a][0] for a in starts]

    def function_at(addr):
        i = bisect.bisect_right(starts, addr) - 1
        return starts[i] if i >= 0 and addr < ends[i] else None

    roots = set()
    dyn = subprocess.run(['nm', '-D', '--defined-only', '--no-demangle', binary], check=True,
                         capture_output=True, text=True).stdout
    dynamic = set(l.split()[-1] for l in dyn.splitlines() if len(l.split()) >= 3)
    for a in starts:
        if any(n in dynamic or n in ('main', '_start', '_init', '_fini') for n in extents[a][1]):
            roots.add(a)
    relocs = subprocess.run(['readelf', '-rW', binary], check=True, capture_output=True, text=True).stdout
    for line in relocs.splitlines():
        parts = line.split()
        if len(parts) < 4 or not parts[2].startswith('R_'):
            continue
        try:
            if parts[2].endswith('RELATIVE'):
                target = int(parts[3], 16)
            else:
                target = int(parts[3], 16) + (int(parts[-1], 16) if '+' in parts else 0)
        except ValueError:
            continue
        f = function_at(target)
        if f is not None:
            roots.add(f)
    # Call, jump and address-load targets, per function.
    edges = {}
    dis = subprocess.Popen(['objdump', '-d', '--no-show-raw-insn', '-w', binary], stdout=subprocess.PIPE,
                           text=True, bufsize=1 << 20)
    current = None
    targets = None
    for line in dis.stdout:
        if '<' not in line or not line.startswith(' '):
            continue
        colon = line.find(':')
        if colon < 0:
            continue
        hit = COMMENT.search(line) or HEX.search(line, colon + 1)
        if not hit:
            continue
        try:
            at = int(line[:colon], 16)
        except ValueError:
            continue
        if current is None or not (current <= at < ends[bisect.bisect_left(starts, current)]):
            current = function_at(at)
            if current is None:
                continue
            targets = edges.setdefault(current, set())
        target = function_at(int(hit.group(1), 16))
        if target is not None and target != current:
            targets.add(target)
    dis.wait()
    seen = set(roots)
    todo = list(roots)
    while todo:
        for t in edges.get(todo.pop(), ()):
            if t not in seen:
                seen.add(t)
                todo.append(t)
    reached = set()
    for a in seen:
        reached.update(extents[a][1])
    return defined, reached


linked = set()
reached = set()
with concurrent.futures.ProcessPoolExecutor(max_workers=4) as pool:
    for d, r in pool.map(reachability, binaries):
        linked |= d
        reached |= r

# Production sources and their object files.
db = json.load(open(os.path.join(build, 'compile_commands.json')))
objects = {}
for e in db:
    src = os.path.relpath(os.path.normpath(os.path.join(e['directory'], e['file'])), root)
    if src.startswith('..') or src.split('/')[0] not in PRODUCTION:
        continue
    cmd = e.get('command') or ' '.join(e.get('arguments', []))
    m = re.search(r'\s-o\s+(\S+)', cmd)
    if not m:
        continue
    objects.setdefault(src, []).append(os.path.join(e['directory'], m.group(1)))

# Files of the checkout, new ones not yet added included.
tracked = subprocess.run(['git', 'ls-files', '-z', '--cached', '--others', '--exclude-standard', '--']
                         + list(PRODUCTION), check=True, capture_output=True).stdout
sources = sorted(f.decode() for f in tracked.split(b'\0') if f and f.decode().endswith(SRC_EXT))


def lines(path):
    with open(os.path.join(root, path), 'rb') as f:
        return sum(1 for _ in f)


unlinked = {}      # source -> strong symbols of its objects (empty: in no target)
unreached_functions = {}  # reached source -> its strong functions that no tool reaches
contained = 0             # strong project functions the tools and their libraries contain
no_symbol = []     # sources whose objects define no global symbol at all
for src in sources:
    objs = [o for o in objects.get(src, []) if os.path.isfile(o)]
    if src in objects and not objs:
        fail('%s is not compiled yet (%s); build everything first' % (src, objects[src][0]))
    syms = set()
    for o in objs:
        syms |= nm_defined(o, STRONG)
    # A file of explicit template instantiations defines weak symbols only;
    # the template's body is in that file, so they name it.
    if objs and not syms:
        for o in objs:
            syms |= nm_defined(o, WEAK)
    if objs and not syms:
        no_symbol.append(src)
        continue
    functions = set()
    for o in objs:
        functions |= nm_defined(o, set('T'))
    if functions:
        contained += len(functions & linked)
        if not (functions & reached):
            unlinked[src] = syms
        else:
            for f in functions & linked:
                if f not in reached:
                    unreached_functions.setdefault(src, set()).add(f)
    elif not (syms & linked):
        unlinked[src] = syms

# The list of library operations no tool calls.
listed = {}
if os.path.isfile(LIST):
    for n, raw in enumerate(open(LIST), 1):
        line = raw.split('#', 1)[0].strip()
        if not line:
            continue
        parts = line.split(None, 1)
        if len(parts) != 2:
            fail('%s:%d: want "<source file> <operation>"' % (LIST, n))
        listed[parts[0]] = (parts[1].strip(), n)

errors = []
for src, (op, n) in sorted(listed.items()):
    if src not in sources:
        errors.append('%s is listed (line %d) but is no production source' % (src, n))
        continue
    if src not in unlinked:
        errors.append('%s is listed (line %d) but a tool runs it: take it off the list' % (src, n))
        continue
    names = demangle(unlinked[src])
    hits = [s for s, d in names.items() if d == op or d.startswith(op + '(')]
    if not hits:
        errors.append('%s: its object defines no %s (line %d)' % (src, op, n))
for src in sorted(unlinked):
    if src not in listed:
        why = 'in no build target' if not unlinked[src] else 'reached by no tool'
        errors.append('%s is %s and not listed as a library operation: call it, list it or delete it'
                      % (src, why))

# The unreached functions of reached files.
found = set()
for src, names in unreached_functions.items():
    for mangled, plain in demangle(names).items():
        found.add((src, plain))
if write_functions:
    with open(FUNCTION_LIST, 'w') as f:
        f.write(FUNCTION_HEADER)
        last = None
        for src, name in sorted(found):
            if src != last:
                f.write('\n# %s\n' % src)
                last = src
            f.write('%s %s\n' % (src, name))
function_listed = set()
if os.path.isfile(FUNCTION_LIST):
    for n, raw in enumerate(open(FUNCTION_LIST), 1):
        line = raw.strip()
        if not line or line.startswith('#'):
            continue
        parts = line.split(None, 1)
        if len(parts) != 2:
            fail('%s:%d: want "<source file> <function>"' % (FUNCTION_LIST, n))
        function_listed.add((parts[0], parts[1]))
for src, name in sorted(function_listed - found):
    errors.append('%s: %s is listed as unreached but a tool reaches it or it is gone: take it off %s'
                  % (src, name, os.path.relpath(FUNCTION_LIST, root)))
for src, name in sorted(found - function_listed):
    errors.append('%s: no tool reaches %s: call it, delete it or list it in %s'
                  % (src, name, os.path.relpath(FUNCTION_LIST, root)))

total_lines = sum(lines(s) for s in unlinked)
if verbose:
    for src in sorted(unlinked):
        print('%6d  %s%s' % (lines(src), src, '' if src in listed else '   (not listed)'))
    for src in no_symbol:
        print('note: %s defines no global symbol; not judged' % src)
print('%d production source files, %d reached by no tool (%d lines), %d listed operations; '
      'of the %d strong project functions the tools contain, %d unreached in %d reached files'
      % (len(sources), len(unlinked), total_lines, len(listed), contained, len(found), len(unreached_functions)))
for e in errors:
    print('error: ' + e)
sys.exit(1 if errors else 0)
PY
