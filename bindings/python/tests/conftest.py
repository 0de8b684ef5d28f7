import os
import pathlib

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

