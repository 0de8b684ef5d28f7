#!/usr/bin/env python3
"""The R and Python packages compile what CMake compiles.

    check_packages.py --source DIR --build DIR --cmake CMAKE --cxx CXX --work DIR

CMake's side is read from the build itself: compile_commands.json (the
sources of the core's and the host library's objects, their definitions and
the options that decide floating-point results, exceptions, RTTI and
visibility) and the export lists the build derived from the headers
(exports/tarvel.exports, fdr/tarvel_fdr.exports).  The packages' side is
what each would compile:

- Python: the plan setup.py prints (python3 setup.py --print-build-plan),
  by which its build compiles and links;
- R: the src/Makevars its configure writes in a copy of bindings/r made
  as R CMD build makes one (links followed, the cleanup script run, so the
  manifest is the one a tarball carries), with a stand-in for R that
  answers `R CMD config` (the compiler probe runs the real compiler).

Every source, definition, such option and exported name must agree, and
every .cpp of src/ and fdr/ must be one CMake compiles (the Windows entry
point aside); the comparison is then shown to notice a source and a
definition taken out of the R package.
"""

import argparse
import glob
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys

# Options that change results or the ABI of the objects: floating-point
# contraction and fast-math and their parts, exceptions, RTTI, visibility.
RELEVANT = re.compile(r"^-f(no-)?(fp-contract=|fast-math|unsafe-math|associative-math|reciprocal-math|"
                      r"finite-math|signed-zeros|exceptions$|rtti$|visibility)")


def relevant(args, visibility=True):
    return sorted({a for a in args if RELEVANT.match(a) and (visibility or "visibility" not in a)})


def definitions(args):
    """The -D definitions of a command, but NDEBUG: whether assertions are
    compiled in is the build type's choice (CMake's Release, R's and
    Python's own flags), not the library's."""
    found = []
    for i, a in enumerate(args):
        if a == "-D" and i + 1 < len(args):
            found.append(args[i + 1])
        elif a.startswith("-D") and len(a) > 2:
            found.append(a[2:])
    return sorted(set(found) - {"NDEBUG"})


def cmake_side(source, build):
    with open(os.path.join(build, "compile_commands.json")) as fh:
        commands = json.load(fh)
    side = {"core": {}, "fdr": {}}
    for entry in commands:
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        output = entry.get("output") or args[args.index("-o") + 1]
        for lib, target in (("core", "tarvel_objects"), ("fdr", "tarvel_fdr_objects")):
            if "CMakeFiles/%s.dir/" % target in output:
                rel = os.path.relpath(os.path.realpath(os.path.join(entry["directory"], entry["file"])),
                                      os.path.realpath(source))
                side[lib][rel] = {"definitions": definitions(args), "flags": relevant(args),
                                  "std": [a for a in args if a.startswith("-std=")]}
    for lib in side:
        if not side[lib]:
            sys.exit("no compile command of the %s objects in %s/compile_commands.json" % (lib, build))
    exports = {}
    for lib, path in (("core", "exports/tarvel.exports"), ("fdr", "fdr/tarvel_fdr.exports")):
        with open(os.path.join(build, path)) as fh:
            exports[lib] = fh.read().split()
    return side, exports


def one_setting(side, lib, key):
    """The value of key shared by every object of lib (CMake gives all the
    objects of one library the same options)."""
    values = {json.dumps(unit[key]) for unit in side[lib].values()}
    if len(values) != 1:
        sys.exit("the %s objects of the CMake build differ in their %s: %s" % (lib, key, sorted(values)))
    return json.loads(values.pop())


def python_side(source, cmake):
    out = subprocess.run([sys.executable, os.path.join(source, "bindings", "python", "setup.py"),
                          "--print-build-plan"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         universal_newlines=True, env=dict(os.environ, CMAKE=cmake))
    if out.returncode != 0:
        sys.exit("setup.py --print-build-plan failed:\n" + out.stderr)
    plan = json.loads(out.stdout)
    side, exports = {}, {}
    for lib, name in (("core", "libtarvel"), ("fdr", "libtarvel_fdr")):
        step = plan[name]
        defs = sorted(n if v is None else "%s=%s" % (n, v) for n, v in step["macros"])
        unit = {"definitions": defs, "flags": relevant(step["flags"]),
                "std": [a for a in step["flags"] if a.startswith("-std=")]}
        side[lib] = {s: unit for s in step["sources"]}
        exports[lib] = step["exports"]
    if plan["libtarvel_fdr"]["archive"] != ["libtarvel"] or plan["libtarvel"]["archive"]:
        sys.exit("setup.py: libtarvel_fdr must take the core from its archive, libtarvel nothing else: %s"
                 % {k: plan[k]["archive"] for k in ("libtarvel", "libtarvel_fdr")})
    return side, exports, plan["version"]


def r_side(source, work, cmake, cxx):
    package = os.path.join(work, "r")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # As R CMD build copies the package: its links followed.
    shutil.copytree(os.path.join(source, "bindings", "r"), package, symlinks=False)
    for stale in ("src/tarvel/manifest.txt", "src/Makevars"):
        if os.path.exists(os.path.join(package, stale)):
            os.remove(os.path.join(package, stale))
    env = dict(os.environ, CMAKE=cmake)
    subprocess.run(["sh", "cleanup"], cwd=package, env=env, check=True)
    if not os.path.isfile(os.path.join(package, "src", "tarvel", "manifest.txt")):
        sys.exit("the R package's cleanup script wrote no src/tarvel/manifest.txt")
    # A stand-in for R: configure asks it for the compiler and its flags.
    r_home = os.path.join(work, "R")
    os.makedirs(os.path.join(r_home, "bin"))
    fake = os.path.join(r_home, "bin", "R")
    with open(fake, "w") as fh:
        fh.write('#!/bin/sh\n[ "$1 $2" = "CMD config" ] || exit 1\ncase "$3" in\n'
                 '  CXX17) echo %s ;;\n  CXX17STD) echo -std=gnu++17 ;;\n  CXX17FLAGS) echo -O2 ;;\n'
                 '  *) echo "unknown: $3" >&2; exit 1 ;;\nesac\n' % shlex.quote(cxx))
    os.chmod(fake, os.stat(fake).st_mode | stat.S_IXUSR)
    # No cmake in this environment: the tarball's manifest alone is read.
    env = {"PATH": "/usr/bin:/bin", "R_HOME": r_home, "HOME": work}
    out = subprocess.run(["sh", "configure"], cwd=package, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, universal_newlines=True)
    if out.returncode != 0:
        sys.exit("the R package's configure failed:\n" + out.stdout)
    with open(os.path.join(package, "src", "Makevars")) as fh:
        return parse_makevars(fh.read())


def parse_makevars(text):
    """The object rules of the Makevars configure writes: source -> the
    expanded command, and the value of CXX_STD."""
    variables, rules, target = {}, {}, None
    for line in text.splitlines():
        if line.startswith("\t") and target:
            rules[target] = line[1:]
            continue
        target = None
        m = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*)$", line)
        if m:
            variables[m.group(1)] = m.group(2)
            continue
        m = re.match(r"^(tarvel/obj/\S+\.o|tarvel_glue\.o):\s*(\S+)$", line)
        if m:
            target = m.group(2)

    def expand(value, depth=0):
        return re.sub(r"\$\(([A-Za-z0-9_]+)\)",
                      lambda m: expand(variables.get(m.group(1), ""), depth + 1) if depth < 10 else "", value)

    commands = {}
    for prereq, recipe in rules.items():
        commands[prereq] = shlex.split(expand(recipe))
    return commands, variables.get("CXX_STD", "")


def compare(what, cmake, package, visibility=True, std=True):
    """Differences between CMake's objects and a package's, as lines."""
    problems = []
    for lib in ("core", "fdr"):
        ours, theirs = set(cmake[lib]), set(package[lib])
        for s in sorted(ours - theirs):
            problems.append("%s does not compile %s, which CMake compiles into the %s" % (what, s, lib))
        for s in sorted(theirs - ours):
            problems.append("%s compiles %s into the %s, which CMake does not" % (what, s, lib))
        for s in sorted(ours & theirs):
            a, b = cmake[lib][s], package[lib][s]
            keys = ["definitions", "flags"] + (["std"] if std else [])
            for key in keys:
                x = a[key] if visibility or key != "flags" else [f for f in a[key] if "visibility" not in f]
                y = b[key] if visibility or key != "flags" else [f for f in b[key] if "visibility" not in f]
                if x != y:
                    problems.append("%s: %s %s are %s, CMake's %s" % (what, s, key, y, x))
    return problems


def main():
    ap = argparse.ArgumentParser()
    for name in ("source", "build", "cmake", "cxx", "work"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--windows-sources", nargs="*", default=[])
    a = ap.parse_args()

    cmake, cmake_exports = cmake_side(a.source, a.build)
    problems = []

    # Every source of the core and of the host library is in CMake's lists
    # (a file left out of them would be built by nothing).
    for lib, top, pattern in (("core", "src", "**/*.cpp"), ("fdr", "fdr", "*.cpp")):
        for path in sorted(glob.glob(os.path.join(a.source, top, pattern), recursive=True)):
            rel = os.path.relpath(path, a.source)
            if rel not in cmake[lib] and rel not in a.windows_sources:
                problems.append("%s is in no list of cmake/TarvelSources.cmake: no build compiles it" % rel)

    py, py_exports, py_version = python_side(a.source, a.cmake)
    problems += compare("the Python package", cmake, py)
    for lib in ("core", "fdr"):
        if py_exports[lib] != cmake_exports[lib]:
            problems.append("the Python package's %s exports %s, CMake's %s" % (lib, py_exports[lib], cmake_exports[lib]))
    if py_version != a.version:
        problems.append("the Python package builds version %s, CMake %s" % (py_version, a.version))

    commands, cxx_std = r_side(a.source, a.work, a.cmake, a.cxx)
    r = {"core": {}, "fdr": {}}
    for prereq, args in commands.items():
        if prereq == "tarvel_glue.cpp":
            if "-ffp-contract=off" not in args:
                problems.append("the R package's glue is compiled without -ffp-contract=off: %s" % args)
            continue
        rel = prereq[len("tarvel/"):]
        lib = "fdr" if rel.startswith("fdr/") else "core"
        r[lib][rel] = {"definitions": definitions(args), "flags": relevant(args), "std": []}
    # R chooses the dialect flag and the visibility of its shared object
    # itself; the standard must be CMake's.
    problems += compare("the R package", cmake, r, visibility=False, std=False)
    std = one_setting(cmake, "core", "std")
    if ["-std=c++" + cxx_std[len("CXX"):]] != std and ["-std=gnu++" + cxx_std[len("CXX"):]] != std:
        problems.append("the R package's CXX_STD is %s, CMake compiles with %s" % (cxx_std, std))

    if problems:
        sys.exit("the packages differ from the CMake build:\n  " + "\n  ".join(problems))

    # The comparison notices a change: a source taken out of the R package,
    # a definition taken from one of its objects.
    dropped = {"core": dict(r["core"]), "fdr": dict(r["fdr"])}
    gone = sorted(dropped["fdr"])[0]
    del dropped["fdr"][gone]
    changed = sorted(dropped["core"])[0]
    dropped["core"][changed] = dict(dropped["core"][changed], definitions=[])
    found = compare("the R package", cmake, dropped, visibility=False, std=False)
    if len(found) != 2 or gone not in found[0] + found[1] or changed not in found[0] + found[1]:
        sys.exit("the comparison did not notice a source and a definition taken out: %s" % found)

    counts = {lib: len(cmake[lib]) for lib in cmake}
    print("the Python and R packages compile CMake's %d core and %d host-library sources with its definitions "
          "and options; Python exports CMake's %d and %d names" % (counts["core"], counts["fdr"],
                                                                len(cmake_exports["core"]), len(cmake_exports["fdr"])))


if __name__ == "__main__":
    main()
