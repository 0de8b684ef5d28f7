"""A picture of the estimate: the p-value histogram, the Bernstein density
of the chosen k and the pi0 level."""

import os

from ._estimate import Settings, _Fitted, _sample
from ._figures import histogram, new_figure
from ._settings import check_int

__all__ = ["plot"]


def plot(pvalues, *, r_start=None, k_start=None, k_limit=None, rise_tolerance=None, patience=None,
         approx=None, smooth=None, quiet=False, path=None, bins=50, figsize=(8.0, 5.0), dpi=100,
         points=501):
    """Plots the estimate for the p-values (settings as for :func:`tarvel.pi0`).

    Parameters:
        pvalues, r_start, k_start, k_limit, rise_tolerance, patience,
        approx, smooth, quiet: as for :func:`tarvel.est_rk` (None: the
            library's default).
        path: None, or the file to write the figure to as a PNG of
            figsize * dpi pixels (Agg renderer).
        bins: the number of histogram bins over [0, 1].
        figsize, dpi: the size of the figure in inches, and its pixels per
            inch.
        points: the number of points the density curve is drawn through.

    Returns:
        The path when one is given, else the matplotlib.figure.Figure (not
        registered with pyplot).

    Raises:
        TypeError, ValueError: as for :func:`tarvel.est_rk`; ValueError
            for fewer than 2 points or 1 bin.

    Example:
        >>> import numpy as np, tarvel
        >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
        >>> fig = tarvel.plot(p, quiet=True, bins=20)
        >>> len(fig.axes[0].patches)
        20
    """
    points = check_int(points, "points")
    if points < 2:
        raise ValueError("points = %d: must be at least 2" % points)
    settings = Settings(r_start, k_start, k_limit, rise_tolerance, patience, approx, smooth)
    arr = _sample(pvalues, stacklevel=2)
    fig = new_figure(figsize=figsize, dpi=dpi)
    ax = fig.add_subplot()
    with _Fitted(arr, settings, quiet, stacklevel=2) as f:
        res = f.result
        histogram(ax, arr, f.density, res.pi0, res.r, res.k, bins=bins, points=points)
    title = r"Bernstein estimate of $\pi_0$ from n = %d p-values" % res.n
    if res.n_missing:
        title += " (%d missing left out)" % res.n_missing
    ax.set_title(title)
    if path is None:
        return fig
    path = os.fspath(path)
    fig.savefig(path, format="png", dpi=dpi)
    return path
