"""The settings of the search, checked by the host library.

Python checks only the types (an int where the library takes a number, a
str where it takes a choice); every range, bound and choice is the
library's, and a refusal is a ValueError carrying its message, e.g.
``r_start = 1: must be 2 ... k_start (10)``.
"""

import numbers
import operator
from ctypes import byref

import numpy as np

from ._fdr_library import Error, fdr_library
from ._status import check

__all__ = ["INT_SETTINGS", "CHOICE_SETTINGS", "make_settings", "settings_dict"]

# k_start first: the library checks r_start against the current k_start and
# k_start against the current r_start, and the default r_start is the lowest
# there is, so this order accepts every valid pair.
INT_SETTINGS = ("k_start", "r_start", "k_limit", "rise_tolerance", "patience")
CHOICE_SETTINGS = ("criterion", "heights", "null")
_LLONG_MIN, _LLONG_MAX = -(2**63), 2**63 - 1


def check_int(value, name):
    """value as a Python int; a bool, float or str is a TypeError."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an int, got %s %r" % (name, type(value).__name__, value))
    return operator.index(value)


def check_bool(value, name, hint=""):
    """value as a Python bool; only True and False (and NumPy's) are taken,
    so that a string such as "no" is not read by its truthiness."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError("%s must be True or False, got %s %r%s" % (name, type(value).__name__, value, hint))
    return bool(value)


def make_settings(values):
    """A SettingsStruct from {name: value}: None (or an absent name) keeps
    the library's default.  Ints for the numeric settings, str for the
    choices."""
    lib = fdr_library()
    s = lib.tarvel_settings_default()
    err = Error()
    for name in INT_SETTINGS:
        value = values.get(name)
        if value is None:
            continue
        value = check_int(value, name)
        if _LLONG_MIN <= value <= _LLONG_MAX:
            status = lib.tarvel_settings_set(byref(s), name.encode(), value, byref(err))
        else:  # the library's message for a number beyond long long
            status = lib.tarvel_settings_set_text(byref(s), name.encode(), str(value).encode(), byref(err))
        check(status, err, name)
    for name in CHOICE_SETTINGS:
        word = values.get(name)
        if word is None:
            continue
        if not isinstance(word, str):
            raise TypeError("%s must be a str, got %s %r" % (name, type(word).__name__, word))
        status = lib.tarvel_settings_set_text(byref(s), name.encode(), word.encode("utf-8", "replace"), byref(err))
        check(status, err, name)
    check(lib.tarvel_settings_check(byref(s), byref(err)), err, "settings")
    return s


def settings_dict(s):
    """The settings as {name: value}, the choices by their words."""
    out = {name: getattr(s, name) for name in ("r_start", "k_start", "k_limit", "rise_tolerance", "patience")}
    out["criterion"] = "approx" if s.criterion == 1 else "direct"
    out["heights"] = "smoothed" if s.heights == 1 else "raw"
    out["null"] = "empirical" if s.null == 1 else "theoretical"
    return out
