"""The picture of the estimate."""

import pytest

import tarvel

np = pytest.importorskip("numpy")
pytest.importorskip("matplotlib")
import matplotlib.image  # noqa: E402


@pytest.mark.parametrize("figsize, dpi", [((8.0, 5.0), 100), ((4.0, 3.0), 50)])
def test_saved_png_has_the_figure_size_and_content(tmp_path, example_pvalues, figsize, dpi):
    path = tmp_path / "pi0.png"
    assert tarvel.plot(example_pvalues, path=path, figsize=figsize, dpi=dpi, quiet=True) == str(path)
    img = matplotlib.image.imread(str(path))
    assert img.shape[:2] == (round(figsize[1] * dpi), round(figsize[0] * dpi))
    rgb = img[:, :, :3].reshape(-1, 3)
    assert len(np.unique(rgb, axis=0)) > 20
    assert (rgb < 0.95).any(axis=1).mean() > 0.05  # more than a frame on white


def test_figure_shows_histogram_density_and_pi0(example_pvalues):
    fig = tarvel.plot(example_pvalues, bins=40, quiet=True)
    res = tarvel.pi0(example_pvalues, quiet=True)
    (ax,) = fig.axes
    assert len(ax.patches) == 40
    heights = [p.get_height() for p in ax.patches]
    assert sum(h * p.get_width() for h, p in zip(heights, ax.patches)) == pytest.approx(1.0)
    curve, lfdr_density, level = ax.get_lines()
    x, y = curve.get_data()
    assert x[0] == 0.0 and x[-1] == 1.0
    # The curve is the smoothed density of the chosen k; its grid values
    # average to pi0 over the r points below 1.
    k, r = res.k, res.r
    grid = [j / k for j in range(k + 1)]
    _, at_grid = tarvel.pi0_density(example_pvalues, grid, quiet=True)
    assert sum(at_grid[k - r:k]) / r == pytest.approx(res.pi0_raw, rel=1e-12)
    assert list(level.get_ydata()) == [res.pi0, res.pi0]
    # The density behind the local FDR: pi0 over it is the local FDR.
    fitted = tarvel.fit(example_pvalues)
    lx, ly = lfdr_density.get_data()
    assert list(ly) == list(fitted.density(lx, "lfdr"))
    assert list(y) == list(fitted.density(x))
    assert "%.4f" % res.pi0 in level.get_label()
    assert ax.get_xlabel() and ax.get_ylabel() and ax.get_title()


def test_fit_hist_and_plot_draw_the_fit(example_pvalues):
    from matplotlib.figure import Figure

    res = tarvel.fit(example_pvalues)
    fig = res.hist(bins=25)
    (ax,) = fig.axes
    assert len(ax.patches) == 25
    assert [tuple(line.get_ydata()) for line in ax.get_lines()][-1] == (res.pi0, res.pi0)
    fig = res.plot()
    assert len(fig.axes) == 5 and all(a.has_data() for a in fig.axes)
    # q-values against p: the curve's points are (p, q) pairs of the fit.
    qx, qy = fig.axes[1].get_lines()[0].get_data()
    pairs = dict(zip(example_pvalues, res.qvalues))
    assert all(pairs[a] == b for a, b in zip(qx, qy)) and list(qx) == sorted(qx)
    # Onto given Axes: one Axes takes the q-value panel, four take all.
    mine = Figure()
    ax = mine.add_subplot()
    assert res.plot(ax=ax) is mine and len(ax.get_lines()) == 2
    four = Figure().subplots(2, 2)
    assert res.plot(ax=four) is four[0, 0].figure
    five = Figure().subplots(1, 5)
    assert res.plot(ax=five) is five[0].figure and five[4].has_data()
    with pytest.raises(TypeError, match="ax"):
        res.plot(ax="left")
    with pytest.raises(TypeError, match="ax"):
        res.hist(ax=[ax])


@pytest.mark.parametrize("settings", [{}, {"criterion": "direct", "k_start": 20}])
def test_the_path_holds_the_chosen_pair_and_starts_at_the_first(example_pvalues, settings):
    pd = pytest.importorskip("pandas")
    res = tarvel.fit(example_pvalues, **settings)
    path = res.path
    assert isinstance(path, pd.DataFrame) and list(path.columns) == ["r", "k", "criterion"]
    assert path["r"].dtype == np.int64 and path["k"].dtype == np.int64 and path["criterion"].dtype == np.float64
    assert len(path) > 1
    first = path.iloc[0]
    assert (first["r"], first["k"]) == (res.settings["r_start"], res.settings["k_start"])
    # The chosen pair was visited, at the criterion the search minimised.
    chosen = path[(path["r"] == res.r) & (path["k"] == res.k)]
    assert len(chosen) >= 1 and (chosen["criterion"] == res.mse).all()
    assert res.mse == path["criterion"].min()
    assert ((path["r"] >= 1) & (path["r"] <= path["k"])).all()
    r, k, criterion = res.path_arrays()
    assert r.tolist() == path["r"].tolist() and criterion.tobytes() == path["criterion"].to_numpy().tobytes()


def test_without_search_the_path_is_the_starting_pair(example_pvalues, monkeypatch):
    import sys

    res = tarvel.fit(example_pvalues, patience=-1, k_start=30, r_start=5)
    assert res.path.to_dict("list") == {"r": [5], "k": [30], "criterion": [res.mse]}
    monkeypatch.setitem(sys.modules, "pandas", None)  # as if pandas were not installed
    with pytest.raises(ImportError, match=r"pandas.*path_arrays\(\)"):
        res.path
    assert [a.tolist() for a in res.path_arrays()] == [[5], [30], [res.mse]]


def test_the_search_panel_draws_the_path_one_line_per_r(example_pvalues):
    res = tarvel.fit(example_pvalues)
    path = res.path
    panel = res.plot().axes[4]
    *lines, chosen = panel.get_lines()
    assert len(lines) == path["r"].nunique()
    for line, (r, points) in zip(lines, path.sort_values(["r", "k"], kind="stable").groupby("r")):
        x, y = line.get_data()
        assert list(x) == points["k"].tolist() and list(y) == points["criterion"].tolist(), r
    assert (list(chosen.get_xdata()), list(chosen.get_ydata())) == ([res.k], [res.mse])
    assert "r = %d, k = %d" % (res.r, res.k) in chosen.get_label()
