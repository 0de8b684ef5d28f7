"""Finding and loading the host library libtarvel_fdr, and its C prototypes.

The host library never prints and never ends the process; every failure
comes back as a status with a message, which the wrappers turn into Python
exceptions.  It is loaded on first use, like libtarvel, from (in order):

1. the file named by the ``TARVEL_FDR_LIBRARY`` environment variable;
2. the copy inside the package folder (``libtarvel_fdr.so``,
   ``tarvel_fdr.dll`` or ``libtarvel_fdr.dylib``), which the package's
   build compiles there;
3. the system: ``ctypes.util.find_library("tarvel_fdr")``, then the plain
   file names (``libtarvel_fdr.so.1``, ``libtarvel_fdr.so``;
   ``tarvel_fdr.dll`` on Windows; ``libtarvel_fdr.1.dylib``,
   ``libtarvel_fdr.dylib`` on macOS) through the dynamic loader's search
   path.

When none loads, :class:`tarvel.LibraryNotFoundError` names every place
tried and why each failed (the loader is the one of ``_library.py``).
"""

from ctypes import (
    POINTER, Structure, c_char, c_char_p, c_double, c_int, c_longlong, c_size_t, c_uint, c_uint64, c_void_p,
)

from ._library import Loader

__all__ = ["fdr_library", "fdr_library_path", "Error", "SettingsStruct", "SettingInfo", "GroupResults",
           "MESSAGE_SIZE"]

MESSAGE_SIZE = 256


class Error(Structure):
    """struct tarvel_error: the status and the message of one call."""

    _fields_ = [("status", c_int), ("message", c_char * MESSAGE_SIZE)]


class SettingsStruct(Structure):
    """struct tarvel_settings, in the order of its fields."""

    _fields_ = [(name, c_int) for name in (
        "r_start", "k_start", "k_limit", "rise_tolerance", "patience", "criterion", "heights", "null")]


class SettingInfo(Structure):
    """struct tarvel_setting_info: a setting's default, bounds and
    description, as the library describes it."""

    _fields_ = [("name", c_char_p), ("description", c_char_p), ("default_value", c_longlong),
                ("lo", c_longlong), ("hi", c_longlong), ("lo_setting", c_char_p), ("hi_setting", c_char_p),
                ("choice", c_int)]


class GroupResults(Structure):
    """struct tarvel_group_results: where tarvel_fit_groups writes, the
    caller's arrays (NULL for a result not wanted)."""

    _fields_ = [("status", POINTER(c_int)), ("messages", POINTER(c_char)), ("n", POINTER(c_uint64)),
                ("n_missing", POINTER(c_uint64)), ("r", POINTER(c_int)), ("k", POINTER(c_int))] + [
        (name, POINTER(c_double)) for name in ("pi0", "pi0_raw", "pi0_se", "mse", "rmse", "pi0_q")] + [
        ("warnings", POINTER(c_uint)), ("null_used", POINTER(c_int)), ("q", POINTER(c_double)),
        ("lfdr", POINTER(c_double))]


_S = c_int  # tarvel_status is an enum: an int
_PD = POINTER(c_double)
_PE = POINTER(Error)
_PS = POINTER(SettingsStruct)
_FIT = c_void_p
_TALLY = c_void_p
_WS = c_void_p  # tarvel_workspace
_PI = POINTER(c_int)

_PROTOTYPES = {
    "tarvel_status_text": (c_char_p, [c_int]),
    "tarvel_version": (c_char_p, []),
    "tarvel_settings_default": (SettingsStruct, []),
    "tarvel_settings_count": (c_size_t, []),
    "tarvel_settings_name": (c_char_p, [c_size_t]),
    "tarvel_settings_set": (_S, [_PS, c_char_p, c_longlong, _PE]),
    "tarvel_settings_set_text": (_S, [_PS, c_char_p, c_char_p, _PE]),
    "tarvel_settings_check": (_S, [_PS, _PE]),
    "tarvel_settings_info": (_S, [c_char_p, POINTER(SettingInfo), _PE]),
    "tarvel_choice_family": (c_char_p, [c_int]),
    "tarvel_choice_count": (c_int, [c_int]),
    "tarvel_choice_name": (c_char_p, [c_int, c_int]),
    "tarvel_choice_description": (c_char_p, [c_int, c_int]),
    "tarvel_choice_default": (c_int, [c_int]),
    "tarvel_choice_parse": (_S, [c_int, c_char_p, _PI, _PE]),
    "tarvel_fit_create": (_S, [_PD, c_size_t, _PS, POINTER(_FIT), _PE]),
    "tarvel_fit_free": (None, [_FIT]),
    "tarvel_workspace_create": (_S, [POINTER(_WS), _PE]),
    "tarvel_workspace_free": (None, [_WS]),
    "tarvel_workspace_bytes": (c_size_t, [_WS]),
    "tarvel_fit_create_with": (_S, [_PD, c_size_t, _PS, _WS, POINTER(_FIT), _PE]),
    "tarvel_fit_from_tally_with": (_S, [_TALLY, _WS, POINTER(_FIT), _PE]),
    "tarvel_fit_r": (c_int, [_FIT]),
    "tarvel_fit_k": (c_int, [_FIT]),
    "tarvel_fit_pi0": (c_double, [_FIT]),
    "tarvel_fit_pi0_raw": (c_double, [_FIT]),
    "tarvel_fit_mse": (c_double, [_FIT]),
    "tarvel_fit_pi0_se": (c_double, [_FIT]),
    "tarvel_fit_rmse": (c_double, [_FIT]),
    "tarvel_fit_null_used": (c_int, [_FIT]),
    "tarvel_fit_null_sides": (c_int, [_FIT]),
    "tarvel_fit_null_centre": (c_double, [_FIT]),
    "tarvel_fit_null_centre_se": (c_double, [_FIT]),
    "tarvel_fit_null_spread": (c_double, [_FIT]),
    "tarvel_fit_null_spread_se": (c_double, [_FIT]),
    "tarvel_fit_null_p": (_S, [_FIT, _PD, c_size_t, _PD, _PE]),
    "tarvel_fit_n": (c_size_t, [_FIT]),
    "tarvel_fit_n_missing": (c_size_t, [_FIT]),
    "tarvel_fit_warnings": (c_uint, [_FIT]),
    "tarvel_fit_settings": (SettingsStruct, [_FIT]),
    "tarvel_fit_density": (_S, [_FIT, c_int, _PD, c_size_t, _PD, _PE]),
    "tarvel_settings_range": (_S, [_PS, c_char_p, POINTER(c_longlong), POINTER(c_longlong), _PE]),
    "tarvel_warning_text": (c_char_p, [c_uint]),
    "tarvel_warning_name": (c_char_p, [c_uint]),
    "tarvel_fit_pi0_q": (c_double, [_FIT]),
    "tarvel_fit_pi0_q_reason": (c_char_p, [_FIT]),
    "tarvel_qvalues": (_S, [_PD, c_size_t, c_double, _PD, _PE]),
    "tarvel_fit_qvalues": (_S, [_FIT, c_int, _PD, c_size_t, _PD, _PE]),
    "tarvel_discoveries": (_S, [_PD, _PD, c_size_t, c_double, POINTER(c_size_t), _PD, _PE]),
    "tarvel_lfdr": (_S, [_FIT, _PD, c_size_t, _PD, _PE]),
    "tarvel_fit_pi0_of_mode": (c_double, [_FIT, c_int]),
    "tarvel_fit_pi0_of_mode_reason": (c_char_p, [_FIT, c_int]),
    "tarvel_q_mode_name": (c_char_p, [c_int]),
    "tarvel_q_mode_parse": (_S, [c_char_p, _PI, _PE]),
    "tarvel_check_level": (_S, [c_double, c_char_p, _PE]),
    "tarvel_lfdr_at_pi0": (_S, [_FIT, c_double, _PD, c_size_t, _PD, _PE]),
    "tarvel_fit_path_length": (c_size_t, [_FIT]),
    "tarvel_fit_path": (_S, [_FIT, c_size_t, _PI, _PI, _PD, _PE]),
    "tarvel_adjust_name": (c_char_p, [c_int]),
    "tarvel_adjust_parse": (_S, [c_char_p, _PI, _PE]),
    "tarvel_adjust": (_S, [_PD, c_size_t, c_int, c_double, _PD, _PE]),
    "tarvel_truncated_pvalues": (_S, [_PD, c_size_t, c_double, _PD, _PE]),
    "tarvel_empirical_pvalues": (_S, [_PD, c_size_t, _PD, c_size_t, _PD, _PE]),
    "tarvel_column_kind": (c_int, [c_char_p]),
    "tarvel_column_warning": (c_int, [c_char_p, POINTER(c_char_p), c_size_t, POINTER(c_char), c_size_t]),
    "tarvel_tally_create": (_S, [_PS, POINTER(_TALLY), _PE]),
    "tarvel_tally_free": (None, [_TALLY]),
    "tarvel_tally_add": (_S, [_TALLY, _PD, c_size_t, _PE]),
    "tarvel_tally_merge": (_S, [_TALLY, _TALLY, _PE]),
    "tarvel_tally_n": (c_uint64, [_TALLY]),
    "tarvel_tally_n_missing": (c_uint64, [_TALLY]),
    "tarvel_tally_settings": (SettingsStruct, [_TALLY]),
    "tarvel_tally_set_key": (_S, [_TALLY, c_char_p, _PE]),
    "tarvel_tally_key": (c_char_p, [_TALLY]),
    "tarvel_tally_write": (_S, [_TALLY, c_void_p, POINTER(c_size_t), _PE]),
    "tarvel_tally_read": (_S, [c_void_p, c_size_t, POINTER(_TALLY), _PE]),
    "tarvel_tally_record_size": (_S, [c_void_p, c_size_t, POINTER(c_size_t), _PE]),
    "tarvel_fit_from_tally": (_S, [_TALLY, POINTER(_FIT), _PE]),
    "tarvel_qvalues_range": (_S, [_PD, c_size_t, c_uint64, c_uint64, c_double, c_double, _PD, _PD, _PE]),
    "tarvel_fit_groups": (_S, [_PD, c_size_t, POINTER(c_size_t), c_size_t, _PS, c_int, c_double, c_double,
                               POINTER(GroupResults), POINTER(c_size_t), _PE]),
    "tarvel_block_gammln": (_S, [c_double, _PD, _PE]),
    "tarvel_block_betacf": (_S, [c_double, c_double, c_double, _PD, _PE]),
    "tarvel_block_betai": (_S, [c_double, c_double, c_double, _PD, _PE]),
    "tarvel_block_choose": (_S, [c_int, c_int, c_int, _PI, _PE]),
    "tarvel_block_fcompare": (_S, [c_double, c_double, _PI, _PE]),
    "tarvel_block_compare": (_S, [c_int, c_int, _PI, _PE]),
    "tarvel_block_fmax2": (_S, [c_double, c_double, _PD, _PE]),
    "tarvel_block_fmin2": (_S, [c_double, c_double, _PD, _PE]),
    "tarvel_block_imin2": (_S, [c_int, c_int, _PI, _PE]),
    "tarvel_block_imax2": (_S, [c_int, c_int, _PI, _PE]),
    "tarvel_block_forder": (_S, [_PD, c_size_t, _PI, _PE]),
    "tarvel_block_iorder": (_S, [_PI, c_size_t, _PI, _PE]),
    "tarvel_block_Rank": (_S, [c_double, _PD, c_size_t, _PD, _PE]),
    "tarvel_block_ecdf": (_S, [_PD, c_size_t, _PD, c_size_t, _PD, _PE]),
    "tarvel_block_Bernstein_polynom": (_S, [c_int, c_int, c_double, _PD, _PE]),
    "tarvel_block_Bf": (_S, [_PD, c_size_t, _PD, c_size_t, _PD, _PE]),
    "tarvel_block_hk": (_S, [c_int, c_int, _PD, _PE]),
    "tarvel_block_mse_pi0_est": (_S, [c_int, c_int, c_int, _PD, c_size_t, _PD, _PE]),
    "tarvel_block_mse_pi0_approx": (_S, [c_int, c_int, c_int, _PD, c_size_t, _PD, c_size_t, _PD, c_size_t, _PD,
                                         _PE]),
    "tarvel_block_Mean": (_S, [_PD, c_size_t, _PD, _PE]),
    "tarvel_block_Median": (_S, [_PD, c_size_t, _PD, _PE]),
    "tarvel_block_StDev": (_S, [_PD, c_size_t, _PD, _PE]),
}

_loader = Loader("tarvel_fdr", "tarvel_fdr.dll", "TARVEL_FDR_LIBRARY", "the Tarvel host library libtarvel_fdr",
                 "the Tarvel host library", "<build>/fdr/libtarvel_fdr.so", _PROTOTYPES)


def fdr_library():
    """The loaded host library (a ctypes.CDLL with its prototypes set).

    Raises:
        LibraryNotFoundError: when no place holds a loadable copy.
    """
    return _loader.library()


def fdr_library_path():
    """The name or path the host library was loaded from (loads it if needed)."""
    return _loader.path()
