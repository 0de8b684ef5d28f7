"""Conversion of Python arguments to what the building blocks of libtarvel
take, and the checks shared by their wrappers.

Arrays become contiguous float64 or int32 NumPy arrays (NumPy arrays when
NumPy is installed, otherwise ``array.array`` objects, for the building
blocks alone); the caller keeps the buffer alive for the duration of the C
call.  Arrays of numbers are taken as tarvel.fit takes p-values: strings,
booleans, complex numbers and other objects are a TypeError, more than one
dimension a ValueError; None, pandas.NA and masked entries become NaN.
"""

import array
import ctypes
import operator
from ctypes import POINTER, c_double, c_int

try:  # NumPy is optional; without it the array module is used.
    import numpy as np
except ImportError:  # pragma: no cover - exercised by monkeypatching np
    np = None

INT_MIN = -(2**31)
INT_MAX = 2**31 - 1


def integer(value, name):
    """A Python int in the range of the C int (a bool is refused)."""
    if isinstance(value, bool) or (np is not None and isinstance(value, np.bool_)):
        raise TypeError("%s must be an integer, got a bool %r" % (name, value))
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, got %r" % (name, value)) from None
    if not INT_MIN <= value <= INT_MAX:
        raise ValueError("%s must lie in the range of a 32-bit int, got %d" % (name, value))
    return value


def real(value, name):
    """A Python float (any real number; NaN and infinities pass)."""
    if isinstance(value, (str, bytes)):
        raise TypeError("%s must be a number, got %r" % (name, value))
    try:
        return float(value)
    except (TypeError, ValueError):
        raise TypeError("%s must be a number, got %r" % (name, value)) from None


def doubles(values, name):
    """A contiguous 1-D float64 buffer holding ``values``."""
    if isinstance(values, (str, bytes)):
        raise TypeError("%s must be a sequence of numbers, not a string" % name)
    if np is not None:
        from ._input import pvalues

        arr = pvalues(values, name)[0]
    else:
        try:
            arr = array.array("d", values)
        except TypeError as exc:
            raise TypeError("%s must be a sequence of numbers (%s)" % (name, exc)) from None
    count(len(arr), name)
    return arr


def ints(values, name):
    """A contiguous 1-D int32 buffer holding ``values`` (each in the int range)."""
    if isinstance(values, (str, bytes)):
        raise TypeError("%s must be a sequence of integers, not a string" % name)
    items = [integer(v, "%s[%d]" % (name, i)) for i, v in enumerate(values)]
    count(len(items), name)
    if np is not None:
        return np.array(items, dtype=np.int32)
    return array.array("i", items)


def count(n, name):
    if n > INT_MAX:
        raise ValueError("%s has %d values; the library counts in 32-bit ints (at most %d)" % (name, n, INT_MAX))
    return n


def new_doubles(n):
    if np is not None:
        return np.zeros(n, dtype=np.float64)
    return array.array("d", bytes(8 * n))


def new_ints(n):
    if np is not None:
        return np.zeros(n, dtype=np.int32)
    return array.array("i", bytes(ctypes.sizeof(c_int) * n))


def _pointer(arr, ctype):
    if np is not None and isinstance(arr, np.ndarray):
        return arr.ctypes.data_as(POINTER(ctype))
    if len(arr) == 0:
        # from_buffer needs a non-empty buffer; nothing is read or written.
        return ctypes.cast(ctypes.pointer((ctype * 1)()), POINTER(ctype))
    return ctypes.cast((ctype * len(arr)).from_buffer(arr), POINTER(ctype))


def dptr(arr):
    return _pointer(arr, c_double)


def iptr(arr):
    return _pointer(arr, c_int)


def first_outside_unit(arr):
    """Index of the first value that is NaN or outside [0, 1], or None."""
    if np is not None and isinstance(arr, np.ndarray):
        bad = np.flatnonzero(~((arr >= 0.0) & (arr <= 1.0)))
        return int(bad[0]) if bad.size else None
    for i, v in enumerate(arr):
        if not 0.0 <= v <= 1.0:
            return i
    return None


def require_unit_interval(arr, name, what="values"):
    """ValueError unless every value lies in [0, 1] (NaN is refused too)."""
    i = first_outside_unit(arr)
    if i is not None:
        raise ValueError("%s %s must lie in [0, 1]; %s[%d] = %r" % (name, what, name, i, float(arr[i])))


def to_list(arr):
    return [v.item() if hasattr(v, "item") else v for v in arr]
