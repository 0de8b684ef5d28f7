import os
import pathlib
import warnings

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
PACKAGE_ROOT = pathlib.Path(__file__).resolve().parents[1]
EXAMPLE = ROOT / "data" / "example-pvalues.txt"


def read_pvalues(path):
    """One value per line; '#' comment lines and blank lines skipped."""
    values = []
    with open(path) as fh:
        for line in fh:
            text = line.strip()
            if text and not text.startswith("#"):
                values.append(float(text))
    return values


@pytest.fixture(scope="session")
def example_pvalues():
    return read_pvalues(EXAMPLE)


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("TARVEL_CLI")
    if not path:
        pytest.skip("TARVEL_CLI is not set (path of the tarvel command line)")
    if not os.access(path, os.X_OK):
        pytest.fail("TARVEL_CLI=%s is not an executable" % path)
    return path



@pytest.fixture(scope="session")
def client():
    """A Dask cluster of two worker processes of one thread each, shared by
    every Dask test: tasks run in other processes, so whatever they receive
    (tallies, fits) travels pickled, as on a real cluster."""
    pytest.importorskip("dask.dataframe")
    distributed = pytest.importorskip("distributed")
    with warnings.catch_warnings():
        # Debian's tornado and distributed disagree about the event loop.
        warnings.simplefilter("ignore", DeprecationWarning)
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           dashboard_address=":0")
    with cluster, distributed.Client(cluster) as c:
        yield c
