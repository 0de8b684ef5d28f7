"""tarvel.Tally: values tallied in pieces and merged give the fit of all of
them at once, bit for bit; the written form round trip, files of several
records, and the refusals."""

import os
import pickle
import subprocess
import warnings

import pytest

import tarvel
from conftest import EXAMPLE

np = pytest.importorskip("numpy")

FLOATS = ("pi0", "pi0_raw", "pi0_se", "mse", "pi0_q")
OTHERS = ("r", "k", "n", "n_missing", "warnings", "pi0_q_reason", "q_values", "settings")


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def quiet_fit(p, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        return tarvel.fit(p, **options)


def assert_same_fit(got, expected):
    for name in FLOATS:
        assert bits(getattr(got, name)) == bits(getattr(expected, name)), name
    for name in OTHERS:
        assert getattr(got, name) == getattr(expected, name), name
    for a, b in zip(got.path_arrays(), expected.path_arrays()):
        assert np.array_equal(bits(a), bits(b))
    x = np.linspace(0, 1, 257)
    for kind in ("bernstein", "lfdr"):
        assert np.array_equal(bits(got.density(x, kind)), bits(expected.density(x, kind))), kind


def sample(n, seed, ties=False, missing=0.0):
    rng = np.random.default_rng(seed)
    null = rng.uniform(size=n - n // 10)
    alt = rng.beta(0.25, 6.0, size=n // 10)
    p = np.r_[null, alt]
    if ties:
        p = np.round(p, 2)
    if missing:
        p[rng.uniform(size=n) < missing] = np.nan
    rng.shuffle(p)
    return p


# Samples below and above the number of values a tally holds before it
# counts (about 19000 at the defaults), with ties and missing values; the
# cuts split them into pieces added to one tally or to tallies merged.
SAMPLES = [
    pytest.param(dict(n=1200, seed=1), id="held"),
    pytest.param(dict(n=1500, seed=2, ties=True, missing=0.05), id="held-ties-nan"),
    pytest.param(dict(n=40000, seed=3, missing=0.01), id="counted-nan"),
    pytest.param(dict(n=30000, seed=4, ties=True), id="counted-ties"),
]


@pytest.mark.parametrize("sample_args", SAMPLES)
@pytest.mark.parametrize("pieces", [1, 2, 7])
def test_pieces_merged_give_the_fit_of_the_whole(sample_args, pieces):
    p = sample(**sample_args)
    parts = np.array_split(p, pieces)
    expected = quiet_fit(p)
    merged = sum(tarvel.Tally().add(part) for part in parts)
    added = tarvel.Tally()
    for part in parts:
        assert added.add(part) is added
    assert merged.n == expected.n and merged.n_missing == expected.n_missing
    assert_same_fit(quiet_fit(merged), expected)
    assert_same_fit(quiet_fit(added), expected)
    # The written form is the same bytes for every split.
    assert merged.to_bytes() == added.to_bytes() == tarvel.Tally().add(p).to_bytes()


@pytest.mark.parametrize("options", [
    dict(q_values="bh"), dict(q_values="adaptive"), dict(pi0=0.8), dict(k_limit=60, criterion="direct"),
    dict(null="empirical"), dict(null="empirical", pi0=0.8),
])
def test_fit_options_and_settings(options):
    p = sample(5000, 5)
    settings = {k: v for k, v in options.items() if k not in ("q_values", "pi0")}
    tally = tarvel.Tally(**settings).add(p)
    assert tally.settings == quiet_fit(p, **settings).settings
    got = quiet_fit(tally, **options)
    assert_same_fit(got, quiet_fit(p, **options))
    x = np.r_[np.linspace(0, 1, 101), np.nan]
    expected = quiet_fit(p, **options).lfdr
    assert np.array_equal(bits(got.local_fdr(p)), bits(expected))
    assert np.isnan(got.local_fdr(x)[-1])


def test_the_empirical_null_of_a_tally_that_counts_its_values_is_refused():
    # The values of a counting tally cannot be mapped through the estimated
    # null; the library says so, and names the count.
    tally = tarvel.Tally(null="empirical").add(sample(40000, 3))
    assert tally.settings["null"] == "empirical"
    with pytest.raises(ValueError, match=r"^null = empirical: this tally counts its 40000 values"):
        tarvel.fit(tally)
    assert quiet_fit(tarvel.Tally().add(sample(40000, 3))).null.used == "theoretical"


def test_operators_leave_their_operands_and_keep_the_key():
    p = sample(3000, 6)
    a, b = tarvel.Tally(key="left").add(p[:1000]), tarvel.Tally(key="right").add(p[1000:])
    a_bytes, b_bytes = a.to_bytes(), b.to_bytes()
    c = a + b
    assert (a.to_bytes(), b.to_bytes()) == (a_bytes, b_bytes)
    assert c.key == "left" and c.n == 3000
    assert sum([b, a]).key == "right"
    d = a.copy()
    d += b
    assert d == c and d is not c
    assert a.merge(b) is a and a == c
    twice = b + b
    assert twice.n == 2 * b.n


def test_written_form_round_trip_and_pickle():
    p = sample(25000, 7, missing=0.02)
    t = tarvel.Tally(k_limit=80, key="liver \u00e9").add(p)
    for back in (tarvel.Tally.from_bytes(t.to_bytes()), tarvel.Tally.from_bytes(bytearray(t.to_bytes())),
                 tarvel.Tally.from_bytes(memoryview(t.to_bytes())), pickle.loads(pickle.dumps(t))):
        assert back == t and back is not t
        assert (back.n, back.n_missing, back.key, back.settings) == (t.n, t.n_missing, t.key, t.settings)
    res = quiet_fit(t)
    again = pickle.loads(pickle.dumps(res))
    assert_same_fit(again, res)
    with pytest.raises(AttributeError, match="made from a tally"):
        again.qvalues
    # The result keeps its own copy of the tally.
    t.add([0.5])
    assert res.n == t.n - 1


def test_a_fit_of_a_tally_says_it_has_no_per_value_results():
    res = quiet_fit(tarvel.Tally().add(sample(2000, 8)))
    for name in ("qvalues", "lfdr"):
        with pytest.raises(AttributeError, match=r"^%s: this fit was made from a tally.*local_fdr" % name):
            getattr(res, name)
    for call in (lambda: res.significant(0.05), res.hist, res.plot):
        with pytest.raises(TypeError, match="made from a tally"):
            call()
    text = res.summary()
    assert "pi0:       %.4f" % res.pi0 in text and "not available: the fit was made from a tally" in text


def corrupted(data):
    out = bytearray(data)
    out[len(out) // 2] ^= 0x10
    return bytes(out)


def good():
    return tarvel.Tally(key="g").add(np.linspace(0, 1, 3001)).to_bytes()


@pytest.mark.parametrize("call, error, pattern", [
    (lambda: tarvel.Tally(k_limit=100).merge(tarvel.Tally(k_limit=60)), ValueError, r"k_limit.*100.*60"),
    (lambda: tarvel.Tally().merge(tarvel.Tally(criterion="direct")), ValueError, r"criterion"),
    (lambda: tarvel.Tally().merge([0.5]), TypeError, r"merge takes a tarvel\.Tally, got list"),
    (lambda: (lambda t: t.merge(t))(tarvel.Tally()), ValueError, r"cannot be merged into itself"),
    (lambda: tarvel.Tally(k_start=5000), ValueError, r"^k_start = 5000"),
    (lambda: tarvel.Tally(r_start=2.0), TypeError, r"r_start must be an int"),
    (lambda: tarvel.Tally(key="a\0b"), ValueError, r"any character but NUL \(at position 1\)"),
    (lambda: tarvel.Tally(key=3), TypeError, r"key must be a str"),
    (lambda: tarvel.Tally(key="x" * 70000), ValueError, r"65535"),
    (lambda: tarvel.Tally().add(["0.5"]), TypeError, r"values\[0\] must be a real number"),
    (lambda: tarvel.Tally.from_bytes(corrupted(good())), ValueError, r"^corrupted: checksum"),
    (lambda: tarvel.Tally.from_bytes(good()[:-9]), ValueError, r"^truncated: "),
    (lambda: tarvel.Tally.from_bytes(good() + b"\0"), ValueError, r"^1 bytes follow the tally"),
    (lambda: tarvel.Tally.from_bytes(b"p\n0.5\n0.25\n" * 20), ValueError, r"^not a tally"),
    (lambda: tarvel.Tally.from_bytes(b""), ValueError, r"^truncated: 0 bytes"),
    (lambda: tarvel.Tally.from_bytes(good().decode("latin-1")), TypeError, r"must be bytes, got str"),
    (lambda: tarvel.fit(tarvel.Tally()), ValueError, r"^tally: no values"),
    (lambda: tarvel.fit(tarvel.Tally().add([0.5]), k_limit=60), ValueError,
     r"^k_limit = 60: the tally was made with k_limit = %d" % tarvel.Settings().k_limit),
    (lambda: tarvel.fit(tarvel.Tally().add([0.5]), truncated_at=0.5), ValueError, r"^truncated_at = 0\.5: a tally"),
    (lambda: tarvel.fit(tarvel.Tally().add([0.5]), column="p"), ValueError, r"column = 'p'.*a Tally"),
    (lambda: tarvel.fit(tarvel.Tally().add([0.5]), pi0=1.5), ValueError, r"^pi0 = 1\.5"),
])
def test_refusals(call, error, pattern):
    with pytest.raises(error, match=pattern):
        call()


def test_a_value_refused_is_placed_among_all_the_tally_has_seen_and_changes_nothing():
    t = tarvel.Tally().add([0.1, np.nan, 0.3])
    before = t.to_bytes()
    with pytest.raises(ValueError, match=r"^p\[1\] = 1\.5 \(value 4 of the tally"):
        t.add([0.2, 1.5])
    assert t.to_bytes() == before and (t.n, t.n_missing) == (2, 1)


def test_merging_other_settings_leaves_the_tally_as_it_was():
    t = tarvel.Tally().add(sample(3000, 9))
    before = t.to_bytes()
    with pytest.raises(ValueError):
        t.merge(tarvel.Tally(patience=3).add([0.5]))
    assert t.to_bytes() == before


def test_files_of_several_records(tmp_path):
    p = sample(30000, 10, missing=0.01)
    pieces = [tarvel.Tally(key=k).add(part) for k, part in zip("abab", np.array_split(p, 4))]
    path = tmp_path / "t.tly"
    tarvel.write_tallies(path, pieces)
    assert path.read_bytes() == b"".join(t.to_bytes() for t in pieces)
    back = tarvel.read_tallies(path)
    assert back == pieces
    assert tarvel.read_tallies(path.read_bytes()) == pieces
    with open(path, "rb") as fh:
        assert tarvel.read_tallies(fh) == pieces
    keyed = tarvel.read_tallies(str(path), by_key=True)
    assert list(keyed) == ["a", "b"]
    assert keyed["a"] == pieces[0] + pieces[2] and keyed["b"] == pieces[1] + pieces[3]
    assert_same_fit(quiet_fit(sum(keyed.values())), quiet_fit(p))
    # A dict is written with its keys; the tallies are not changed.
    tarvel.write_tallies(path, {"x": pieces[0], "y": pieces[1]})
    assert [t.key for t in tarvel.read_tallies(path)] == ["x", "y"] and pieces[0].key == "a"
    assert tarvel.read_tallies(b"") == []


def test_a_bad_record_is_named_with_its_offset(tmp_path):
    one = tarvel.Tally().add([0.5, 0.25]).to_bytes()
    data = one + corrupted(good()) + one
    with pytest.raises(ValueError, match=r"^the bytes: record 2 \(at byte %d\): " % len(one)):
        tarvel.read_tallies(data)
    path = tmp_path / "bad.tly"
    path.write_bytes(one + good()[:-3])
    with pytest.raises(ValueError, match=r"bad\.tly: record 2 \(at byte %d\): .*truncated" % len(one)):
        tarvel.read_tallies(path)
    other = tarvel.Tally(k_limit=60, key="g").add([0.5]).to_bytes()
    with pytest.raises(ValueError, match=r"record 2 \(key 'g'\): .*k_limit"):
        tarvel.read_tallies(good() + other, by_key=True)
    with pytest.raises(TypeError, match="binary mode"):
        with open(path, "r", encoding="latin-1") as fh:
            tarvel.read_tallies(fh)


@pytest.mark.skipif(not hasattr(os, "getuid"), reason="Unix files")
def test_writing_follows_links_keeps_the_mode_and_leaves_nothing_behind(tmp_path):
    target = tmp_path / "t.tly"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    link = tmp_path / "link.tly"
    link.symlink_to(target)
    t = tarvel.Tally().add([0.5, 0.25])
    tarvel.write_tallies(link, [t])
    assert link.is_symlink() and target.read_bytes() == t.to_bytes()
    assert (os.stat(target).st_mode & 0o777) == 0o640
    hard = tmp_path / "hard.tly"
    os.link(target, hard)
    with pytest.raises(ValueError, match="2 hard links"):
        tarvel.write_tallies(target, [t, t])
    with pytest.raises(TypeError, match=r"tallies\[1\] must be a tarvel\.Tally"):
        tarvel.write_tallies(tmp_path / "new.tly", [t, "x"])
    assert sorted(os.listdir(tmp_path)) == ["hard.tly", "link.tly", "t.tly"]
    assert target.read_bytes() == t.to_bytes()
    # A new file takes the mode the umask leaves.
    old = os.umask(0o027)
    try:
        tarvel.write_tallies(tmp_path / "new.tly", [t])
    finally:
        os.umask(old)
    assert (os.stat(tmp_path / "new.tly").st_mode & 0o777) == 0o640


def run_cli(cli, *args):
    proc = subprocess.run([cli, *args], capture_output=True, text=True)
    if proc.returncode != 0 and "unknown option" in proc.stderr:
        pytest.skip("this command line has no %s" % args[0])
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def test_reads_what_the_command_line_writes(cli, tmp_path, example_pvalues):
    out = tmp_path / "t.tly"
    run_cli(cli, "--tally-out", str(out), str(EXAMPLE))
    tallies = tarvel.read_tallies(out)
    assert len(tallies) == 1
    assert tallies[0] == tarvel.Tally(key=tallies[0].key).add(example_pvalues)
    assert_same_fit(quiet_fit(tallies[0]), quiet_fit(example_pvalues))


def test_the_command_line_fits_what_python_writes(cli, tmp_path, example_pvalues):
    path = tmp_path / "py.tly"
    halves = np.array_split(np.asarray(example_pvalues), 2)
    tarvel.write_tallies(path, [tarvel.Tally().add(halves[0]), tarvel.Tally().add(halves[1])])
    text = run_cli(cli, "--tally", str(path))
    expected = quiet_fit(example_pvalues)
    assert "r = %d, k=%d" % (expected.r, expected.k) in text
    assert "pi0 = %.6f" % expected.pi0 in text


def test_threads_sharing_tallies():
    from concurrent.futures import ThreadPoolExecutor

    p = sample(40000, 11, ties=True, missing=0.01)
    pieces = np.array_split(p, 64)
    shared = tarvel.Tally()
    others = [tarvel.Tally() for _ in range(4)]

    def work(i):
        # Adds to one tally shared by all, merges between tallies both ways.
        shared.add(pieces[i])
        a, b = others[i % 4], others[(i + 1) % 4]
        (a if i % 2 else b).merge(tarvel.Tally().add(pieces[i]))
        return b.n + a.n

    with ThreadPoolExecutor(8) as pool:
        list(pool.map(work, range(64)))
    whole = tarvel.Tally().add(p)
    assert shared == whole
    assert sum(others) == whole
