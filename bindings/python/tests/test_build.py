"""The libraries the package's build made: what each exports, what the host
library links, and that the build compiles what the CMake build compiles."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import tarvel

from conftest import ROOT

PACKAGE_DIR = pathlib.Path(tarvel.__file__).resolve().parent
pytestmark = pytest.mark.skipif(sys.platform != "linux", reason="reads ELF symbol tables")


def _declared(header, marker):
    names = []
    for line in (ROOT / "include" / header).read_text().splitlines():
        if re.match(marker + r"[ \t]", line):
            names.append(re.match(r"^[^(]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(", line).group(1))
    return names


def _symbols(library, which):
    if not shutil.which("nm"):
        pytest.skip("nm (binutils) is not installed")
    out = subprocess.run(["nm", "-D", which, str(library)], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if fields:
            names.add(fields[-1].split("@")[0])
    return names


def _built(name):
    path = PACKAGE_DIR / name
    if not path.exists() or any(v in os.environ for v in ("TARVEL_LIBRARY", "TARVEL_FDR_LIBRARY")):
        pytest.skip("not an installed package with its own libraries")
    return path


@pytest.mark.parametrize("library, header, marker, count", [
    ("libtarvel.so", "tarvel.h", "TARVEL_API", 38),
    ("libtarvel_fdr.so", "tarvel_fdr.h", "TARVEL_FDR_API", None),
])
def test_each_library_exports_exactly_the_names_of_its_header(library, header, marker, count):
    declared = _declared(header, marker)
    assert count is None or len(declared) == count
    exported = {n for n in _symbols(_built(library), "--defined-only") if not n.startswith("_")}
    assert exported == set(declared)


def test_the_host_library_links_nothing_that_prints_or_exits():
    names = _symbols(_built("libtarvel_fdr.so"), "--undefined-only")
    assert "malloc" in names
    for call in ("exit", "_exit", "_Exit", "abort", "quick_exit", "printf", "fprintf", "vprintf", "vfprintf",
                 "puts", "fputs", "fputc", "putc", "putchar", "fwrite", "perror", "write", "stdout", "stderr"):
        assert call not in names, "libtarvel_fdr links %s" % call
    # The core's own library does carry its fatal path.
    assert "exit" in _symbols(_built("libtarvel.so"), "--undefined-only")


def _cmake_list(cmake_file, variable):
    text = (ROOT / cmake_file).read_text()
    body = re.search(r"set\(%s\s+(.*?)\)" % variable, text, re.S).group(1)
    return sorted(body.split())


def test_every_source_of_the_tree_is_in_the_build_lists():
    # The package compiles the sources of the build manifest, which CMake
    # writes from cmake/TarvelSources.cmake; no .cpp of src/ (but the
    # Windows entry point) or fdr/ is left out of its lists.
    core = sorted(str(p.relative_to(ROOT)) for p in (ROOT / "src").rglob("*.cpp") if p.name != "dllmain.cpp")
    assert core == _cmake_list("cmake/TarvelSources.cmake", "TARVEL_CORE_SOURCES")
    host = sorted(str(p.relative_to(ROOT)) for p in (ROOT / "fdr").glob("*.cpp"))
    assert host == _cmake_list("cmake/TarvelSources.cmake", "TARVEL_FDR_SOURCES")


def test_the_version_is_the_package_version():
    assert tarvel.fdr_library().tarvel_version().decode() == tarvel.__version__
