"""The pictures of a fit, drawn with Matplotlib's object interface: new
figures are plain Figures with an Agg canvas, never registered with pyplot,
so that drawing needs no display and leaves pyplot's state alone."""

import numpy as np

__all__ = ["axes", "histogram", "diagnostics", "new_figure"]

# The most points a curve over the sorted p-values is drawn with: the
# curves are monotone, so evenly spaced ranks show them fully.
_CURVE_POINTS = 2000
_BLUE, _DARK_BLUE, _ORANGE, _GREEN = "#6baed6", "#08519c", "#d94801", "#238b45"


def new_figure(figsize=None, dpi=None, layout=None):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=figsize, dpi=dpi, layout=layout)
    FigureCanvasAgg(fig)
    return fig


def _is_axes(ax):
    from matplotlib.axes import Axes

    return isinstance(ax, Axes)


def axes(ax):
    """ax itself, or the one Axes of a new Figure when ax is None."""
    if ax is None:
        return new_figure().add_subplot()
    if not _is_axes(ax):
        raise TypeError("ax must be a Matplotlib Axes or None, got %s" % type(ax).__name__)
    return ax


def histogram(ax, p, density, pi0, r, k, bins=50, points=501, xlabel="p-value"):
    """The histogram of the non-missing p (as a density) with the fitted
    Bernstein density, the density behind the local FDR and the level pi0;
    density(x, kind) evaluates the fit's densities.  p are the values the
    fit was made of (under the empirical null, the mapped values)."""
    from ._settings import check_int

    bins = check_int(bins, "bins")
    if bins < 1:
        raise ValueError("bins = %d: must be at least 1" % bins)
    values = p[~np.isnan(p)]
    x = np.linspace(0.0, 1.0, points)
    heights, _, _ = ax.hist(values, bins=bins, range=(0.0, 1.0), density=True, color="#c6dbef", edgecolor=_BLUE,
                            linewidth=0.5, label="p-values (density)")
    bernstein = density(x, "bernstein")
    ax.plot(x, bernstein, color=_DARK_BLUE, linewidth=2.0, label="Bernstein density, k = %d" % k)
    ax.plot(x, density(x, "lfdr"), color=_GREEN, linewidth=1.2, linestyle=":", label="density behind the local FDR")
    ax.axhline(pi0, color=_ORANGE, linestyle="--", linewidth=1.5,
               label=r"$\hat\pi_0$ = %.4f (mean at the r = %d grid points below 1)" % (pi0, r))
    ax.set_xlim(0.0, 1.0)
    # The density of the local FDR may rise far above the others near 0;
    # the scale is that of the histogram and the Bernstein density.
    top = max(float(np.max(heights)) if len(heights) else 0.0, float(np.nanmax(bernstein)), pi0, 1.0)
    ax.set_ylim(0.0, 1.08 * top)
    ax.set_xlabel(xlabel)
    ax.set_ylabel("density")
    ax.set_title(r"p-values and the fitted density (n = %d)" % len(values))
    ax.legend(loc="upper right", fontsize="x-small")


def _sorted_curves(res):
    """(p, q, lfdr) of the non-missing values in increasing order of p, at
    no more than _CURVE_POINTS evenly spaced ranks (the first and last
    always among them)."""
    p = res._p
    keep = ~np.isnan(p)
    order = np.argsort(p[keep], kind="stable")
    ps, qs, ls = p[keep][order], res._q[keep][order], res._lfdr_values()[keep][order]
    if len(ps) > _CURVE_POINTS:
        at = np.unique(np.linspace(0, len(ps) - 1, _CURVE_POINTS).round().astype(np.intp))
        ps, qs, ls = ps[at], qs[at], ls[at]
    return ps, qs, ls


def _q_and_lfdr(ax, ps, qs, ls):
    ax.plot(ps, qs, color=_DARK_BLUE, linewidth=1.5, label="q-value")
    ax.plot(ps, ls, color=_GREEN, linewidth=1.5, label="local FDR")
    ax.set_xlim(0.0, 1.0)
    ax.set_ylim(0.0, 1.02)
    ax.set_xlabel("p-value")
    ax.set_ylabel("q-value, local FDR")
    ax.set_title("q-values and local FDR")
    ax.legend(loc="lower right", fontsize="small")


def search_path(ax, res):
    """The search's criterion against k, one line per r (in increasing r,
    each through its points in increasing k), and the chosen pair marked:
    how the choice of (r, k) came about, as R qvalue plots pi0 against
    lambda."""
    r, k, criterion = res.path_arrays()
    rs = np.unique(r)
    from matplotlib import colormaps

    colours = colormaps["viridis"](np.linspace(0.0, 0.9, len(rs)))
    for value, colour in zip(rs, colours):
        at = np.flatnonzero(r == value)
        at = at[np.argsort(k[at], kind="stable")]
        ax.plot(k[at], criterion[at], color=colour, linewidth=1.0, marker=".", markersize=3,
                label="r = %d" % value)
    ax.plot([res.k], [res.mse], linestyle="none", marker="o", markersize=9, markerfacecolor="none",
            markeredgecolor=_ORANGE, markeredgewidth=2.0, label="chosen: r = %d, k = %d" % (res.r, res.k))
    finite = criterion[np.isfinite(criterion)]
    if len(finite) and (finite > 0).all():
        ax.set_yscale("log")
    ax.set_xlabel("k")
    ax.set_ylabel("criterion (estimated MSE of pi0)")
    ax.set_title("The search: %d pairs visited" % len(r))
    # A legend of every r would hide the panel: the chosen pair, and the r
    # of the lines when they are few; else the range of r the colours span.
    handles, labels = ax.get_legend_handles_labels()
    title = None
    if len(rs) > 8:
        handles, labels = handles[-1:], labels[-1:]
        title = "lines: r = %d (dark) ... %d (light)" % (rs[0], rs[-1])
    ax.legend(handles, labels, loc="best", fontsize="x-small", title=title, title_fontsize="x-small")


def diagnostics(res, ax):
    """The diagnostic panels of a fit (see FitResult.plot)."""
    ps, qs, ls = _sorted_curves(res)
    if ax is not None and _is_axes(ax):
        _q_and_lfdr(ax, ps, qs, ls)
        return ax.figure
    if ax is None:
        fig = new_figure(figsize=(16.0, 8.5), layout="constrained")
        grid = fig.add_gridspec(2, 3)
        panels = [fig.add_subplot(grid[0, 0]), fig.add_subplot(grid[0, 1]), fig.add_subplot(grid[1, 0]),
                  fig.add_subplot(grid[1, 1]), fig.add_subplot(grid[:, 2])]
    else:
        panels = list(np.asarray(ax, dtype=object).ravel())
        if len(panels) not in (4, 5) or not all(_is_axes(a) for a in panels):
            raise TypeError("ax must be None, one Matplotlib Axes, or four or five of them")
        fig = panels[0].figure
    if len(panels) == 5:
        search_path(panels[4], res)
    res.hist(ax=panels[0])
    _q_and_lfdr(panels[1], ps, qs, ls)
    # Calls at each q-value cut-off: the count of q-values at or below it.
    q_sorted = np.sort(res._q[~np.isnan(res._q)])
    cut = np.linspace(0.0, 0.1, 201)
    calls = np.searchsorted(q_sorted, cut, side="right")
    panels[2].step(cut, calls, where="post", color=_DARK_BLUE)
    panels[2].set_xlabel("q-value cut-off")
    panels[2].set_ylabel("significant calls")
    panels[2].set_title("Significant calls against the cut-off")
    panels[2].set_xlim(0.0, 0.1)
    # Expected false positives among the first m calls: m times the q-value
    # of the m-th, the FDR bound at that cut-off.
    m = np.arange(1, len(q_sorted) + 1)
    upto = m <= max(1, int(np.searchsorted(q_sorted, 0.1, side="right")))
    panels[3].plot(m[upto], (m * q_sorted)[upto], color=_ORANGE)
    panels[3].set_xlabel("significant calls")
    panels[3].set_ylabel("expected false positives")
    panels[3].set_title("Expected false positives (q-value up to 0.1)")
    fig.suptitle("Tarvel fit: pi0 = %.4f, r = %d, k = %d, n = %d" % (res.pi0, res.r, res.k, res.n))
    return fig
