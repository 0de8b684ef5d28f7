"""Build of the Python package: compiles Tarvel's two shared libraries into
the package folder, so that ``import tarvel`` needs nothing installed
beside it.

- ``libtarvel`` from the core (src/, include/tarvel.h): the exports of
  tarvel.h, the building blocks of the package;
- ``libtarvel_fdr`` from the host library (fdr/, include/tarvel_fdr.h) with
  the core linked from a static archive, so that only the core objects the
  host library calls come in: fit, q-values, local FDR, settings.

What is compiled, with which definitions and floating-point options, and
what each library exports, is the build manifest that CMake writes
(cmake/TarvelManifest.cmake): this file keeps no list of its own.  The
sources and the manifest live in ``csrc/`` beside this file.  In a checkout
of the repository the manifest is written there by ``cmake -P`` and the
sources it names (with the headers) are copied from the repository root
first (the folder is ignored by git), so that an sdist carries them; an
unpacked sdist builds from its own copy and needs no CMake.

Every object is compiled at -O2 with the manifest's C++ standard,
floating-point options (-ffp-contract=off: the libraries' results are fixed
to the bit) and hidden visibility; each library exports exactly the names
the manifest lists for it, through a linker version script.

``python3 setup.py --print-build-plan`` prints, as JSON, what the build
would compile (the test build.package_manifests compares it with CMake's
build).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
CSRC = os.path.join(HERE, "csrc")
ROOT = os.path.dirname(os.path.dirname(HERE))
MANIFEST_NAME = "manifest.txt"

# What the package needs of the repository besides the sources the manifest
# names: the headers, and the template of tarvel_version.h.
_HEADER_FOLDERS = ("include", "src", "fdr")
_TEMPLATE = os.path.join("cmake", "tarvel_version.h.in")
_SINGLE_KEYS = ("version", "cxx_standard", "visibility")
_LIST_KEYS = ("fp_flag", "core_flag", "core_definition", "core_source", "fdr_definition", "fdr_source",
              "core_export", "fdr_export")


def _in_checkout():
    return (os.path.isfile(os.path.join(ROOT, "include", "tarvel.h"))
            and os.path.isfile(os.path.join(ROOT, "cmake", "TarvelManifest.cmake"))
            and os.path.isfile(os.path.join(ROOT, "bindings", "python", "setup.py")))


def _read(path):
    with open(path, "rb") as fh:
        return fh.read()


def write_manifest(path):
    """Writes the checkout's manifest to path with CMake in script mode."""
    cmake = os.environ.get("CMAKE") or shutil.which("cmake")
    if not cmake:
        raise RuntimeError("building the package from a checkout reads the build manifest that CMake writes: "
                           "install CMake (Debian: apt-get install cmake), or build from an sdist")
    done = subprocess.run([cmake, "-DTARVEL_SOURCE_DIR=" + ROOT, "-DTARVEL_MANIFEST=" + path, "-P",
                           os.path.join(ROOT, "cmake", "TarvelManifest.cmake")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    if done.returncode != 0:
        raise RuntimeError("cmake -P cmake/TarvelManifest.cmake failed:\n" + done.stdout)


def read_manifest(path):
    """The entries of a build manifest: one value for the keys of
    _SINGLE_KEYS, a list (in the file's order) for those of _LIST_KEYS."""
    entries = {key: [] for key in _SINGLE_KEYS + _LIST_KEYS}
    for number, line in enumerate(_read(path).decode("utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        key, _, value = line.partition(" ")
        if key not in entries or not value:
            raise RuntimeError("%s:%d: not an entry of the build manifest: %r" % (path, number, line))
        entries[key].append(value)
    for key in _SINGLE_KEYS:
        if len(entries[key]) != 1:
            raise RuntimeError("%s: %s is given %d times, not once" % (path, key, len(entries[key])))
        entries[key] = entries[key][0]
    for key in ("fp_flag", "core_source", "fdr_source", "core_export", "fdr_export"):
        if not entries[key]:
            raise RuntimeError("%s: no %s entry" % (path, key))
    return entries


def package_version():
    """tarvel.__version__, read without importing the package."""
    text = _read(os.path.join(HERE, "tarvel", "__init__.py")).decode("utf-8")
    match = re.search(r'^__version__ = "(\d+\.\d+\.\d+)"$', text, re.M)
    if not match:
        raise RuntimeError('tarvel/__init__.py: no __version__ = "MAJOR.MINOR.PATCH" line')
    return match.group(1)


def _macro(definition):
    name, equals, value = definition.partition("=")
    return (name, value if equals else None)


def build_plan(manifest):
    """What the build compiles, from the manifest: for each library its
    sources (paths from the top of the tree), macros, compiler options and
    exported names; libtarvel_fdr takes the core from an archive of the
    core's objects."""
    version = manifest["version"]
    if version != package_version():
        raise RuntimeError("the build manifest is of version %s, tarvel/__init__.py's __version__ is %s"
                           % (version, package_version()))
    common = (["-std=c++%s" % manifest["cxx_standard"], "-O2", "-g0", "-fvisibility=%s" % manifest["visibility"],
               "-fvisibility-inlines-hidden", "-Wall", "-Wextra"] + manifest["fp_flag"])
    return {
        "version": version,
        "libtarvel": {"sources": manifest["core_source"],
                      "macros": [_macro(d) for d in manifest["core_definition"]],
                      "flags": common + manifest["core_flag"],
                      "archive": [],
                      "exports": manifest["core_export"]},
        "libtarvel_fdr": {"sources": manifest["fdr_source"],
                          "macros": [_macro(d) for d in manifest["fdr_definition"]],
                          "flags": common,
                          "archive": ["libtarvel"],
                          "exports": manifest["fdr_export"]},
    }


def _wanted_files(manifest):
    """Paths relative to the repository root of the files csrc/ holds
    besides the manifest: the headers, the sources, the template."""
    found = [_TEMPLATE] + manifest["core_source"] + manifest["fdr_source"]
    for top in _HEADER_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            found += [os.path.relpath(os.path.join(folder, name), ROOT) for name in sorted(files) if name.endswith(".h")]
    return found


def sync_sources():
    """Makes csrc/ an exact copy of what the checkout's manifest needs: the
    manifest, the sources it names, the headers.  Changed files are
    rewritten, others deleted, unchanged ones left alone (their times too,
    so a rebuild sees no change)."""
    with tempfile.TemporaryDirectory() as scratch:
        fresh = os.path.join(scratch, MANIFEST_NAME)
        write_manifest(fresh)
        manifest = read_manifest(fresh)
        copies = {rel: os.path.join(ROOT, rel) for rel in _wanted_files(manifest)}
        copies[MANIFEST_NAME] = fresh
        for rel, src in sorted(copies.items()):
            dst = os.path.join(CSRC, rel)
            if os.path.exists(dst) and _read(dst) == _read(src):
                continue
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copyfile(src, dst)
    for folder, _, files in os.walk(CSRC, topdown=False):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.relpath(path, CSRC) not in copies:
                os.remove(path)
        if folder != CSRC and not os.listdir(folder):
            os.rmdir(folder)


def the_plan():
    return build_plan(read_manifest(os.path.join(CSRC, MANIFEST_NAME)))


class Library(Extension):
    """A shared library for ctypes, not a Python module: its file is
    lib<name>.so (lib<name>.dylib on macOS) in the package folder."""

    def __init__(self, name):
        super().__init__("tarvel." + name, sources=[])


class BuildLibraries(build_ext):
    def get_ext_filename(self, fullname):
        # Called with the dotted name and with its last part alone.
        *package, name = fullname.split(".")
        return os.path.join(*package, name + (".dylib" if sys.platform == "darwin" else ".so"))

    def get_export_symbols(self, ext):
        return []  # the version script decides what is exported

    def run(self):
        self._plan = the_plan()
        self._objects = {}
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
        and the manifest's version."""
        version = self._plan["version"]
        major, minor, patch = version.split(".")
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
        return folder

    def _objects_of(self, stem):
        """The objects of one library of the plan, compiled once."""
        if stem not in self._objects:
            step = self._plan[stem]
            includes = [os.path.join(CSRC, "include"), self._generated_include(), os.path.join(CSRC, "src"),
                        os.path.join(CSRC, "fdr")]
            self._objects[stem] = self._compile([os.path.join(CSRC, s) for s in step["sources"]],
                                                os.path.join(self.build_temp, stem), step["macros"], includes,
                                                step["flags"])
        return self._objects[stem]

    def _export_flags(self, stem):
        names = self._plan[stem]["exports"]
        if sys.platform == "darwin":
            path = os.path.join(self.build_temp, stem + ".exported")
            with open(path, "w") as fh:
                fh.write("".join("_%s\n" % n for n in names))
            return ["-Wl,-exported_symbols_list," + path]
        path = os.path.join(self.build_temp, stem + ".map")
        with open(path, "w") as fh:
            fh.write("/* From the build manifest: the exported names of %s. */\n{\n  global:\n%s  local:\n    *;\n};\n"
                     % (stem, "".join("    %s;\n" % n for n in names)))
        return ["-Wl,--version-script=" + path, "-Wl,--no-undefined"]

    def build_extension(self, ext):
        if self.compiler.compiler_type != "unix":
            raise RuntimeError("the package builds its libraries with a GCC-compatible compiler (%s found); "
                               "on other platforms build them with CMake and set TARVEL_LIBRARY and "
                               "TARVEL_FDR_LIBRARY" % self.compiler.compiler_type)
        os.makedirs(self.build_temp, exist_ok=True)
        stem = ext.name.split(".")[1]
        objects = self._objects_of(stem)
        libraries, library_dirs = ["m"], []
        for archived in self._plan[stem]["archive"]:
            # The core from an archive: the linker takes only the objects the
            # host library calls, so the exports' fatal path (which prints
            # and exits) stays out of it.
            name = archived + "_objects"
            self.compiler.create_static_lib(self._objects_of(archived), name, output_dir=self.build_temp)
            libraries.insert(0, name)
            library_dirs = [self.build_temp]
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.compiler.link_shared_object(objects, target, libraries=libraries, library_dirs=library_dirs,
                                         extra_postargs=self._export_flags(stem), target_lang="c++")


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

if __name__ == "__main__" and sys.argv[1:] == ["--print-build-plan"]:
    # In a checkout from a manifest written for the purpose (csrc/ is left
    # alone), in an unpacked sdist from the one it carries.
    if _in_checkout():
        with tempfile.TemporaryDirectory() as scratch:
            write_manifest(os.path.join(scratch, MANIFEST_NAME))
            plan = build_plan(read_manifest(os.path.join(scratch, MANIFEST_NAME)))
    else:
        plan = the_plan()
    json.dump(plan, sys.stdout, indent=1)
    sys.stdout.write("\n")
    sys.exit(0)

if _in_checkout():
    sync_sources()
elif not os.path.isfile(os.path.join(CSRC, MANIFEST_NAME)):
    raise RuntimeError("no C sources: csrc/ (with the build manifest csrc/%s) is missing, and this is not a "
                       "checkout of the repository" % MANIFEST_NAME)

setup(
    ext_modules=[Library("libtarvel"), Library("libtarvel_fdr")],
    cmdclass=CMDCLASS,
)
