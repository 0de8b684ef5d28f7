"""p-values in: the conversion of what a caller passes to the float64 array
the host library reads, with NaN at every missing value, and back out: the
per-value results aligned with the input.

What counts as a p-value is a real number: Python int and float, NumPy
integer and floating types (and their arrays), and other numbers.Real
values.  Missing values are NaN, None, pandas.NA and pandas.NaT, and the
masked entries of a NumPy masked array.  Everything else (strings, bytes,
booleans, complex numbers, other objects) is a TypeError that names the
position and type of the first offending value; an array of more than one
dimension is a ValueError.  Whether the numbers lie in [0, 1] is the
library's check, with the library's message.

The work is O(n) in NumPy; only arrays of Python objects (lists with None,
object columns) are looked at value by value, and then only to find the
types present (set(map(type, ...))) and the positions of missing values.
"""

import numbers

import numpy as np

__all__ = ["pvalues", "like_input"]

# Types that are real numbers and not booleans, checked once per type.
_REAL_TYPES = {float, int, np.float64}
_MISSING_NAMES = {"NAType", "NaTType"}


def _kind_name(arr):
    kind = arr.dtype.kind
    if kind == "b":
        return "booleans"
    if kind == "c":
        return "complex numbers"
    if kind in "US":
        return "strings"
    if kind in "mM":
        return "dates or times"
    return "values of dtype %s" % arr.dtype


def _is_real_type(t):
    if t in _REAL_TYPES:
        return True
    if issubclass(t, (bool, np.bool_)):
        return False
    return issubclass(t, (numbers.Real, np.integer, np.floating))


def _is_missing_type(t):
    return t is type(None) or t.__name__ in _MISSING_NAMES


def _refuse_element(values, bad_type, name, what="a p-value"):
    i = next(i for i, v in enumerate(values) if type(v) is bad_type)
    v = values[i]
    if isinstance(v, (list, tuple, np.ndarray)):
        raise ValueError("%s must be one-dimensional: %s[%d] is a %s" % (name, name, i, bad_type.__name__))
    kind = "a boolean" if isinstance(v, (bool, np.bool_)) else "a %s" % bad_type.__name__
    raise TypeError("%s[%d] must be a real number (%s), got %s: %r" % (name, i, what, kind, v))


def _from_objects(values, name, what="a p-value"):
    """A float64 array from a 1-D sequence of Python objects."""
    types = set(map(type, values))
    for t in types:
        if not (_is_real_type(t) or _is_missing_type(t)):
            _refuse_element(values, t, name, what)
    if not any(_is_missing_type(t) for t in types) and types <= _REAL_TYPES:
        try:
            return np.array(values, dtype=np.float64)
        except OverflowError:  # an int beyond the doubles
            i = next(i for i, v in enumerate(values) if isinstance(v, int) and abs(v) > 2**1023)
            raise ValueError("%s[%d] = an integer of %d digits: must be in [0, 1]"
                             % (name, i, len(str(abs(values[i]))))) from None
    obj = np.empty(len(values), dtype=object)
    obj[:] = values
    missing = np.zeros(len(values), dtype=bool)
    for t in types:
        if _is_missing_type(t):
            missing |= np.frompyfunc(lambda v, t=t: type(v) is t, 1, 1)(obj).astype(bool)
    obj[missing] = np.nan
    return obj.astype(np.float64)


def _from_array(arr, name, what="a p-value"):
    if arr.ndim == 0:
        raise TypeError("%s must be a sequence of %s, got %s %r" % (name, _plural(what), type(arr.item()).__name__,
                                                                    arr.item()))
    if arr.ndim != 1:
        raise ValueError("%s must be one-dimensional, got an array of shape %s" % (name, arr.shape))
    if arr.dtype.kind in "fiu":
        return arr.astype(np.float64, copy=True)
    if arr.dtype.kind == "O":
        return _from_objects(arr, name, what)
    raise TypeError("%s must hold real numbers (%s), got %s (dtype %s)" % (name, _plural(what), _kind_name(arr),
                                                                          arr.dtype))


def _is_pandas(obj, names):
    return type(obj).__module__.split(".")[0] == "pandas" and type(obj).__name__ in names


def _plural(what):
    return what.split(" ", 1)[1] + "s"


def _from_series(s, name, what="a p-value"):
    dtype = s.dtype
    kind = getattr(dtype, "kind", "O")
    if kind == "b" or str(dtype) == "boolean":
        raise TypeError("%s must hold real numbers (%s), got a pandas Series of booleans (dtype %s)"
                        % (name, _plural(what), dtype))
    if kind in "fiu":
        # Also the nullable Int64 and Float64 columns, whose NA becomes NaN.
        return s.to_numpy(dtype=np.float64, na_value=np.nan, copy=True)
    if kind == "O":
        return _from_objects(s.to_numpy(dtype=object), name, what)
    raise TypeError("%s must hold real numbers (%s), got a pandas Series of dtype %s" % (name, _plural(what), dtype))


def pvalues(p, name="p", what="a p-value"):
    """(float64 array, index): p as a contiguous array of doubles with NaN
    at missing values, and the index of a pandas Series (else None).

    The array is always the caller's own copy, a float64 input's too:
    changing the input afterwards does not change it, and it may be
    written to.  what names one value in messages ("a p-value", "a
    statistic")."""
    index = None
    many = _plural(what)
    if isinstance(p, (str, bytes, bytearray)):
        raise TypeError("%s must be a sequence of %s, got %s %r" % (name, many, type(p).__name__, p))
    if _is_pandas(p, ("DataFrame",)):
        raise ValueError("%s must be one-dimensional, got a pandas DataFrame of shape %s; pass one column "
                         "(tarvel.fit takes column=)" % (name, p.shape))
    if _is_pandas(p, ("Series",)):
        index = p.index
        arr = _from_series(p, name, what)
    elif isinstance(p, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(p)
        data = np.ma.getdata(p)
        if data.dtype.kind == "O" and data.ndim == 1:
            data = data.copy()
            data[mask] = None  # what is masked is not looked at
        arr = _from_array(data, name, what=what)
        arr[mask] = np.nan
    elif isinstance(p, np.ndarray):
        arr = _from_array(p, name, what)
    elif isinstance(p, (list, tuple)):
        arr = _from_objects(p, name, what)
    elif isinstance(p, numbers.Number) or p is None:
        raise TypeError("%s must be a sequence of %s, got %s %r" % (name, many, type(p).__name__, p))
    else:
        # Buffers (array.array), ranges, pandas Index, other array-likes.
        try:
            arr = np.asarray(p)
        except (TypeError, ValueError) as exc:
            raise TypeError("%s must be a sequence of %s (%s)" % (name, many, exc)) from None
        if arr.ndim == 0 and arr.dtype.kind == "O":
            raise TypeError("%s must be a sequence of %s, got %s" % (name, many, type(p).__name__))
        arr = _from_array(arr, name, what=what)
    return np.ascontiguousarray(arr, dtype=np.float64), index


def like_input(values, index, name=None):
    """values made read-only, or a pandas Series of them on index (called
    name)."""
    if index is not None:
        import pandas as pd  # only reached when a Series came in

        return pd.Series(values, index=index, name=name, copy=True)
    values.setflags(write=False)
    return values
