"""Many threads at once: the same bits as one thread, and nobody's output
lost (no file descriptor is ever redirected)."""

import subprocess
import sys
import textwrap
import threading

import pytest

import tarvel

from conftest import EXAMPLE

np = pytest.importorskip("numpy")

FIELDS = ("r", "k", "pi0", "pi0_raw", "pi0_se", "mse", "pi0_q", "n", "n_missing", "warnings")


def test_eight_threads_give_the_bits_of_one(example_pvalues):
    p = np.asarray(example_pvalues)
    jobs = [
        lambda: tarvel.fit(p),
        lambda: tarvel.fit(p, criterion="direct"),
        lambda: tarvel.fit(p[:3000], heights="raw", k_start=20),
        lambda: tarvel.fit(p, patience=-1, q_values="adaptive"),
        lambda: tarvel.pi0(p, quiet=True),
        lambda: tarvel.est_rk(p, smooth=False, quiet=True),
        lambda: tarvel.qvalues(p, pi0=0.8),
        lambda: tarvel.pi0_density(p, np.linspace(0, 1, 101), quiet=True),
    ]

    def key(result):
        if isinstance(result, tarvel.FitResult):
            return ({f: getattr(result, f) for f in FIELDS}, result.qvalues.tobytes(), result.lfdr.tobytes(),
                    result.summary())
        if isinstance(result, tuple) and len(result) == 2 and isinstance(result[1], np.ndarray):
            return result[0], result[1].tobytes()
        if isinstance(result, np.ndarray):
            return result.tobytes()
        return result

    alone = [key(job()) for job in jobs]
    rounds = 3
    got = [[None] * rounds for _ in jobs]
    barrier = threading.Barrier(len(jobs))

    def work(i):
        barrier.wait()
        for j in range(rounds):
            got[i][j] = key(jobs[i]())

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, want in enumerate(alone):
        assert got[i] == [want] * rounds, "job %d" % i


def _python(script):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          timeout=300)


def test_a_thread_that_prints_loses_no_line_while_others_fit():
    # The printer writes through sys.stdout and straight to descriptor 1
    # while eight threads run quiet and printing fits.
    proc = _python("""
        import os, sys, threading
        import numpy as np
        import tarvel
        p = np.loadtxt(%r)
        r, k = tarvel.est_rk(p, quiet=True)
        go = threading.Barrier(9)

        def printer():
            go.wait()
            for i in range(3000):
                if i %% 2:
                    os.write(1, b"fd %%d\\n" %% i)
                else:
                    sys.stdout.write("py %%d\\n" %% i)
                    sys.stdout.flush()

        def fitter(j):
            go.wait()
            for _ in range(4):
                tarvel.pi0(p, quiet=True)
                tarvel.est_rk(p, quiet=(j %% 2 == 0))
                tarvel.fit(p)

        threads = [threading.Thread(target=printer)] + [threading.Thread(target=fitter, args=(j,)) for j in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        sys.stdout.flush()
        os.write(1, b"pair %%d %%d\\n" %% (r, k))
    """ % str(EXAMPLE))
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    r, k = lines[-1].split()[1:]
    printed = [line for line in lines[:-1] if not line.startswith("r = ")]
    assert sorted(printed) == sorted(("fd %d" if i % 2 else "py %d") % i for i in range(3000))
    # Four est_rk calls of each of the four printing threads, whole lines.
    assert [line for line in lines if line.startswith("r = ")] == ["r = %s, k=%s" % (r, k)] * 16


def test_printing_with_sys_stdout_none_is_skipped():
    # As under pythonw or a service: no stream, no error.
    proc = _python("""
        import sys, tarvel
        p = [i / 500 for i in range(1, 501)]
        sys.stdout = None
        pair = tarvel.est_rk(p)
        res = tarvel.pi0(p)
        sys.stderr.write("%d %d %d %d" % (pair + (res.r, res.k)))
    """)
    assert proc.returncode == 0, proc.stderr
    r, k, r2, k2 = map(int, proc.stderr.split()[-4:])
    assert (r, k) == (r2, k2) and proc.stdout == ""


def test_fits_with_the_threads_workspace_have_the_bits_of_fits_without_one():
    """Each thread keeps a workspace across its fits: fits of many samples
    and settings in a row, warm or cold, in this thread or a new one, and
    a fit made while the thread's workspace is held (which goes without
    it), have the bits of the library's fit without a workspace."""
    from ctypes import byref, c_void_p

    from tarvel import _fit
    from tarvel._fdr_library import Error, fdr_library
    from tarvel._settings import make_settings

    lib = fdr_library()
    rng = np.random.default_rng(20261226)
    cases = []
    for m in (5, 300, 5000, 20000):
        p = np.where(rng.random(m) < 0.2, rng.random(m) ** 6, rng.random(m))
        for settings in ({}, {"k_start": 30, "k_limit": 200}, {"criterion": "direct", "heights": "raw"}):
            cases.append((p, settings))

    def plain(p, settings):
        handle, err = c_void_p(), Error()
        assert lib.tarvel_fit_create(p.ctypes.data_as(_fit.POINTER(_fit.c_double)), len(p),
                                     byref(make_settings(settings)), byref(handle), byref(err)) == 0
        try:
            return (lib.tarvel_fit_r(handle), lib.tarvel_fit_k(handle), lib.tarvel_fit_pi0_raw(handle).hex(),
                    lib.tarvel_fit_mse(handle).hex(), lib.tarvel_fit_pi0_se(handle).hex())
        finally:
            lib.tarvel_fit_free(handle)

    def hosted(p, settings):
        res = tarvel.fit(p, **settings)
        return (res.r, res.k, float(res.pi0_raw).hex(), float(res.mse).hex(), float(res.pi0_se).hex())

    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = [plain(p, s) for p, s in cases]
        assert [hosted(p, s) for p, s in cases] == want          # warm, this thread
        assert [hosted(p, s) for p, s in reversed(cases)] == want[::-1]
        got = []
        t = threading.Thread(target=lambda: got.extend(hosted(p, s) for p, s in cases))  # cold, a new one
        t.start()
        t.join()
        assert got == want
        with _fit._WorkspaceOfThread() as held:
            assert held is not None
            with _fit._WorkspaceOfThread() as again:
                assert again is None
            assert hosted(*cases[2]) == want[2]
