#!/usr/bin/env bash
# Finds the production source files whose code ends up in no tool: a file is
# linked when one of the strong symbols its object file defines is defined in
# one of the tool executables or in a shared library or plugin they load. The
# file list comes from the build's compile_commands.json, the symbols from nm.
#
# The files that are kept although no tool calls them (library operations of
# their own, tested by the suite) are listed in scripts/unlinked_operations.txt,
# one line each: the source file, then the qualified name of its operation.
# The check runs both ways and exits 1 when either fails:
#   - every listed file is unlinked, and its operation is defined in the file's
#     object and in no tool;
#   - every unlinked file is listed.
# Run at the root of the checkout, after building every tool:
#   bash check_unlinked.sh [BUILD_DIR] [-v]
#     BUILD_DIR   default build/
#     -v          also lists every unlinked file with its line count, listed or not
set -euo pipefail
exec python3 - "$@" <<'PY'
import json, os, re, subprocess, sys

args = [a for a in sys.argv[1:] if not a.startswith('-')]
verbose = '-v' in sys.argv[1:]
build = os.path.abspath(args[0] if args else 'build')
root = os.getcwd()
LIST = os.path.join(root, 'scripts', 'unlinked_operations.txt')
PRODUCTION = ('core', 'framework', 'ldni', 'libs', 'printing', 'render', 'dental', 'tools')
SRC_EXT = ('.cpp', '.cc', '.c')
# Strong definitions: code, data, read-only data, small data. Weak and unique
# symbols (inline functions, templates) are defined in every object that uses
# them and say nothing about which object the linker took (but see the
# files of explicit instantiations below).
STRONG = set('TDBRGS')
WEAK = set('W')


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
linked = set()
for b in binaries:
    linked |= nm_defined(b)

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
    if not (syms & linked):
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
        errors.append('%s is listed (line %d) but a tool links it: take it off the list' % (src, n))
        continue
    names = demangle(unlinked[src])
    hits = [s for s, d in names.items() if d == op or d.startswith(op + '(')]
    if not hits:
        errors.append('%s: its object defines no %s (line %d)' % (src, op, n))
for src in sorted(unlinked):
    if src not in listed:
        why = 'in no build target' if not unlinked[src] else 'linked into no tool'
        errors.append('%s is %s and not listed as a library operation: call it, list it or delete it'
                      % (src, why))

total_lines = sum(lines(s) for s in unlinked)
if verbose:
    for src in sorted(unlinked):
        print('%6d  %s%s' % (lines(src), src, '' if src in listed else '   (not listed)'))
    for src in no_symbol:
        print('note: %s defines no global symbol; not judged' % src)
print('%d production source files, %d linked into no tool (%d lines), %d listed operations'
      % (len(sources), len(unlinked), total_lines, len(listed)))
for e in errors:
    print('error: ' + e)
sys.exit(1 if errors else 0)
PY
