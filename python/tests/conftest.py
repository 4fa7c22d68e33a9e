"""Shared fixtures: a small firm, and the C++ reference run of the library."""

import math
import os
import struct
import subprocess

import numpy as np
import pytest

PARAMS = {"sigma": 0.25, "r": 0.03, "mu": 0.05, "dt": 1 / 250, "delta": 0.01}


def _cloud(centre, m, spread=0.002):
    """m log asset values around ln(centre), deliberately not in order."""
    return [math.log(centre) + spread * ((7 * i) % m - m / 2) for i in range(m)]


@pytest.fixture
def firm():
    """Ten observations of a firm with debt 100 and one year to maturity."""
    equity = [60.0, 61.2, 59.8, 58.1, 60.5, 62.0, 63.3, 61.9, 60.2, 59.0]
    n = len(equity)
    return {
        "params": dict(PARAMS),
        "x0": _cloud(157.0, 50),
        "equity": equity,
        "debt": [100.0] * n,
        "maturity": [1.0 - k / 250 for k in range(n)],
    }


def bits(values):
    """The 64-bit patterns of an array of doubles."""
    return [struct.unpack("<Q", struct.pack("<d", float(v)))[0] for v in values]


@pytest.fixture
def reference():
    """Runs the library's RunFilter through the C++ driver; returns the bit
    patterns of both outputs, or ("BracketError", three bit patterns)."""
    driver = os.environ.get("STRUCTPF_FILTER_BITS_DRIVER")
    if not driver:
        pytest.skip("STRUCTPF_FILTER_BITS_DRIVER is not set (run the tests through ctest)")

    def run(params, seed32, x0, equity, debt, maturity):
        words = [float(params[k]).hex() for k in ("sigma", "r", "mu", "dt", "delta")]
        words += [str(seed32), str(len(x0))] + [float(x).hex() for x in x0]
        words.append(str(len(equity)))
        for e, k, t in zip(equity, debt, maturity):
            words += [float(e).hex(), float(k).hex(), float(t).hex()]
        out = subprocess.run([driver], input=" ".join(words), capture_output=True, text=True, check=True).stdout
        rows = [line.split() for line in out.splitlines()]
        if rows and rows[0][0] == "BracketError":
            return ("BracketError", [int(w, 16) for w in rows[0][1:]])
        return [int(a, 16) for a, _ in rows], [int(b, 16) for _, b in rows]

    return run


def as_int32(seed):
    """The low 32 bits of the truncated seed, as a signed 32-bit integer:
    computed here with Python's exact integers, independently of the module."""
    low = math.trunc(seed) % 2**32
    return low - 2**32 if low >= 2**31 else low


@pytest.fixture
def cloud():
    return _cloud


@pytest.fixture
def np_firm(firm):
    return {k: (np.array(v) if k != "params" else v) for k, v in firm.items()}
