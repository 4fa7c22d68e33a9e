"""structpf.simulate and structpf.estimate: bit-identity with the command-line
program, argument handling, threads, interruption and the results' repr."""

import json
import math
import os
import re
import subprocess
import threading

import numpy as np
import pytest
import structpf
from conftest import bits, seconds_to_stop_on_ctrl_c

PARAMS = {"sigma": 0.25, "r": 0.03, "mu": 0.06, "dt": 0.004, "delta": 0.01}


@pytest.fixture
def cli():
    program = os.environ.get("STRUCTPF_CLI")
    if not program:
        pytest.skip("STRUCTPF_CLI is not set (run the tests through ctest)")

    def run(*args):
        return subprocess.run([program, *map(str, args)], capture_output=True, text=True, check=True).stdout

    return run


def write_csv(path, firm):
    """The series as CSV, every number as Python's shortest exact text."""
    lines = ["equity,debt,maturity"]
    lines += [f"{e!r},{k!r},{t!r}" for e, k, t in zip(map(float, firm.equity), map(float, firm.debt),
                                                    map(float, firm.maturity))]
    path.write_text("\n".join(lines) + "\n")


def small_firm(n=60, seed=42):
    return structpf.simulate(PARAMS, asset_value=150.0, debt=100.0, maturity=1.0, observations=n, seed=seed)


# --- Bit-identity with the command-line program -----------------------------------

def test_simulate_matches_the_program(cli):
    out = cli("simulate", "--sigma", 0.25, "--r", 0.03, "--mu", 0.06, "--dt", 0.004, "--delta", 0.01,
              "--asset-value", 150, "--debt", 100, "--maturity", 1, "--observations", 60, "--seed", 42)
    rows = [line.split(",") for line in out.splitlines()[1:]]
    firm = small_firm()
    for column, series in ((1, firm.equity), (2, firm.debt), (3, firm.maturity), (4, firm.asset_value)):
        assert bits([float(row[column]) for row in rows]) == bits(series)


def test_filter_matches_the_program(cli, tmp_path):
    firm = small_firm()
    write_csv(tmp_path / "firm.csv", firm)
    x0 = [math.log(150.0) + 0.003 * ((11 * i) % 40 - 20) for i in range(40)]
    (tmp_path / "x0.txt").write_text("".join(f"{x!r}\n" for x in x0))
    out = json.loads(cli("filter", tmp_path / "firm.csv", "--sigma", 0.25, "--r", 0.03, "--mu", 0.06,
                         "--dt", 0.004, "--delta", 0.01, "--particles", 40, "--seed", 4000000000,
                         "--x0", tmp_path / "x0.txt", "--json"))
    # The program takes 4000000000 as its 32 bits; here it is the same integer.
    loglik, mean_v = structpf.filter(PARAMS, x0, firm.equity, firm.debt, firm.maturity, seed=4000000000)
    assert bits([row["loglik"] for row in out["rows"]]) == bits(loglik)
    assert bits([row["mean_asset_value"] for row in out["rows"]]) == bits(mean_v)


@pytest.mark.parametrize("start", [None, {"sigma": 0.3, "delta": 0.02}])
def test_estimate_matches_the_program(cli, tmp_path, start):
    firm = small_firm()
    write_csv(tmp_path / "firm.csv", firm)
    args = ["estimate", tmp_path / "firm.csv", "--r", 0.03, "--dt", 0.004, "--particles", 50, "--seed", 7, "--json"]
    if start:
        args += ["--start", ",".join(f"{k}={v!r}" for k, v in start.items())]
    want = json.loads(cli(*args))
    fit = structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=0.004, particles=50, seed=7,
                            start=start)
    got = {"sigma": fit.estimates.sigma, "mu": fit.estimates.mu, "delta": fit.estimates.delta,
           "sigma_se": fit.std_errors.sigma, "mu_se": fit.std_errors.mu, "delta_se": fit.std_errors.delta,
           "sigma_start": fit.start.sigma, "mu_start": fit.start.mu, "delta_start": fit.start.delta,
           "loglik": fit.loglik}
    for name, (lower, upper, kind) in fit.intervals.items():
        got[name + "_lower"], got[name + "_upper"] = lower, upper
        assert kind == want[name + "_interval"], name
        assert fit.on_edge[name] == (want[name + "_on_edge"] == 1), name
    # The last observation's credit measures at the estimate and its 95 %
    # intervals at the program's 40 parameter draws.
    for name in ("dd", "pd", "asset_value_q05", "asset_value_q95", *structpf.CreditResult.interval_fields):
        got["last_" + name] = getattr(fit, "last_" + name)
    for name, value in got.items():
        assert bits([value]) == bits([want[name]]), name
    assert (fit.evaluations, fit.hessian_evaluations, fit.profile_evaluations, fit.note) == (
        want["evaluations"], want["hessian_evaluations"], want["profile_evaluations"], want["note"])
    if start:
        assert (fit.start.sigma, fit.start.delta) == (0.3, 0.02)


# --- Results -------------------------------------------------------------------------

def test_simulation_holds_its_inputs():
    firm = small_firm(n=5)
    assert len(firm) == 5 and firm.seed == 42 and firm.params == PARAMS
    assert np.all(firm.debt == 100.0) and np.all(firm.maturity == 1.0)
    assert abs(firm.asset_value[0] - 150.0) < 1e-12
    assert repr(firm).startswith("Simulation(observations=5, sigma=0.25, r=0.03, mu=0.06, dt=0.004, delta=0.01")
    # A simulation feeds filter() directly.
    loglik, _ = structpf.filter(firm.params, np.log(firm.asset_value[:1]).repeat(10), firm.equity, firm.debt,
                                firm.maturity, seed=1)
    assert np.all(np.isfinite(loglik))


def test_estimate_repr_and_fields():
    firm = small_firm()
    fit = structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=0.004, particles=50, seed=7)
    text = repr(fit)
    assert text.splitlines()[0] == "Estimate from 60 observations (50 particles, seed 7, r 0.03, dt 0.004)"
    for name in ("sigma", "mu", "delta"):
        line = next(line for line in text.splitlines() if line.split()[:1] == [name])
        assert line.split()[1:4] == ["%.6g" % getattr(fit.estimates, name), "%.6g" % getattr(fit.std_errors, name),
                                     "%.6g" % getattr(fit.start, name)]
        lower, upper, kind = fit.intervals[name]
        assert line.split()[4:] == ["[%.6g," % lower, "%.6g]" % upper, kind]
    assert "log-likelihood %.10g" % fit.loglik in text
    sigma, mu, delta = fit.estimates
    assert structpf.Parameters(sigma, mu, delta) == fit.estimates
    assert repr(fit.estimates) == f"Parameters(sigma={sigma!r}, mu={mu!r}, delta={delta!r})"
    assert fit.elapsed_seconds > 0 and fit.evaluations > 0 and fit.hessian_evaluations > 0


def test_an_estimate_as_params_gives_its_last_intervals():
    """filter_credit at an Estimate, every particle at the first inversion as
    the estimate's runs start: its last observation's intervals are the
    estimate's, its covariance (symmetric only to rounding) passes back as
    covariance=, and draws=0 leaves the intervals out."""
    firm = small_firm()
    fit = structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=0.004, particles=50, seed=7)
    assert fit.draws == 40 and fit.horizon is None and fit.covariance.shape == (3, 3)
    assert np.all(np.linalg.eigvalsh(fit.covariance) > 0)
    assert fit.last_pd_lower < fit.last_pd < fit.last_pd_upper
    assert fit.last_asset_value_lower < fit.last_asset_value_q05 < fit.last_asset_value_q95 < fit.last_asset_value_upper
    assert "95 % intervals with the parameters' uncertainty: V [" in repr(fit)
    drawn = structpf.filter_credit(fit, None, firm.equity, firm.debt, firm.maturity, seed=7, particles=50, draws=40)
    for name in structpf.CreditResult.interval_fields:
        assert bits([getattr(drawn, name)[-1]]) == bits([getattr(fit, "last_" + name)]), name
    assert bits([drawn.pd[-1], drawn.dd[-1]]) == bits([fit.last_pd, fit.last_dd])
    params = dict(PARAMS, **dict(zip(("sigma", "mu", "delta"), fit.estimates)))
    wald = structpf.filter_credit(params, None, firm.equity, firm.debt, firm.maturity, seed=7, particles=50,
                                  draws=40, covariance=fit.covariance)
    assert np.all(wald.pd_lower <= wald.pd_upper)
    none = structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=0.004, particles=50, seed=7, draws=0,
                             horizon=0.5)
    assert math.isnan(none.last_pd_lower) and none.last_pd < fit.last_pd and "parameter draws" not in repr(none)
    assert bits([none.loglik]) == bits([fit.loglik])


# --- Refused arguments -----------------------------------------------------------------

SIMULATE_BAD = [
    ("zero sigma", {"params": dict(PARAMS, sigma=0.0)}, ValueError, "params sigma must be positive"),
    ("zero dt", {"params": dict(PARAMS, dt=0.0)}, ValueError, "params dt must be positive"),
    ("negative dt", {"params": dict(PARAMS, dt=-0.004)}, ValueError, "params dt must not be negative"),
    ("negative delta", {"params": dict(PARAMS, delta=-0.01)}, ValueError, "params delta must not be negative"),
    ("nan mu", {"params": dict(PARAMS, mu=math.nan)}, ValueError, "params mu must be finite"),
    ("zero asset value", {"asset_value": 0.0}, ValueError, "asset_value must be positive"),
    ("negative debt", {"debt": -1.0}, ValueError, "debt must be positive"),
    ("infinite maturity", {"maturity": math.inf}, ValueError, "maturity must be finite"),
    ("no observations", {"observations": 0}, ValueError, r"observations must lie in \[1, 2147483647\]"),
    ("too many observations", {"observations": 2**31}, ValueError, "observations must lie in"),
    ("float observations", {"observations": 5.0}, TypeError, "observations must be an integer"),
    ("string seed", {"seed": "1"}, TypeError, "seed must be an integer or a real number"),
]


@pytest.mark.parametrize("what,change,error,message", SIMULATE_BAD, ids=[row[0] for row in SIMULATE_BAD])
def test_simulate_refuses(what, change, error, message):
    args = dict(params=PARAMS, asset_value=150.0, debt=100.0, maturity=1.0, observations=5, seed=1)
    args.update(change)
    with pytest.raises(error, match=message):
        structpf.simulate(**args)


ESTIMATE_BAD = [
    ("two observations", {"equity": [50.0, 51.0], "debt": [100.0] * 2, "maturity": [1.0] * 2}, ValueError,
     "the series has 2 observations, fewer than the minimum of 50 for an estimation"),
    ("a minimum below 3", {"min_observations": 2}, ValueError, r"min_observations must lie in \[3, "),
    ("unequal lengths", {"debt": [100.0] * 59}, ValueError, "equal lengths, got 60, 59 and 60"),
    ("nan equity", {"equity": [math.nan] * 60}, ValueError, r"equity\[0\] is nan"),
    ("negative equity", {"equity": [-50.0] * 60}, ValueError, r"equity must not hold negative values"),
    ("equity a column", {"equity": np.full((60, 1), 50.0)}, ValueError, r"shape \(60, 1\); pass numpy.ravel"),
    ("nan r", {"r": math.nan}, ValueError, "r must be finite"),
    ("zero dt", {"dt": 0.0}, ValueError, "dt must be positive"),
    ("two particles", {"particles": 2}, ValueError, r"particles must lie in \[3, "),
    ("particles a float", {"particles": 50.0}, TypeError, "particles must be an integer"),
    ("seed out of range", {"seed": 2**64}, ValueError, "seed must lie in"),
    ("start key misspelt", {"start": {"sigam": 0.3}}, ValueError, "start has the key 'sigam'"),
    ("start outside the box", {"start": {"sigma": -0.3}}, ValueError, "start sigma"),
    ("start not finite", {"start": {"delta": math.inf}}, ValueError, "start delta must be finite"),
    ("start a string", {"start": {"mu": "0.1"}}, TypeError, "start mu must be a real number"),
    ("negative draws", {"draws": -1}, ValueError, r"draws must lie in \[0, 100000\]"),
    ("draws a float", {"draws": 40.0}, TypeError, "draws must be an integer"),
    ("zero horizon", {"horizon": 0.0}, ValueError, "horizon must be positive"),
]


@pytest.mark.parametrize("what,change,error,message", ESTIMATE_BAD, ids=[row[0] for row in ESTIMATE_BAD])
def test_estimate_refuses(what, change, error, message):
    firm = small_firm()
    args = dict(equity=firm.equity, debt=firm.debt, maturity=firm.maturity, r=0.03, dt=0.004, particles=50, seed=7)
    args.update(change)
    with pytest.raises(error, match=message):
        structpf.estimate(**args)


def test_estimate_keyword_only():
    firm = small_firm()
    with pytest.raises(TypeError):
        structpf.estimate(firm.equity, firm.debt, firm.maturity, 0.03, 0.004, 50, 7)


def test_rates_and_steps_per_observation():
    # One per observation that repeat one number give its estimate bit for
    # bit, a percent in percent too; the settings say what they were.
    firm = small_firm()
    n = len(firm.equity)
    kw = {"particles": 30, "seed": 7, "threads": 1}
    one = structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=0.004, **kw)
    each = structpf.estimate(firm.equity, firm.debt, firm.maturity, r=[0.03] * n, dt=np.full(n, 0.004), **kw)
    percent = structpf.estimate(firm.equity, firm.debt, firm.maturity, r=[3.0] * n, dt=0.004, rate_unit="percent",
                                **kw)
    for fit in (each, percent):
        assert bits([*fit.estimates, *fit.std_errors, fit.loglik]) == bits([*one.estimates, *one.std_errors,
                                                                          one.loglik])
    assert bits(each.r) == bits([0.03] * n) and bits(each.dt) == bits([0.004] * n)
    assert "r per observation, dt per observation" in repr(each)
    with pytest.raises(ValueError, match=re.escape("r = 3.0 looks like a percent: divide by 100 or pass "
                                                   "rate_unit='percent'")):
        structpf.estimate(firm.equity, firm.debt, firm.maturity, r=3.0, dt=0.004, **kw)
    with pytest.raises(ValueError, match=re.escape("r[2] = -1.5 looks like a percent")):
        structpf.estimate(firm.equity, firm.debt, firm.maturity, r=[0.01, 0.02, -1.5] + [0.0] * (n - 3), dt=0.004,
                          **kw)
    with pytest.raises(ValueError, match=re.escape(f"dt holds 3 values; expected {n}, one per equity value")):
        structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=[0.004] * 3, **kw)
    with pytest.raises(ValueError, match=re.escape("dt[1] must be positive, got 0.0")):
        structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=[0.004, 0.0] + [0.004] * (n - 2),
                          **kw)
    with pytest.raises(ValueError, match="rate_unit must be 'decimal' or 'percent', got 'bp'"):
        structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=0.004, rate_unit="bp", **kw)


def test_estimate_bracket_failure(capsys):
    # At a riskless rate of -1 the discounted debt due in 800 years
    # overflows: the first inversion cannot bracket.
    firm = small_firm()
    maturity = np.array(firm.maturity)
    maturity[0] = 800.0
    with pytest.raises(structpf.BracketError) as caught:
        structpf.estimate(firm.equity, firm.debt, maturity, r=-1.0, dt=0.004, particles=50, seed=7)
    assert caught.value.equity == firm.equity[0]
    assert len(capsys.readouterr().out.splitlines()) == 3


# --- Threads and interruption --------------------------------------------------------------

def test_estimates_on_threads_equal_one_thread():
    firms = [small_firm(n=40, seed=s) for s in (1, 2, 3)]

    def fit(firm):
        return structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=0.004, particles=30, seed=5,
                                 min_observations=40)

    want = [fit(f) for f in firms]
    got = [None] * len(firms)
    threads = [threading.Thread(target=lambda i=i: got.__setitem__(i, fit(firms[i]))) for i in range(len(firms))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(want, got):
        assert bits(list(a.estimates) + list(a.std_errors) + [a.loglik]) == \
            bits(list(b.estimates) + list(b.std_errors) + [b.loglik])
    # Threads inside the filter runs change nothing either.
    inside = structpf.estimate(firms[0].equity, firms[0].debt, firms[0].maturity, r=0.03, dt=0.004, particles=30,
                               seed=5, threads=3, min_observations=40)
    assert bits(list(inside.estimates) + list(inside.std_errors) + [inside.loglik]) == \
        bits(list(want[0].estimates) + list(want[0].std_errors) + [want[0].loglik])


def test_ctrl_c_stops_an_estimation():
    firm = small_firm(n=400)

    def fit():
        return structpf.estimate(firm.equity, firm.debt, firm.maturity, r=0.03, dt=0.004, particles=400, seed=5)

    stopped = seconds_to_stop_on_ctrl_c(fit)
    # The whole estimation takes many times longer than the time to the
    # signal plus one evaluation.
    assert stopped < 3.0, stopped
