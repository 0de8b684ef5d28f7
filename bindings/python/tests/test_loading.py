"""Finding the shared library."""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import textwrap

import pytest

import tarvel

from conftest import PACKAGE_ROOT


def _system_copy_present():
    """Whether the system paths hold a copy, asked in a fresh process: here
    the library is loaded already, and the loader would hand out that one
    for its soname."""
    probe = textwrap.dedent("""
        import ctypes, ctypes.util
        found = bool(ctypes.util.find_library("tarvel"))
        for name in ("libtarvel.so.1", "libtarvel.so"):
            try:
                ctypes.CDLL(name)
                found = True
            except OSError:
                pass
        print(found)
    """)
    env = {k: v for k, v in os.environ.items() if k != "TARVEL_LIBRARY"}
    out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, env=env, check=True)
    return out.stdout.strip() == "True"


def _run(script, env):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT), **env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, env=env)


def test_missing_library_error_names_every_place_tried(tmp_path):
    if _system_copy_present() or any((PACKAGE_ROOT / "tarvel" / n).exists()
                                     for n in ("libtarvel.so", "Tarvel.dll", "libtarvel.dylib")):
        pytest.skip("a copy of the library is installed, so nothing fails")
    missing = tmp_path / "nowhere" / "libtarvel.so"
    proc = _run("""
        import tarvel                     # loading is lazy: import works
        try:
            tarvel.hk(2, 2)
        except tarvel.LibraryNotFoundError as exc:
            assert isinstance(exc, OSError)
            print(exc)
        else:
            raise SystemExit("loaded a library")
    """, {"TARVEL_LIBRARY": str(missing)})
    assert proc.returncode == 0, proc.stderr
    message = proc.stdout
    package_dir = PACKAGE_ROOT.resolve() / "tarvel"
    for place in ["TARVEL_LIBRARY=%s" % missing,
                  str(package_dir / "libtarvel.so"), str(package_dir / "Tarvel.dll"),
                  str(package_dir / "libtarvel.dylib"),
                  'ctypes.util.find_library("tarvel")',
                  "libtarvel.so.1 (dynamic loader search path)", "libtarvel.so (dynamic loader search path)"]:
        assert place in message
    assert "Set TARVEL_LIBRARY" in message


def test_library_comes_from_tarvel_library_when_set():
    wanted = os.environ.get("TARVEL_LIBRARY")
    if not wanted:
        pytest.skip("TARVEL_LIBRARY is not set")
    assert tarvel.library_path() == wanted


def test_a_file_that_is_not_the_library_is_refused(tmp_path):
    if _system_copy_present():
        pytest.skip("a copy of the library is installed, so nothing fails")
    libc = ctypes.util.find_library("c")  # loads, but has no est_rk
    if not libc:
        pytest.skip("no C library to load")
    proc = _run("""
        import tarvel
        try:
            tarvel.library()
        except tarvel.LibraryNotFoundError as exc:
            print(exc)
    """, {"TARVEL_LIBRARY": libc})
    assert "TARVEL_LIBRARY=%s: not the Tarvel library" % libc in proc.stdout
