"""A picture of the estimate: the p-value histogram, the Bernstein density
of the chosen k and the pi0 level."""

import os

from . import _arrays as A
from ._estimate import Settings, _estimate, _sample

__all__ = ["plot"]


def plot(pvalues, *, r_start=2, k_start=10, k_limit=100, rise_tolerance=2, patience=2,
         approx=True, smooth=True, quiet=False, path=None, bins=50, figsize=(8.0, 5.0), dpi=100,
         points=501):
    """Plots the estimate for the p-values (search settings as for pi0).

    With path, the figure is written there as a PNG of figsize * dpi pixels
    (Agg renderer) and the path is returned; without, the
    matplotlib.figure.Figure is returned (it is not registered with pyplot).
    """
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    import numpy as np

    points = A.integer(points, "points")
    if points < 2:
        raise ValueError("points must be at least 2, got %d" % points)
    settings = Settings(r_start, k_start, k_limit, rise_tolerance, patience, approx, smooth)
    sample, missing = _sample(pvalues, stacklevel=2)
    result, heights = _estimate(sample, missing, settings, quiet)

    from ._core import Bf

    x = np.linspace(0.0, 1.0, points)
    curve = Bf(heights, x)

    fig = Figure(figsize=figsize, dpi=dpi)
    FigureCanvasAgg(fig)
    ax = fig.add_subplot()
    ax.hist(np.asarray(sample), bins=bins, range=(0.0, 1.0), density=True,
            color="#c6dbef", edgecolor="#6baed6", linewidth=0.5, label="p-values (density)")
    ax.plot(x, curve, color="#08519c", linewidth=2.0,
            label="Bernstein density, k = %d" % result.k)
    ax.axhline(result.pi0, color="#d94801", linestyle="--", linewidth=1.5,
               label=r"$\hat\pi_0$ = %.4f (mean at the r = %d grid points below 1)" % (result.pi0, result.r))
    ax.set_xlim(0.0, 1.0)
    ax.set_ylim(bottom=0.0)
    ax.set_xlabel("p-value")
    ax.set_ylabel("density")
    title = r"Bernstein estimate of $\pi_0$ from n = %d p-values" % result.n
    if result.n_missing:
        title += " (%d missing left out)" % result.n_missing
    ax.set_title(title)
    ax.legend(loc="upper right")
    if path is None:
        return fig
    path = os.fspath(path)
    fig.savefig(path, format="png", dpi=dpi)
    return path
