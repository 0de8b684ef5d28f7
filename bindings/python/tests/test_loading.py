"""Finding the two libraries: the copies the package's build puts in its
folder, the environment variables that override them, and the message when
none loads."""

import ctypes.util
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import tarvel

PACKAGE_DIR = pathlib.Path(tarvel.__file__).resolve().parent
VARIABLES = ("TARVEL_LIBRARY", "TARVEL_FDR_LIBRARY")
LIBRARIES = [  # (variable, file in the package folder, function that loads it, path function)
    ("TARVEL_LIBRARY", "libtarvel.so", "tarvel.library()", "library_path"),
    ("TARVEL_FDR_LIBRARY", "libtarvel_fdr.so", "tarvel.fit([0.5])", "fdr_library_path"),
]


def _run(script, extra=None, pythonpath=None):
    """script in a fresh interpreter, with no TARVEL_*LIBRARY variable but
    those in extra, importing the package from pythonpath when given."""
    env = {k: v for k, v in os.environ.items() if k not in VARIABLES and k != "PYTHONPATH"}
    env.update(extra or {})
    if pythonpath:
        env["PYTHONPATH"] = str(pythonpath)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          env=env, cwd=str(pathlib.Path(pythonpath or PACKAGE_DIR.parent)))


def _package_without_libraries(tmp_path):
    """A copy of the package's Python files alone, as a checkout has them."""
    target = tmp_path / "tarvel"
    target.mkdir()
    for f in PACKAGE_DIR.glob("*.py"):
        shutil.copy(f, target / f.name)
    return tmp_path


def _system_copy_present(stem):
    found = bool(ctypes.util.find_library(stem))
    for name in ("lib%s.so.1" % stem, "lib%s.so" % stem):
        try:
            ctypes.CDLL(name)
            found = True
        except OSError:
            pass
    return found


@pytest.mark.skipif(sys.platform != "linux", reason="the file names are those of Linux")
def test_the_installed_package_loads_the_libraries_in_its_folder():
    proc = _run("""
        import os, tarvel
        print(tarvel.library_path())
        print(tarvel.fdr_library_path())
        print(tarvel.fit([i / 100 for i in range(1, 101)]).k, tarvel.hk(2, 2))
    """)
    assert proc.returncode == 0, proc.stderr
    core, host, _ = proc.stdout.splitlines()
    assert pathlib.Path(core) == PACKAGE_DIR / "libtarvel.so"
    assert pathlib.Path(host) == PACKAGE_DIR / "libtarvel_fdr.so"
    if not any(v in os.environ for v in VARIABLES):
        assert pathlib.Path(tarvel.library_path()).parent == PACKAGE_DIR
        assert pathlib.Path(tarvel.fdr_library_path()).parent == PACKAGE_DIR


@pytest.mark.skipif(sys.platform != "linux", reason="the file names are those of Linux")
@pytest.mark.parametrize("variable, name, call, path_function", LIBRARIES)
def test_the_variable_overrides_the_package_copy(tmp_path, variable, name, call, path_function):
    other = tmp_path / "elsewhere" / name
    other.parent.mkdir()
    shutil.copy(PACKAGE_DIR / name, other)
    proc = _run("import tarvel; %s; print(tarvel.%s())" % (call, path_function), {variable: str(other)})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == str(other)


@pytest.mark.parametrize("variable, name, call, path_function", LIBRARIES)
def test_a_missing_library_is_an_error_naming_every_place_tried(tmp_path, variable, name, call, path_function):
    stem = name[3:-3]
    if _system_copy_present(stem):
        pytest.skip("a copy of %s is installed on the system, so nothing fails" % name)
    root = _package_without_libraries(tmp_path)
    missing = tmp_path / "nowhere" / name
    proc = _run("""
        import tarvel                     # loading is lazy: import works
        try:
            %s
        except tarvel.LibraryNotFoundError as exc:
            assert isinstance(exc, OSError)
            print(exc)
        else:
            raise SystemExit("loaded a library")
    """ % call, {variable: str(missing)}, pythonpath=root)
    assert proc.returncode == 0, proc.stderr
    folder = (root / "tarvel").resolve()
    for place in ["%s=%s" % (variable, missing), str(folder / name), 'ctypes.util.find_library("%s")' % stem,
                  "%s.1 (dynamic loader search path)" % name, "%s (dynamic loader search path)" % name]:
        assert place in proc.stdout
    assert "reinstall the package" in proc.stdout and "set %s" % variable in proc.stdout


@pytest.mark.parametrize("variable, name, call, path_function", LIBRARIES)
def test_a_file_that_is_not_the_library_is_refused(tmp_path, variable, name, call, path_function):
    libc = ctypes.util.find_library("c")  # loads, but is neither library
    if not libc:
        pytest.skip("no C library to load")
    root = _package_without_libraries(tmp_path)
    proc = _run("""
        import tarvel
        try:
            %s
        except tarvel.LibraryNotFoundError as exc:
            print(exc)
    """ % call, {variable: libc}, pythonpath=root)
    assert "%s=%s: not the Tarvel" % (variable, libc) in proc.stdout


def test_every_function_of_the_host_header_has_a_prototype_of_its_arity():
    import re

    from conftest import ROOT
    from tarvel import _fdr_library

    header = (ROOT / "include" / "tarvel_fdr.h").read_text()
    header = re.sub(r"/\*.*?\*/", "", header, flags=re.S)
    declared = {}
    for name, params in re.findall(r"TARVEL_FDR_API\s[^;(]*?\b(\w+)\s*\(([^)]*)\)\s*;", header):
        params = params.strip()
        declared[name] = 0 if params in ("", "void") else params.count(",") + 1
    assert len(declared) > 40
    bound = {name: len(argtypes) for name, (_, argtypes) in _fdr_library._PROTOTYPES.items()}
    assert bound == declared
