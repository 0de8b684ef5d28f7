"""The summary table, the q-values at a given pi0 and the fit's warnings,
against R qvalue where it is installed."""

import shutil
import subprocess
import warnings

import pytest

import tarvel

np = pytest.importorskip("numpy")

R_SCRIPT = r"""
suppressMessages(library(qvalue))
args <- commandArgs(trailingOnly = TRUE)
p <- scan(args[1], quiet = TRUE)
fit <- qvalue(p, pi0 = as.numeric(args[2]))
writeLines(sprintf("%.17g", fit$qvalues), args[3])
summary(fit)
"""


def _rows(text):
    """{label: line} of the table lines of a summary, and its header."""
    lines = text.splitlines()
    at = next(i for i, line in enumerate(lines) if line.lstrip().startswith("<1e-04"))
    rows = {}
    for line in lines[at + 1:at + 4]:
        label = "local FDR" if line.startswith("local FDR") else line.split()[0]
        rows[label] = line[len(label):].split()
    return lines[at].split(), rows


@pytest.fixture(scope="module")
def r_qvalue(tmp_path_factory, example_pvalues):
    if not shutil.which("Rscript"):
        pytest.skip("Rscript is not installed")
    probe = subprocess.run(["Rscript", "-e", "library(qvalue)"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("R qvalue is not installed")
    folder = tmp_path_factory.mktemp("qvalue")
    (folder / "p.txt").write_text("".join("%r\n" % v for v in example_pvalues))
    (folder / "summary.R").write_text(R_SCRIPT)
    res = tarvel.fit(example_pvalues)
    proc = subprocess.run(["Rscript", str(folder / "summary.R"), str(folder / "p.txt"), repr(res.pi0_q),
                           str(folder / "q.txt")], capture_output=True, text=True, check=True)
    q = [float(v) for v in (folder / "q.txt").read_text().split()]
    return res, proc.stdout, q


def test_summary_counts_those_of_r_qvalue_at_the_same_pi0(r_qvalue):
    res, r_summary, _ = r_qvalue
    header, rows = _rows(res.summary())
    r_header, r_rows = _rows(r_summary)
    assert header == r_header == ["<1e-04", "<0.001", "<0.01", "<0.025", "<0.05", "<0.1", "<1"]
    assert rows["p-value"] == r_rows["p-value"]
    assert rows["q-value"] == r_rows["q-value"]
    # The local FDR is Tarvel's own (R qvalue fits another density): its
    # counts are those of the fit's lfdr.
    assert rows["local FDR"] == [str(int(np.count_nonzero(res.lfdr < c))) for c in tarvel._fit.SUMMARY_CUTS]


def test_qvalues_at_a_given_pi0_are_those_of_r_qvalue(r_qvalue, example_pvalues):
    res, _, r_q = r_qvalue
    ours = tarvel.qvalues(example_pvalues, pi0=res.pi0_q)
    assert ours.tolist() == res.qvalues.tolist()
    # qvalue forms pi0 * (m p / i); Tarvel (pi0 m) p / i: the same to rounding.
    assert np.allclose(ours, r_q, rtol=1e-14, atol=0)


def test_summary_names_the_warnings_and_the_missing_values(example_pvalues):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        res = tarvel.fit(example_pvalues[:300] + [None, float("nan")])
    text = res.summary()
    assert text.startswith("Tarvel fit of 300 p-values (2 missing)\n")
    for _, sentence in res.warnings:
        assert sentence in text
    assert "q-values:  pi0 = 1.0000" in text and res.pi0_q_reason in text
    _, rows = _rows(text)
    assert rows["p-value"][-1] == "300"  # missing values are not counted


def test_fit_warnings_are_python_warnings_of_their_own_category(example_pvalues):
    assert issubclass(tarvel.FitWarning, UserWarning)
    with pytest.warns(tarvel.FitWarning) as caught:
        res = tarvel.fit(example_pvalues[:300])
    names = [name for name, _ in res.warnings]
    assert "few_values" in names
    assert [str(w.message) for w in caught if w.category is tarvel.FitWarning] == \
        ["%s: %s" % pair for pair in res.warnings]
    assert all(w.filename == __file__ for w in caught)  # attributed to the caller
    with warnings.catch_warnings():
        warnings.simplefilter("error", tarvel.FitWarning)
        assert tarvel.fit(example_pvalues).warnings == ()  # the whole example: no warning
        with pytest.raises(tarvel.FitWarning, match="few_values"):
            tarvel.pi0(example_pvalues[:300], quiet=True)


def _warning_bits():
    import re

    from conftest import ROOT

    header = (ROOT / "include" / "tarvel_fdr.h").read_text()
    bits = {name: int(value, 16) for name, value in re.findall(r"#define TARVEL_WARN_(\w+) (0x[0-9a-f]+)u", header)}
    return bits.pop("ALL"), bits


def test_every_warning_bit_is_shown_by_the_library_name_and_text(monkeypatch, example_pvalues):
    everything, bits = _warning_bits()
    assert sum(bits.values()) == everything and {"PI0_ABOVE_ONE", "DEGENERATE"} <= set(bits)
    lib = tarvel.fdr_library()
    expected = tuple((lib.tarvel_warning_name(b).decode(), lib.tarvel_warning_text(b).decode())
                     for b in sorted(bits.values()))
    assert [name for name, _ in expected] == [name.lower() for name, _ in sorted(bits.items(), key=lambda i: i[1])]

    class EveryBit:
        # The library as it is, with a fit that carries every warning.
        def __getattr__(self, name):
            return getattr(lib, name)

        def tarvel_fit_warnings(self, handle):
            return everything

    monkeypatch.setattr(tarvel._fit, "fdr_library", lambda: EveryBit())
    with pytest.warns(tarvel.FitWarning) as caught:
        res = tarvel.fit(example_pvalues)
    assert res.warnings == expected
    assert [str(w.message) for w in caught] == ["%s: %s" % pair for pair in expected]
    for _, text in expected:
        assert text in res.summary()


@pytest.mark.parametrize("p", [[0.5], [1.0] * 50, [0.25] * 3000])
def test_degenerate_samples_give_pi0_one_and_local_fdr_one(p):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        fits = [tarvel.fit(p, q_values=mode) for mode in ("safe", "adaptive", "bh")]
    for res in fits:
        assert "degenerate" in dict(res.warnings)
        assert res.pi0 == 1.0 and (np.asarray(res.lfdr) == 1.0).all()
        assert res.qvalues.tolist() == tarvel.qvalues(p, pi0=res.pi0_q).tolist()
        assert dict(res.warnings)["degenerate"] in res.summary()
