"""Build of the Python package: compiles Tarvel's two shared libraries into
the package folder, so that ``import tarvel`` needs nothing installed
beside it.

- ``libtarvel`` from the core (src/, include/tarvel.h): the 38 exports of
  tarvel.h, the building blocks of the package;
- ``libtarvel_fdr`` from the host library (fdr/, include/tarvel_fdr.h) with
  the core linked from a static archive, so that only the core objects the
  host library calls come in: fit, q-values, local FDR, settings.

The C and C++ sources live in ``csrc/`` beside this file.  In a checkout of
the repository they are copied there from the repository root first (the
folder is ignored by git), so that an sdist carries them; an unpacked sdist
builds from its own copy.

Every object is compiled as C++17 at -O2 without floating-point contraction
(-ffp-contract=off: the libraries' results are fixed to the bit) and with
hidden visibility; each library exports exactly the names its header
declares with its export macro (TARVEL_API, TARVEL_FDR_API), through a
linker version script generated from that header, as the CMake build does.
"""

import os
import re
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
CSRC = os.path.join(HERE, "csrc")
ROOT = os.path.dirname(os.path.dirname(HERE))

# What the package needs of the repository: the headers, the core, the host
# library, and the template of tarvel_version.h.
_COPIED = [("include", (".h",)), ("src", (".cpp", ".h")), ("fdr", (".cpp", ".h"))]
_TEMPLATE = os.path.join("cmake", "tarvel_version.h.in")


def _in_checkout():
    return (os.path.isfile(os.path.join(ROOT, "include", "tarvel.h"))
            and os.path.isfile(os.path.join(ROOT, "fdr", "CMakeLists.txt"))
            and os.path.isfile(os.path.join(ROOT, "bindings", "python", "setup.py")))


def _wanted_files():
    """Paths relative to the repository root of the files csrc/ holds."""
    found = [_TEMPLATE]
    for top, suffixes in _COPIED:
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(suffixes):
                    found.append(os.path.relpath(os.path.join(folder, name), ROOT))
    return found


def _read(path):
    with open(path, "rb") as fh:
        return fh.read()


def sync_sources():
    """Makes csrc/ an exact copy of the repository's sources: changed files
    are rewritten, removed ones deleted, unchanged ones left alone (their
    times too, so a rebuild sees no change)."""
    wanted = set(_wanted_files())
    for rel in sorted(wanted):
        src, dst = os.path.join(ROOT, rel), os.path.join(CSRC, rel)
        if os.path.exists(dst) and _read(dst) == _read(src):
            continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(src, dst)
    for folder, _, files in os.walk(CSRC, topdown=False):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.relpath(path, CSRC) not in wanted:
                os.remove(path)
        if folder != CSRC and not os.listdir(folder):
            os.rmdir(folder)


def package_version():
    """tarvel.__version__, read without importing the package."""
    text = _read(os.path.join(HERE, "tarvel", "__init__.py")).decode("utf-8")
    match = re.search(r'^__version__ = "(\d+)\.(\d+)\.(\d+)"$', text, re.M)
    if not match:
        raise RuntimeError('tarvel/__init__.py: no __version__ = "MAJOR.MINOR.PATCH" line')
    return match.group(0).split('"')[1], match.groups()


def exported_names(header, marker):
    """The names of the functions header declares on a line starting with
    marker, in the header's order (the rule of cmake/TarvelExports.cmake)."""
    names = []
    for line in _read(header).decode("utf-8").splitlines():
        if not re.match(r"%s[ \t]" % marker, line):
            continue
        match = re.match(r"^[^(]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(", line)
        if not match:
            raise RuntimeError("%s: no function name in the declaration %r" % (header, line))
        names.append(match.group(1))
    if not names or len(set(names)) != len(names):
        raise RuntimeError("%s: no declaration starts with %s, or a name is declared twice" % (header, marker))
    return names


def sources(top, skip=()):
    """The .cpp files under csrc/top, sorted, without the names in skip."""
    found = []
    for folder, dirs, files in os.walk(os.path.join(CSRC, top)):
        dirs.sort()
        found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".cpp") and f not in skip]
    return found


# dllmain.cpp is the Windows DLL's entry point only.
CORE_SOURCES_SKIP = ("dllmain.cpp",)
FLAGS = ["-std=c++17", "-O2", "-g0", "-ffp-contract=off", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
         "-Wall", "-Wextra"]
CORE_FLAGS = ["-fno-exceptions", "-fno-rtti"]


class Library(Extension):
    """A shared library for ctypes, not a Python module: its file is
    lib<name>.so (lib<name>.dylib on macOS) in the package folder."""

    def __init__(self, name, header, marker):
        super().__init__("tarvel." + name, sources=[])
        self.header = header
        self.marker = marker


class BuildLibraries(build_ext):
    def get_ext_filename(self, fullname):
        # Called with the dotted name and with its last part alone.
        *package, name = fullname.split(".")
        return os.path.join(*package, name + (".dylib" if sys.platform == "darwin" else ".so"))

    def get_export_symbols(self, ext):
        return []  # the version script decides what is exported

    def run(self):
        self._core_objects = None
        super().run()

    def _compile(self, files, out, macros, includes, flags):
        os.makedirs(out, exist_ok=True)
        jobs = max(1, min(len(files), os.cpu_count() or 1))

        def one(path):
            # Relative to the package folder, so the object lands under out.
            return self.compiler.compile([os.path.relpath(path, HERE)], output_dir=out, macros=macros, include_dirs=includes,
                                         extra_postargs=flags)[0]

        with ThreadPoolExecutor(jobs) as pool:
            return list(pool.map(one, files))

    def _generated_include(self):
        """build_temp/include with tarvel_version.h made from the template
        and tarvel.__version__."""
        version, (major, minor, patch) = package_version()
        folder = os.path.join(self.build_temp, "include")
        os.makedirs(folder, exist_ok=True)
        text = _read(os.path.join(CSRC, _TEMPLATE)).decode("utf-8")
        for key, value in (("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                           ("PROJECT_VERSION_PATCH", patch), ("PROJECT_VERSION", version)):
            text = text.replace("@%s@" % key, value)
        if "@" in text:
            raise RuntimeError("%s: a placeholder is left after the substitution" % _TEMPLATE)
        path = os.path.join(folder, "tarvel_version.h")
        if not os.path.exists(path) or _read(path) != text.encode("utf-8"):
            with open(path, "w", encoding="utf-8") as fh:
                fh.write(text)
        return folder, version

    def _core(self):
        """The core's objects, compiled once for both libraries."""
        if self._core_objects is None:
            generated, _ = self._generated_include()
            includes = [os.path.join(CSRC, "include"), generated, os.path.join(CSRC, "src")]
            self._core_objects = self._compile(sources("src", CORE_SOURCES_SKIP), os.path.join(self.build_temp, "core"),
                                               [("TARVEL_BUILDING", None)], includes, FLAGS + CORE_FLAGS)
        return self._core_objects

    def _export_flags(self, ext, stem):
        names = exported_names(os.path.join(CSRC, "include", ext.header), ext.marker)
        if sys.platform == "darwin":
            path = os.path.join(self.build_temp, stem + ".exported")
            with open(path, "w") as fh:
                fh.write("".join("_%s\n" % n for n in names))
            return ["-Wl,-exported_symbols_list," + path]
        path = os.path.join(self.build_temp, stem + ".map")
        with open(path, "w") as fh:
            fh.write("/* Generated from %s: the exported names of the library. */\n{\n  global:\n%s  local:\n    *;\n};\n"
                     % (ext.header, "".join("    %s;\n" % n for n in names)))
        return ["-Wl,--version-script=" + path, "-Wl,--no-undefined"]

    def build_extension(self, ext):
        if self.compiler.compiler_type != "unix":
            raise RuntimeError("the package builds its libraries with a GCC-compatible compiler (%s found); "
                               "on other platforms build them with CMake and set TARVEL_LIBRARY and "
                               "TARVEL_FDR_LIBRARY" % self.compiler.compiler_type)
        os.makedirs(self.build_temp, exist_ok=True)
        stem = ext.name.split(".")[1]
        objects = self._core()
        libraries, library_dirs = ["m"], []
        if stem == "libtarvel_fdr":
            generated, version = self._generated_include()
            includes = [os.path.join(CSRC, "include"), generated, os.path.join(CSRC, "src"), os.path.join(CSRC, "fdr")]
            macros = [("TARVEL_FDR_BUILDING", None), ("TARVEL_VERSION_TEXT", '"%s"' % version)]
            objects = self._compile(sources("fdr"), os.path.join(self.build_temp, "fdr"), macros, includes, FLAGS)
            # The core from an archive: the linker takes only the objects the
            # host library calls, so the exports' fatal path (which prints
            # and exits) stays out of it.
            self.compiler.create_static_lib(self._core(), "tarvel_core", output_dir=self.build_temp)
            libraries = ["tarvel_core"] + libraries
            library_dirs = [self.build_temp]
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.compiler.link_shared_object(objects, target, libraries=libraries, library_dirs=library_dirs,
                                         extra_postargs=self._export_flags(ext, stem), target_lang="c++")


CMDCLASS = {"build_ext": BuildLibraries}
try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: pip builds none either
    bdist_wheel = None
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """The libraries are called through ctypes and link nothing of
        Python, so one wheel serves every Python 3 of the platform."""

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    CMDCLASS["bdist_wheel"] = PlatformWheel

if _in_checkout():
    sync_sources()
elif not os.path.isfile(os.path.join(CSRC, "include", "tarvel.h")):
    raise RuntimeError("no C sources: csrc/ is missing, and this is not a checkout of the repository")

setup(
    ext_modules=[Library("libtarvel", "tarvel.h", "TARVEL_API"),
                 Library("libtarvel_fdr", "tarvel_fdr.h", "TARVEL_FDR_API")],
    cmdclass=CMDCLASS,
)
