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

    def run(params, seed32, x0, equity, debt, maturity, credit=False, horizon=math.nan):
        """With credit: the bit patterns of all nine outputs, one list each."""
        words = [float(params[k]).hex() for k in ("sigma", "r", "mu", "dt", "delta")]
        words += [str(seed32), str(len(x0))] + [float(x).hex() for x in x0]
        words.append(str(len(equity)))
        for e, k, t in zip(equity, debt, maturity):
            words += [float(e).hex(), float(k).hex(), float(t).hex()]
        if credit:
            words += ["credit", "nan" if math.isnan(horizon) else float(horizon).hex()]
        out = subprocess.run([driver], input=" ".join(words), capture_output=True, text=True, check=True).stdout
        rows = [line.split() for line in out.splitlines()]
        if rows and rows[0][0] == "BracketError":
            return ("BracketError", [int(w, 16) for w in rows[0][1:]])
        if credit:
            return [[int(row[c], 16) for row in rows] for c in range(9)]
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


# The clouds that the tables of cases name, as the cases' x0.
_NAMED_CLOUDS = {"cloud 470": lambda: _cloud(157.0, 470, 0.0005), "cloud far": lambda: _cloud(1e6, 50)}


@pytest.fixture
def firm_case(firm):
    """The small firm with a case's changes, a named cloud made into its
    values."""

    def make(changes):
        case = dict(firm)
        case.update(changes)
        if isinstance(case["x0"], str):
            case["x0"] = _NAMED_CLOUDS[case["x0"]]()
        return case

    return make


@pytest.fixture
def np_firm(firm):
    return {k: (np.array(v) if k != "params" else v) for k, v in firm.items()}


@pytest.fixture(scope="module")
def program():
    """The command-line program's path."""
    path = os.environ.get("STRUCTPF_CLI")
    if not path:
        pytest.skip("STRUCTPF_CLI is not set (run the tests through ctest)")
    return path


@pytest.fixture
def cli():
    """Runs the command-line program; returns its standard output."""
    program = os.environ.get("STRUCTPF_CLI")
    if not program:
        pytest.skip("STRUCTPF_CLI is not set (run the tests through ctest)")

    def run(*args, check=True):
        done = subprocess.run([program, *map(str, args)], capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"structpf {' '.join(map(str, args))} exited {done.returncode}: {done.stderr}")
        return done.stdout

    return run


PANEL_PARAMS = {"sigma": 0.25, "r": 0.03, "mu": 0.06, "dt": 0.004, "delta": 0.01}
# The panel's firms are short (30 to 40 observations), below the default
# minimum of observations.
PANEL_SETTINGS = {"r": 0.03, "dt": 0.004, "particles": 30, "seed": 7, "min_observations": 3}


def panel_rows():
    """A panel of four firms, each firm's rows together: three simulated firms of
    30 to 40 observations with a date and a sector beside them, and firm D,
    whose equity of 1e-300 against a debt of 100 no parameters explain, so
    that its estimation fails while the others go on."""
    import structpf

    rows = []
    for name, n, seed in (("B", 40, 11), ("A", 30, 12), ("C", 35, 13)):
        sim = structpf.simulate(PANEL_PARAMS, asset_value=150.0, debt=100.0, maturity=1.0, observations=n,
                                seed=seed)
        for k in range(n):
            rows.append((k, name, f"2024-{1 + k // 28:02d}-{1 + k % 28:02d}", "energy" if name != "C" else "retail",
                         float(sim.equity[k]), 100.0, 1.0 - k / 250))
    rows += [(k, "D", f"2024-01-{1 + k:02d}", "retail", 1e-300, 100.0, 1.0) for k in range(4)]
    rows.sort(key=lambda row: (row[1], row[0]))
    return [row[1:] for row in rows]


@pytest.fixture
def panel_csv(tmp_path):
    """The panel as a CSV file, every number as Python's shortest exact text."""
    path = tmp_path / "panel.csv"
    lines = ["firm,date,sector,equity,debt,maturity"]
    lines += [f"{f},{d},{s},{e!r},{k!r},{t!r}" for f, d, s, e, k, t in panel_rows()]
    path.write_text("\n".join(lines) + "\n")
    return path


def read_panel(path):
    import pandas as pd

    return pd.read_csv(path, float_precision="round_trip")


def numbers(estimates):
    """Every cell of a frame of estimates but the wall time, numbers as bit
    patterns."""
    kept = estimates.drop(columns="elapsed_seconds")
    return [[bits([v])[0] if isinstance(v, float) else v for v in row] for row in kept.itertuples(index=False)]


class Interrupted(Exception):
    pass


def seconds_to_stop_on_ctrl_c(call, after=0.3):
    """Sends SIGINT to this process `after` seconds into call(), whose
    handler raises Interrupted; returns the seconds until call() gave up."""
    import signal
    import threading
    import time

    def interrupt(signum, frame):
        raise Interrupted

    previous = signal.signal(signal.SIGINT, interrupt)
    try:
        timer = threading.Timer(after, os.kill, (os.getpid(), signal.SIGINT))
        start = time.perf_counter()
        timer.start()
        with pytest.raises(Interrupted):
            call()
        stopped = time.perf_counter() - start
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    return stopped
