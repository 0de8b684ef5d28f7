"""tarvel.adjust and tarvel.empirical_pvalues against their peers: R's
p.adjust and qvalue's empPvals where R is installed, statsmodels'
multipletests, and plain implementations."""

import shutil
import subprocess

import pytest

import tarvel

np = pytest.importorskip("numpy")

NAN = float("nan")
R_METHODS = ("holm", "hochberg", "hommel", "bonferroni", "BH", "BY")


@pytest.fixture(scope="module")
def sample():
    """Small p-values among uniform ones, with ties, a 0, a 1 and missing
    values."""
    rng = np.random.default_rng(11)
    p = np.r_[rng.random(400), rng.beta(0.3, 6, 100), [0.0, 1.0, 0.02, 0.02, 0.02]]
    p = np.round(p, 4)  # ties
    p[[3, 250]] = NAN
    return p


def rscript(code, *args):
    if not shutil.which("Rscript"):
        pytest.skip("Rscript is not installed")
    proc = subprocess.run(["Rscript", "-e", code, *args], capture_output=True, text=True)
    if proc.returncode != 0:
        pytest.skip("R could not run the reference: %s" % proc.stderr.strip()[-200:])
    return np.array([NAN if v == "NA" else float(v) for v in proc.stdout.split()])


def test_methods_are_the_library_names():
    assert tarvel.adjust_methods() == R_METHODS + ("TSBH", "TSBKY")


def test_every_r_method_equals_r_p_adjust(tmp_path, sample):
    path = tmp_path / "p.txt"
    path.write_text("".join("NA\n" if v != v else "%r\n" % v for v in sample))
    code = ("p <- scan(commandArgs(TRUE)[1], quiet = TRUE); "
            "for (m in c(%s)) writeLines(sprintf('%%.17g', p.adjust(p, m)))" % ", ".join("'%s'" % m for m in R_METHODS))
    expected = rscript(code, str(path)).reshape(len(R_METHODS), len(sample))
    for method, want in zip(R_METHODS, expected):
        got = tarvel.adjust(sample, method)
        assert np.array_equal(np.isnan(got), np.isnan(sample)), method
        assert np.allclose(got, want, rtol=1e-14, atol=0, equal_nan=True), method


@pytest.mark.parametrize("method, theirs, alpha", [
    ("BH", "fdr_bh", 0.05), ("fdr", "fdr_bh", 0.05), ("BY", "fdr_by", 0.05), ("holm", "holm", 0.05),
    ("hochberg", "simes-hochberg", 0.05), ("hommel", "hommel", 0.05), ("bonferroni", "bonferroni", 0.05),
    ("TSBH", "fdr_tsbh", 0.05), ("TSBH", "fdr_tsbh", 0.2), ("TSBKY", "fdr_tsbky", 0.05),
    ("TSBKY", "fdr_tsbky", 0.2),
])
def test_methods_equal_statsmodels_multipletests(sample, method, theirs, alpha):
    multitest = pytest.importorskip("statsmodels.stats.multitest")
    kept = ~np.isnan(sample)
    got = tarvel.adjust(sample, method, alpha=alpha)
    want = multitest.multipletests(sample[kept], alpha=alpha, method=theirs)[1]
    assert np.isnan(got[~kept]).all()
    assert np.allclose(got[kept], want, rtol=1e-13, atol=0)
    if method == "BH":
        assert np.allclose(got[kept], multitest.fdrcorrection(sample[kept])[1], rtol=1e-13, atol=0)


def test_two_stage_procedures_depend_on_alpha_and_bh_does_not(sample):
    for method in ("TSBH", "TSBKY"):
        assert not np.array_equal(tarvel.adjust(sample, method, 0.05), tarvel.adjust(sample, method, 0.3),
                                  equal_nan=True), method
    assert np.array_equal(tarvel.adjust(sample, "BH", 0.05), tarvel.adjust(sample, "BH", 0.3), equal_nan=True)
    # TSBH is BH scaled by a share of at most 1; TSBKY differs from it.
    bh, tsbh = tarvel.adjust(sample, "BH"), tarvel.adjust(sample, "TSBH")
    kept = ~np.isnan(sample)
    assert (tsbh[kept] <= bh[kept] * (1 + 1e-15)).all() and (tsbh[kept] < bh[kept]).any()
    assert not np.array_equal(tsbh, tarvel.adjust(sample, "TSBKY"), equal_nan=True)


def test_a_series_keeps_its_index_and_name(sample):
    pd = pytest.importorskip("pandas")
    s = pd.Series(sample, index=["g%d" % i for i in range(len(sample))], name="P.Value")
    out = tarvel.adjust(s, "holm")
    assert isinstance(out, pd.Series) and out.index.equals(s.index) and out.name == "P.Value"
    assert out.to_numpy().tobytes() == tarvel.adjust(sample, "holm").tobytes()
    stats = pd.Series([2.0, None, -1.0], index=list("xyz"), name="t")
    emp = tarvel.empirical_pvalues(stats, [0.0, 1.0, 3.0])
    assert emp.index.equals(stats.index) and emp.name == "t" and np.isnan(emp["y"])


@pytest.mark.parametrize("call, exc, message", [
    (lambda: tarvel.adjust([0.1], "Bonferroni"), ValueError, "holm, hochberg, hommel, bonferroni, BH, BY"),
    (lambda: tarvel.adjust([0.1], 4), TypeError, "method must be a str"),
    (lambda: tarvel.adjust([0.1, 1.5], "BH"), ValueError, r"p\[1\] = 1\.5"),
    (lambda: tarvel.adjust([0.1, "0.2"], "BH"), TypeError, r"p\[1\]"),
    (lambda: tarvel.adjust([0.1], "TSBH", alpha=0.0), ValueError, "alpha"),
    (lambda: tarvel.adjust([0.1], "TSBH", alpha=1.0), ValueError, "alpha"),
    (lambda: tarvel.adjust([0.1], "TSBKY", alpha=0.0), ValueError, "FDR level of TSBKY"),
    (lambda: tarvel.adjust([0.1], "tsbky"), ValueError, "fdr, TSBH or TSBKY"),
    (lambda: tarvel.adjust([0.1], "BH", alpha="0.05"), TypeError, "alpha must be a real number"),
    (lambda: tarvel.empirical_pvalues([1.0, np.inf], [0.0]), ValueError, r"stat\[1\]"),
    (lambda: tarvel.empirical_pvalues([1.0], [0.0, NAN]), ValueError, r"null\[1\]"),
    (lambda: tarvel.empirical_pvalues([1.0], []), ValueError, "null"),
    (lambda: tarvel.empirical_pvalues(["a"], [0.0]), TypeError, r"stat\[0\] must be a real number \(a statistic\)"),
])
def test_bad_input_is_refused(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


def test_empirical_pvalues_are_the_share_of_null_statistics_above():
    rng = np.random.default_rng(5)
    null = np.round(rng.normal(size=3000), 2)  # ties between and within
    stat = np.r_[np.round(rng.normal(1.0, 1.5, 500), 2), [null.max() + 1, null.min() - 1, null[7], NAN]]
    got = tarvel.empirical_pvalues(stat, null)
    # A null statistic equal to the observed one is not counted.
    counts = np.array([np.count_nonzero(null > s) for s in stat[:-1]])
    expected = np.maximum(counts, 1) / len(null)
    assert got[:-1].tolist() == expected.tolist() and np.isnan(got[-1])


def test_empirical_pvalues_equal_qvalue_emppvals(tmp_path):
    rng = np.random.default_rng(6)
    null = np.round(rng.normal(size=2000), 2)  # ties, broken as empPvals breaks them
    stat = np.r_[np.round(rng.normal(0.5, 1.2, 300), 2), null[:5]]
    (tmp_path / "stat.txt").write_text("".join("%r\n" % v for v in stat))
    (tmp_path / "null.txt").write_text("".join("%r\n" % v for v in null))
    code = ("suppressMessages(library(qvalue)); a <- commandArgs(TRUE); "
            "writeLines(sprintf('%.17g', empPvals(scan(a[1], quiet = TRUE), scan(a[2], quiet = TRUE))))")
    want = rscript(code, str(tmp_path / "stat.txt"), str(tmp_path / "null.txt"))
    assert tarvel.empirical_pvalues(stat, null).tolist() == want.tolist()
