"""Tallies: what a fit reads of a sample, gathered in pieces.

A :class:`Tally` takes p-values in any number of calls to add(), and the
tallies of disjoint pieces of a sample merge into the tally of the whole;
``tarvel.fit(tally)`` is then the fit of all the values at once, to the last
bit.  So a sample spread over files, processes or the partitions of a
cluster is fitted from tallies made where its values are.  A tally's size
does not grow with the values (about 150 KB at the default settings); its
written form (to_bytes, write_tallies) is what the command line writes with
``--tally-out``, records one after another, and is the same bytes for every
split of the same values into adds and merges.

Every check is the host library's (settings, values outside [0, 1], merging
tallies of other settings, corrupted or truncated bytes); a refusal is a
ValueError carrying its message.
"""

import os
import stat
import tempfile
import threading
import weakref
from ctypes import POINTER, byref, c_double, c_size_t, c_void_p

import numpy as np

from ._fdr_library import Error, fdr_library
from ._input import pvalues
from ._settings import make_settings, settings_dict
from ._status import check

__all__ = ["Tally", "read_tallies", "write_tallies"]

# The settings a tally is made with: those of the search, as fit takes them.
SETTING_NAMES = ("r_start", "k_start", "k_limit", "rise_tolerance", "patience", "criterion", "heights", "null")
_KEY_BYTES = 65535


def _key_bytes(key):
    """A key as the bytes the library stores: a str as UTF-8 (a str read
    from bytes that are not UTF-8 gives them back), or bytes as they are."""
    if isinstance(key, str):
        data = key.encode("utf-8", "surrogateescape")
    elif isinstance(key, (bytes, bytearray)):
        data = bytes(key)
    else:
        raise TypeError("key must be a str, got %s %r" % (type(key).__name__, key))
    if b"\0" in data:
        # ctypes would cut the key short at the NUL: refuse it here.
        raise ValueError("key %r: a key may hold any character but NUL (at position %d)"
                         % (key, data.index(b"\0")))
    return data


def _byte_view(data, name):
    """A read-only uint8 array over the bytes of data (bytes, bytearray,
    memoryview, mmap, a NumPy array of bytes), without a copy."""
    if isinstance(data, str):
        raise TypeError("%s must be bytes, got str (open the file in binary mode, or pass its path)" % name)
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError("%s must be bytes (or a bytes-like object), got %s" % (name, type(data).__name__)) from None
    return np.frombuffer(view.cast("B") if view.ndim != 1 or view.format != "B" else view, dtype=np.uint8)


class Tally:
    """The tally of a sample of p-values seen in pieces.

    Parameters:
        r_start, k_start, k_limit, rise_tolerance, patience, criterion,
            heights, null: the settings of the search, as :func:`tarvel.fit`
            takes them (None keeps the library's default).  Every tally
            merged into this one must share them, and its fit uses them.
        key: a label carried with the tally and in its written form (the
            group or the column it tallies): a str of any characters but
            NUL, at most 65535 bytes in UTF-8.

    A tally is changed only by add() and merge() (and ``+=``); each takes
    a lock of the tally, so threads may share one.  ``a + b`` and
    ``sum(tallies)`` make a new tally and leave their operands as they
    were.  Tallies compare equal when their written forms are the same
    bytes (the same values, settings and key).  A tally pickles through its
    written form.

    Example:
        >>> import numpy as np, tarvel
        >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
        >>> a, b = tarvel.Tally().add(p[:4000]), tarvel.Tally().add(p[4000:])
        >>> whole = a + b
        >>> whole.n, whole == tarvel.Tally().add(p)
        (10000, True)
        >>> res = tarvel.fit(whole)
        >>> round(res.pi0, 3), res.r, res.k
        (0.9, 58, 79)
    """

    __slots__ = ("_handle", "_lock", "_release", "__weakref__")

    def __init__(self, *, r_start=None, k_start=None, k_limit=None, rise_tolerance=None, patience=None,
                 criterion=None, heights=None, null=None, key=""):
        settings = make_settings(dict(r_start=r_start, k_start=k_start, k_limit=k_limit,
                                      rise_tolerance=rise_tolerance, patience=patience, criterion=criterion,
                                      heights=heights, null=null))
        key = _key_bytes(key)
        lib = fdr_library()
        handle, err = c_void_p(), Error()
        check(lib.tarvel_tally_create(byref(settings), byref(handle), byref(err)), err, "Tally")
        self._own(handle)
        if key:
            self._set_key(key)

    def _own(self, handle):
        self._handle = handle
        self._lock = threading.Lock()
        self._release = weakref.finalize(self, fdr_library().tarvel_tally_free, c_void_p(handle.value))

    @classmethod
    def _adopt(cls, handle):
        """A Tally around a tarvel_tally the caller made (released with it)."""
        self = cls.__new__(cls)
        self._own(handle)
        return self

    # ---- what it holds

    @property
    def n(self):
        """The values tallied, missing values left out."""
        with self._lock:
            return int(fdr_library().tarvel_tally_n(self._handle))

    @property
    def n_missing(self):
        """The missing values (NaN, None, NA) seen."""
        with self._lock:
            return int(fdr_library().tarvel_tally_n_missing(self._handle))

    @property
    def settings(self):
        """The settings of the tally and of its fit, a dict."""
        with self._lock:
            return settings_dict(fdr_library().tarvel_tally_settings(self._handle))

    def _settings_struct(self):
        with self._lock:
            return fdr_library().tarvel_tally_settings(self._handle)

    @property
    def key(self):
        """The tally's label, a str ("" for none).  Settable."""
        with self._lock:
            return fdr_library().tarvel_tally_key(self._handle).decode("utf-8", "surrogateescape")

    @key.setter
    def key(self, key):
        self._set_key(_key_bytes(key))

    def _set_key(self, data):
        err = Error()
        with self._lock:
            status = fdr_library().tarvel_tally_set_key(self._handle, data, byref(err))
        check(status, err, "key")

    def __repr__(self):
        with self._lock:
            lib = fdr_library()
            n, missing = lib.tarvel_tally_n(self._handle), lib.tarvel_tally_n_missing(self._handle)
            key = lib.tarvel_tally_key(self._handle).decode("utf-8", "surrogateescape")
            settings = settings_dict(lib.tarvel_tally_settings(self._handle))
        default = settings_dict(lib.tarvel_settings_default())
        changed = "".join(", %s=%r" % (name, settings[name]) for name in SETTING_NAMES
                          if settings[name] != default[name])
        return "Tally(n=%d, n_missing=%d%s%s)" % (n, missing, ", key=%r" % key if key else "", changed)

    # ---- adding and merging

    def add(self, values):
        """Adds p-values to the tally, in place.

        Parameters:
            values: a sequence, NumPy array or pandas Series of p-values in
                [0, 1]; NaN, None, pandas.NA and masked entries are missing
                values, counted in n_missing, as fit counts them.

        Returns:
            This tally.

        Raises:
            TypeError: values holds something other than real numbers.
            ValueError: a value outside [0, 1]: the library's message,
                which counts its position from the first value this tally
                has seen (missing ones included); the tally is left as it
                was before the call.
        """
        if (type(values) is np.ndarray and values.dtype == np.float64 and values.ndim == 1
                and values.flags.c_contiguous):
            # The library only reads the values: no copy of a float64 array.
            arr = values
        else:
            arr, _ = pvalues(values, "values")
        err = Error()
        with self._lock:
            status = fdr_library().tarvel_tally_add(self._handle, arr.ctypes.data_as(POINTER(c_double)), len(arr),
                                                    byref(err))
        check(status, err, "add")
        return self

    def merge(self, other):
        """Adds the values tallied in other to this tally, in place; other
        is not changed.  The key of this tally is kept.

        Returns:
            This tally.

        Raises:
            TypeError: other is not a Tally.
            ValueError: other was made with other settings (the library's
                message names the first that differs and both values), or
                other is this tally; this tally is left as it was.
        """
        if not isinstance(other, Tally):
            raise TypeError("merge takes a tarvel.Tally, got %s" % type(other).__name__)
        if other is self:
            raise ValueError("a tally cannot be merged into itself; merge a copy (tally + tally)")
        err = Error()
        # Both locks, the same order on every thread: a.merge(b) beside
        # b.merge(a) cannot hold one each.
        first, second = sorted((self, other), key=id)
        with first._lock, second._lock:
            status = fdr_library().tarvel_tally_merge(self._handle, other._handle, byref(err))
        check(status, err, "merge")
        return self

    def copy(self):
        """A new tally of the same values, settings and key."""
        settings = self._settings_struct()
        lib = fdr_library()
        handle, err = c_void_p(), Error()
        check(lib.tarvel_tally_create(byref(settings), byref(handle), byref(err)), err, "copy")
        out = Tally._adopt(handle)
        out.merge(self)
        key = self.key
        if key:
            out._set_key(_key_bytes(key))
        return out

    def __add__(self, other):
        if not isinstance(other, Tally):
            return NotImplemented
        out = self.copy()
        if other is self:
            return out.merge(self)
        return out.merge(other)

    def __radd__(self, other):
        # sum(tallies) starts from 0.
        if isinstance(other, int) and not isinstance(other, bool) and other == 0:
            return self.copy()
        return NotImplemented

    def __iadd__(self, other):
        if not isinstance(other, Tally):
            return NotImplemented
        return self.merge(other.copy() if other is self else other)

    # ---- the written form

    def to_bytes(self):
        """The tally in its written form: one record, versioned,
        checksummed, little-endian; the same bytes on every platform and
        for every split of the same values into adds and merges."""
        lib = fdr_library()
        err = Error()
        with self._lock:
            size = c_size_t(0)
            check(lib.tarvel_tally_write(self._handle, None, byref(size), byref(err)), err, "to_bytes")
            buf = np.empty(size.value, dtype=np.uint8)
            check(lib.tarvel_tally_write(self._handle, buf.ctypes.data_as(c_void_p), byref(size), byref(err)),
                  err, "to_bytes")
        return buf[:size.value].tobytes()

    @classmethod
    def from_bytes(cls, data):
        """The tally of one written record that fills data exactly.

        Raises:
            TypeError: data is not bytes-like.
            ValueError: data is truncated, corrupted, not a tally, of a
                newer format version, or followed by other bytes (the
                library's message says which).
        """
        view = _byte_view(data, "data")
        return _read_record(view, 0, len(view))

    def __reduce__(self):
        return (_from_bytes, (self.to_bytes(),))

    def __eq__(self, other):
        if not isinstance(other, Tally):
            return NotImplemented
        return other is self or self.to_bytes() == other.to_bytes()

    __hash__ = None  # tallies change: they are not dict keys


def _from_bytes(data):
    return Tally.from_bytes(data)


def _read_record(view, start, size):
    """The Tally of the record of size bytes at view[start:]."""
    handle, err = c_void_p(), Error()
    address = view.ctypes.data + start if size else None
    check(fdr_library().tarvel_tally_read(address, size, byref(handle), byref(err)), err, "read")
    return Tally._adopt(handle)


def _records(view, where):
    """The records of a buffer of written tallies, one after another."""
    lib = fdr_library()
    out, start, number = [], 0, 0
    while start < len(view):
        number += 1
        size, err = c_size_t(0), Error()
        status = lib.tarvel_tally_record_size(view.ctypes.data + start, len(view) - start, byref(size), byref(err))
        try:
            check(status, err, "read")
            out.append(_read_record(view, start, size.value))
        except ValueError as exc:
            raise ValueError("%s: record %d (at byte %d): %s" % (where, number, start, exc)) from None
        start += size.value
    return out


def read_tallies(source, *, by_key=False):
    """The tallies of a file of written tallies (records one after
    another), such as the command line writes with ``--tally-out``.

    Parameters:
        source: the path of the file (str or os.PathLike), a file opened
            in binary mode, or the bytes themselves.
        by_key: False for a list of the tallies in the order of the file;
            True for a dict of key: tally in the order the keys first
            appear, the records of one key merged into one tally (the
            pieces of one group tallied in several places).

    Raises:
        TypeError: source is none of the above.
        ValueError: a record is truncated, corrupted, not a tally or of a
            newer version (the message names the file, the record and its
            byte offset, and gives the library's); with by_key, records of
            one key made with other settings.
        OSError: the file cannot be read.
    """
    if isinstance(source, (str, os.PathLike)):
        where = os.fspath(source)
        with open(source, "rb") as fh:
            data = fh.read()
    elif hasattr(source, "read"):
        where = getattr(source, "name", "the file")
        data = source.read()
        if isinstance(data, str):
            raise TypeError("source is a file opened in text mode; open it in binary mode ('rb')")
    else:
        where = "the bytes"
        data = source
    tallies = _records(_byte_view(data, "source"), where)
    if not by_key:
        return tallies
    out = {}
    for number, t in enumerate(tallies, 1):
        key = t.key
        if key not in out:
            out[key] = t
            continue
        try:
            out[key].merge(t)
        except ValueError as exc:
            raise ValueError("%s: record %d (key %r): %s" % (where, number, key, exc)) from None
    return out


def _tally_list(tallies):
    """[(tally, key bytes to write or None)] of a sequence or a dict."""
    if isinstance(tallies, Tally):
        raise TypeError("tallies must be a sequence or dict of tarvel.Tally; for one, pass [tally]")
    items = []
    if isinstance(tallies, dict):
        for key, t in tallies.items():
            if not isinstance(t, Tally):
                raise TypeError("tallies[%r] must be a tarvel.Tally, got %s" % (key, type(t).__name__))
            items.append((t, _key_bytes(key)))
    else:
        for i, t in enumerate(tallies):
            if not isinstance(t, Tally):
                raise TypeError("tallies[%d] must be a tarvel.Tally, got %s" % (i, type(t).__name__))
            items.append((t, None))
    return items


def _written(items):
    chunks = []
    for t, key in items:
        if key is not None and key != _key_bytes(t.key):
            t = t.copy()
            t._set_key(key)
        chunks.append(t.to_bytes())
    return b"".join(chunks)


def write_tallies(target, tallies):
    """Writes tallies to a file, one record after another, as the command
    line's ``--tally-out`` does (read_tallies reads them back).

    Parameters:
        target: the path of the file, or a file opened in binary mode.  A
            path is written whole or not at all: to a new file beside the
            target, renamed over it once complete (a link is followed, and
            the mode, owner and group of a file already there are kept;
            a file with other hard links is refused, as the command line
            refuses it).
        tallies: a sequence of tarvel.Tally, or a dict of key: tally,
            written with the dict's keys (the tallies themselves are not
            changed).

    Raises:
        TypeError: tallies holds something other than tallies.
        ValueError: a key is refused (NUL, or more than 65535 bytes), or
            the target has other hard links.
        OSError: the file cannot be written; nothing is left behind.
    """
    data = _written(_tally_list(tallies))
    if not isinstance(target, (str, os.PathLike)):
        if not hasattr(target, "write"):
            raise TypeError("target must be a path or a file opened in binary mode, got %s" % type(target).__name__)
        target.write(data)
        return
    _write_atomically(os.path.realpath(os.fspath(target)), data, os.fspath(target))


def _umask():
    """The process's umask, read without changing it where the system
    says (os.umask sets one to read it, which other threads would see)."""
    try:
        with open("/proc/self/status") as fh:
            for line in fh:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def _write_atomically(path, data, shown):
    try:
        old = os.stat(path)
    except FileNotFoundError:
        old = None
    if old is not None:
        if not stat.S_ISREG(old.st_mode):
            raise ValueError("%s: not a regular file; tallies are written to regular files" % shown)
        if old.st_nlink > 1:
            raise ValueError("%s: the file has %d hard links; writing it would part them (remove the other links "
                             "or write elsewhere)" % (shown, old.st_nlink))
    folder = os.path.dirname(path) or "."
    fd, temp = tempfile.mkstemp(prefix=".%s." % os.path.basename(path), suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as fh:
            fh.write(data)
            fh.flush()
            if old is not None:
                os.chmod(temp, stat.S_IMODE(old.st_mode))
                if (old.st_uid, old.st_gid) != (os.getuid(), os.getgid()) and hasattr(os, "chown"):
                    try:
                        os.chown(temp, old.st_uid, old.st_gid)
                    except PermissionError:
                        # Another user's file: its group is kept when we
                        # are a member of it.
                        try:
                            os.chown(temp, -1, old.st_gid)
                        except PermissionError:
                            pass
            else:
                os.chmod(temp, 0o666 & ~_umask())
            os.fsync(fh.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    try:
        dir_fd = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(dir_fd)
    except OSError:
        pass
    finally:
        os.close(dir_fd)
