"""structpf.sample(): the program's draws bit for bit, its summary, its
refusals and the posterior's plot."""

import csv
import io
import os
import subprocess

import matplotlib
import pytest
import structpf
from conftest import bits

matplotlib.use("Agg")

PARAMS = {"sigma": 0.25, "r": 0.03, "mu": 0.06, "dt": 0.004, "delta": 0.01}
# The firms here are short, below the default minimum of observations.
SETTINGS = dict(r=0.03, dt=0.004, particles=40, seed=9, chains=2, iterations=24, burn_in=10, thin=3, min_observations=3)


def small_firm(n=40):
    return structpf.simulate(PARAMS, asset_value=150.0, debt=100.0, maturity=1.0, observations=n, seed=5)


def test_the_draws_and_summary_are_the_programs(tmp_path):
    program = os.environ.get("STRUCTPF_CLI")
    if not program:
        pytest.skip("STRUCTPF_CLI is not set (run the tests through ctest)")
    firm = small_firm()
    lines = ["equity,debt,maturity"] + [f"{e!r},{k!r},{t!r}" for e, k, t in
                                        zip(map(float, firm.equity), map(float, firm.debt), map(float, firm.maturity))]
    (tmp_path / "firm.csv").write_text("\n".join(lines) + "\n")
    priors = {"delta": "lognormal:0.01,1"}
    subprocess.run([program, "sample", str(tmp_path / "firm.csv"), "--r", "0.03", "--dt", "0.004", "--particles", "40",
                    "--seed", "9", "--chains", "2", "--iterations", "24", "--burn-in", "10", "--thin", "3", "--min-observations", "3",
                    "--prior-delta", priors["delta"], "--threads", "2", "--out", str(tmp_path / "draws.csv"),
                    "--summary", str(tmp_path / "summary.csv")], check=True, capture_output=True)
    with pytest.warns(RuntimeWarning, match="ESS"):
        post = structpf.sample(firm.equity, firm.debt, firm.maturity, priors=priors, threads=3, **SETTINGS)
    rows = list(csv.DictReader(io.StringIO((tmp_path / "draws.csv").read_text())))
    assert len(rows) == len(post.draws) == 2 * 8
    for column in post.draws.columns:
        assert bits([float(row[column]) for row in rows]) == bits(post.draws[column]), column
    summary = list(csv.DictReader(io.StringIO((tmp_path / "summary.csv").read_text())))
    assert [row["quantity"] for row in summary] == list(post.summary.index)
    for column in post.summary.columns:
        assert bits([float(row[column]) for row in summary]) == bits(post.summary[column]), column
    assert post.priors == {"sigma": "loguniform:1e-04,10", "mu": "uniform:-10,10", "delta": "lognormal:0.01,1"}
    assert post.particles == 40 and post.loglik_sd > 0


def test_refuses_what_it_cannot_take():
    firm = small_firm(20)
    for priors, error, says in (({"delta": "beta:1,2"}, ValueError, "names no family"),
                                ({"nu": "normal:0,1"}, ValueError, "maps sigma, mu or delta"),
                                ("normal:0,1", TypeError, "must be a mapping")):
        with pytest.raises(error, match=says):
            structpf.sample(firm.equity, firm.debt, firm.maturity, priors=priors, **SETTINGS)
    with pytest.raises(ValueError, match="iterations"):
        structpf.sample(firm.equity, firm.debt, firm.maturity, **{**SETTINGS, "iterations": 11})
    with pytest.raises(TypeError, match="particles"):
        structpf.sample(firm.equity, firm.debt, firm.maturity, **{**SETTINGS, "particles": "many"})
    with pytest.raises(ValueError, match=r"^the series has 20 observations, fewer than the minimum of 50 for a "
                                         r"posterior \(min_observations= lowers it, down to 3\)$"):
        structpf.sample(firm.equity, firm.debt, firm.maturity, **{**SETTINGS, "min_observations": None})


def test_plot_posterior_draws_a_trace_and_a_density_per_parameter():
    firm = small_firm(20)
    with pytest.warns(RuntimeWarning):
        post = structpf.sample(firm.equity, firm.debt, firm.maturity, **SETTINGS)
    fig = structpf.plot_posterior(post)
    assert len(fig.axes) == 6
    assert [ax.get_ylabel() for ax in fig.axes[::2]] == ["sigma", "mu", "delta"]
    with pytest.raises(ValueError, match="no column 'rho'"):
        structpf.plot_posterior(post, parameters=("rho",))
