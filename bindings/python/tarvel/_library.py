"""Finding and loading the Tarvel shared library, and its C prototypes.

The library is loaded on first use, not at import, so ``import tarvel``
works (for help(), documentation builds, or to read ``__version__``) on a
machine where the library is not installed yet; the first call that needs
it raises :class:`LibraryNotFoundError` naming every place that was tried.

Places, in order:

1. the file named by the ``TARVEL_LIBRARY`` environment variable;
2. the copy inside the package folder (``libtarvel.so``, ``Tarvel.dll`` or
   ``libtarvel.dylib``), which the package's build compiles there;
3. the system: ``ctypes.util.find_library("tarvel")``, then the plain file
   names (``libtarvel.so.1``, ``libtarvel.so``; ``Tarvel.dll`` on Windows;
   ``libtarvel.1.dylib``, ``libtarvel.dylib`` on macOS) through the dynamic
   loader's own search path.

When ``TARVEL_LIBRARY`` is set but cannot be loaded and a later place can,
the later one is used and a warning says so.
"""

import ctypes
import ctypes.util
import os
import sys
import threading
import warnings
from ctypes import POINTER, c_double, c_int, c_void_p

__all__ = ["LibraryNotFoundError", "Loader", "library", "library_path"]

ENV_VAR = "TARVEL_LIBRARY"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


class LibraryNotFoundError(OSError):
    """The Tarvel shared library could not be found or loaded."""


LibraryNotFoundError.__module__ = "tarvel"


_D = c_double
_I = c_int
_PD = POINTER(c_double)
_PI = POINTER(c_int)

# name: (restype, argtypes).  The allocators, their release routines and
# ErrorMessage are not bound: Python owns its arrays, and ending the
# interpreter is never what a caller wants.
_PROTOTYPES = {
    "gammln": (_D, [_D]),
    "betacf": (_D, [_D, _D, _D]),
    "betai": (_D, [_D, _D, _D]),
    "choose": (_I, [_I, _I, _I]),
    "fcompare": (_I, [c_void_p, c_void_p]),
    "compare": (_I, [c_void_p, c_void_p]),
    "fmax2": (_D, [_D, _D]),
    "fmin2": (_D, [_D, _D]),
    "imin2": (_I, [_I, _I]),
    "imax2": (_I, [_I, _I]),
    "forder": (None, [_PD, _I, _PI]),
    "iorder": (None, [_PI, _I, _PI]),
    "Rank": (_D, [_D, _PD, _I]),
    "ecdf": (None, [_PD, _PD, _I, _I, _PD]),
    "Bernstein_polynom": (_D, [_I, _I, _D]),
    "Bf": (None, [_PD, _I, _PD, _I, _PD]),
    "hk": (_D, [_I, _I]),
    "mse_pi0_est": (_D, [_I, _I, _I, _PD, _PD]),
    "mse_pi0_approx": (_D, [_I, _I, _I, _PD, _PD, _PD]),
    "est_rk": (None, [_PD, _PI, _PI, _PI, _PI, _PI, _PI, _PI, _PI, _PI]),
    "Mean": (_D, [_PD, _I]),
    "Median": (_D, [_PD, _I]),
    "StDev": (_D, [_PD, _I]),
}

class Loader:
    """Finds and loads one of Tarvel's shared libraries on first use.

    stem names the files (``lib<stem>.so``, ``lib<stem>.dylib``; windows_name
    on Windows), env_var the override, title the library in the message when
    none loads and what in the reason for a file that is another library,
    and build_path where a CMake build puts it.  The places are tried in the
    order the module docstring gives; prototypes (name: (restype, argtypes))
    are set on the library, and a missing name means it is not the library.
    """

    def __init__(self, stem, windows_name, env_var, title, what, build_path, prototypes):
        self.env_var = env_var
        self.title = title
        self.what = what
        self.build_path = build_path
        self.prototypes = prototypes
        self.find_name = stem
        self.package_names = ("lib%s.so" % stem, windows_name, "lib%s.dylib" % stem)
        if sys.platform == "win32":
            self.plain_names = (windows_name,)
        elif sys.platform == "darwin":
            self.plain_names = ("lib%s.1.dylib" % stem, "lib%s.dylib" % stem)
        else:
            self.plain_names = ("lib%s.so.1" % stem, "lib%s.so" % stem)
        self._lock = threading.Lock()
        self._loaded = None  # (CDLL, description of where it came from)

    def _bind(self, lib):
        for name, (restype, argtypes) in self.prototypes.items():
            fn = getattr(lib, name)  # AttributeError when the symbol is absent
            fn.restype = restype
            fn.argtypes = argtypes
        return lib

    def _candidates(self):
        """(description, name to load or None when there is nothing to load)."""
        env = os.environ.get(self.env_var)
        if env:
            yield "%s=%s" % (self.env_var, env), env
        for name in self.package_names:
            path = os.path.join(_PACKAGE_DIR, name)
            yield path, path if os.path.exists(path) else None
        yield 'ctypes.util.find_library("%s")' % self.find_name, ctypes.util.find_library(self.find_name)
        for name in self.plain_names:
            yield "%s (dynamic loader search path)" % name, name

    def _load(self):
        tried = []
        env_failed = False
        for where, name in self._candidates():
            if name is None:
                reason = "not found"
            else:
                try:
                    lib = self._bind(ctypes.CDLL(name))
                except OSError as exc:
                    reason = str(exc) or "cannot be loaded"
                except AttributeError as exc:
                    reason = "not %s (%s)" % (self.what, exc)
                else:
                    if env_failed:
                        warnings.warn(
                            "%s could not be loaded (%s); using %s instead" % (tried[0][0], tried[0][1], name),
                            RuntimeWarning,
                            stacklevel=5,
                        )
                    return lib, name
            tried.append((where, reason))
            if where.startswith(self.env_var + "="):
                env_failed = True
        lines = ["cannot load %s; tried, in order:" % self.title]
        lines += ["  %s: %s" % item for item in tried]
        lines.append(
            "The package's build places the library in %s; reinstall the package "
            "(pip install bindings/python), or set %s to the path of a library "
            "built with CMake (%s)." % (_PACKAGE_DIR, self.env_var, self.build_path)
        )
        raise LibraryNotFoundError("\n".join(lines))

    def library(self):
        """The loaded library (a ctypes.CDLL with its prototypes set)."""
        if self._loaded is None:
            with self._lock:
                if self._loaded is None:
                    self._loaded = self._load()
        return self._loaded[0]

    def path(self):
        """The name or path the library was loaded from (loads it if needed)."""
        self.library()
        return self._loaded[1]


_core = Loader("tarvel", "Tarvel.dll", ENV_VAR, "the Tarvel shared library", "the Tarvel library",
               "<build>/libtarvel.so", _PROTOTYPES)


def library():
    """The loaded library (a ctypes.CDLL with its prototypes set)."""
    return _core.library()


def library_path():
    """The name or path the library was loaded from (loads it if needed)."""
    return _core.path()
