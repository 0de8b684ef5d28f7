"""Statuses of the host library as Python exceptions."""

from ._fdr_library import fdr_library

__all__ = ["check"]

_OK, _EINVAL, _ENOMEM = 0, 1, 2


def check(status, err, what):
    """Nothing for success; else ValueError for an invalid argument (the
    library's message as it is), MemoryError for refused memory and
    RuntimeError otherwise (a continued fraction that did not converge, an
    internal error), naming what was being done."""
    if status == _OK:
        return
    message = err.message.decode("utf-8", "replace") or fdr_library().tarvel_status_text(status).decode()
    if status == _EINVAL:
        raise ValueError(message)
    if status == _ENOMEM:
        raise MemoryError("%s: %s" % (what, message))
    raise RuntimeError("%s: %s" % (what, message))
