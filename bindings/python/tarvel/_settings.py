"""The settings of the search, checked by the host library.

Python checks only the types (an int where the library takes a number, a
str where it takes a choice); every default, range, bound and choice word
is the library's, and a refusal is a ValueError carrying its message, e.g.
``r_start = 1: must be 2 ... k_start (10)``.  The words of the other
enumerated choices (the q-value modes, the densities, the adjust methods)
and their defaults come from the library too (tarvel_choice_*).
"""

import numbers
import operator
from ctypes import byref, c_int

import numpy as np

from ._fdr_library import Error, SettingInfo, fdr_library
from ._status import check

__all__ = ["INT_SETTINGS", "CHOICE_SETTINGS", "CRITERION", "HEIGHTS", "NULL", "Q_MODE", "DENSITY", "ADJUST",
           "choice_words", "choice_word", "choice_value", "choice_default", "setting_info", "default_settings",
           "make_settings", "settings_dict"]

# The library's choice families (TARVEL_CHOICE_*).
CRITERION, HEIGHTS, NULL, Q_MODE, DENSITY, ADJUST = range(6)
_SETTING_FAMILY = {"criterion": CRITERION, "heights": HEIGHTS, "null": NULL}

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


def _text(ptr):
    return None if ptr is None else ptr.decode("utf-8", "replace")


def choice_words(family):
    """The words of a choice family, in the order of their values."""
    lib = fdr_library()
    return tuple(_text(lib.tarvel_choice_name(family, v)) for v in range(lib.tarvel_choice_count(family)))


def choice_word(family, value):
    """The word of one value of a family (None for a value it lacks)."""
    return _text(fdr_library().tarvel_choice_name(family, value))


def choice_default(family):
    """The word a host takes when its caller names none."""
    lib = fdr_library()
    return choice_word(family, lib.tarvel_choice_default(family))


def choice_value(family, word, name):
    """The value of a word, read by the library (tarvel_choice_parse); a
    non-str is a TypeError, a word the family lacks a ValueError with the
    library's message, which lists the words."""
    if not isinstance(word, str):
        raise TypeError("%s must be a str, got %s %r" % (name, type(word).__name__, word))
    value, err = c_int(), Error()
    check(fdr_library().tarvel_choice_parse(family, word.encode("utf-8", "replace"), byref(value), byref(err)), err,
          name)
    return value.value


def setting_info(name):
    """{default, lo, hi, lo_setting, hi_setting, description, words} of the
    setting called name, as the library describes it (words: the choice's
    words, None for a number)."""
    info, err = SettingInfo(), Error()
    check(fdr_library().tarvel_settings_info(name.encode(), byref(info), byref(err)), err, name)
    out = {"description": _text(info.description), "lo": info.lo, "hi": info.hi,
           "lo_setting": _text(info.lo_setting), "hi_setting": _text(info.hi_setting), "words": None}
    if info.choice >= 0:
        out["words"] = choice_words(info.choice)
        out["default"] = choice_word(info.choice, info.default_value)
    else:
        out["default"] = info.default_value
    return out


def default_settings():
    """The library's defaults as {name: value}, the choices by their words."""
    return settings_dict(fdr_library().tarvel_settings_default())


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
    for name, family in _SETTING_FAMILY.items():
        out[name] = choice_word(family, getattr(s, name))
    return out
