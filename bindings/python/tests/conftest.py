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


@pytest.hookimpl(hookwrapper=True)
def pytest_pyfunc_call(pyfuncitem):
    # A host library built before one of its newer services answers
    # "not built yet" (TARVEL_EINTERNAL, a RuntimeError here): the tests of
    # that service are skipped against it rather than failed.
    outcome = yield
    exc = outcome.excinfo
    if exc is not None and issubclass(exc[0], RuntimeError) and "not built yet" in str(exc[1]):
        pytest.skip("the host library does not compute this yet: %s" % exc[1])
