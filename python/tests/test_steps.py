"""Steps from dates on the generator's panel, whose truth is known: a firm
halted for ten trading days is estimated near its true sigma once its
observation after the halt counts eleven steps; firms that miss no trading
day get the same bits with steps of rows and of trading days; the intervals
hold the truth; and Python counts the steps as the program does, bit for
bit."""

import os
import subprocess

import numpy as np
import pandas as pd
import pytest
import structpf
from conftest import bits

PREPARE = ["--price-column", "price", "--shares-column", "shares", "--equity-scale", "0.001", "--rate-unit",
           "percent"]
HALTED = ["F00003", "F00006"]


def read(path):
    return pd.read_csv(path, float_precision="round_trip")


def make_panel(tmp_path_factory, program, firms, years):
    generator = os.environ.get("STRUCTPF_RAW_PANEL")
    if not generator:
        pytest.skip("STRUCTPF_RAW_PANEL is not set (run the tests through ctest)")
    folder = tmp_path_factory.mktemp(f"raw{firms}x{years}")
    subprocess.run([generator, "--out-dir", folder, "--firms", str(firms), "--years", str(years), "--no-assets"],
                   check=True)
    subprocess.run([program, "prepare", "--equity", folder / "equity.csv", "--balance-sheet",
                    folder / "balance_sheet.csv", "--rates", folder / "rates.csv", *PREPARE, "--out",
                    folder / "panel.csv"], check=True, capture_output=True)
    return folder


@pytest.fixture(scope="module")
def long_panel(tmp_path_factory, program):
    """Six firms over four years (about 1,000 trading days each)."""
    return make_panel(tmp_path_factory, program, 6, 4)


@pytest.fixture(scope="module")
def short_panel(tmp_path_factory, program):
    """Eight firms over two years: F00005, F00007 and the late listing F00008
    miss no trading day; F00001 and F00002 miss one (a row without a price),
    F00003 and F00006 ten (halts), F00004 a quarter (no long-term debt)."""
    return make_panel(tmp_path_factory, program, 8, 2)


def estimate(program, folder, out, *flags):
    subprocess.run([program, "estimate", folder / "panel.csv", "--firm-column", "firm", "--r-column", "r", "--dt",
                    "0.004", "--seed", "7", "--threads", "6", "--out", out, *flags], check=True, capture_output=True)
    return read(out).set_index("firm")


@pytest.fixture(scope="module")
def long_estimates(long_panel, program):
    """Every firm with trading steps, and the halted firms (a shard of the
    same file, so on the same calendar) with steps of rows."""
    trading = estimate(program, long_panel, long_panel / "trading.csv", "--particles", "200")
    rows = estimate(program, long_panel, long_panel / "rows.csv", "--particles", "200", "--steps", "rows",
                    "--shard", "2/3")
    return trading, rows


def test_the_halted_firms_sigma_is_near_the_truth_with_trading_steps(long_panel, long_estimates):
    truth = read(long_panel / "truth.csv").set_index("firm")
    trading, rows = long_estimates
    assert list(rows.index) == HALTED
    for firm in HALTED:
        fit = trading.loc[firm]
        assert abs(fit["sigma"] - truth.loc[firm, "sigma"]) < 1.5 * fit["sigma_se"], firm
        assert fit["steps"] == "trading" and rows.loc[firm, "steps"] == "rows"
        assert rows.loc[firm, "sigma"] != fit["sigma"]


def test_the_intervals_of_sigma_and_delta_hold_the_truth_for_all_but_one_firm(long_panel, long_estimates):
    truth = read(long_panel / "truth.csv").set_index("firm")
    trading, _ = long_estimates
    for name in ("sigma", "delta"):
        held = (trading[f"{name}_lower"] <= truth[name]) & (truth[name] <= trading[f"{name}_upper"])
        assert held.sum() >= len(trading) - 1, (name, trading[[f"{name}_lower", f"{name}_upper"]], truth[name])


def test_rows_and_trading_days_differ_only_for_firms_that_miss_a_day(short_panel, program):
    flags = ["--particles", "20", "--min-observations", "100"]
    rows = estimate(program, short_panel, short_panel / "rows.csv", *flags, "--steps", "rows")
    trading = estimate(program, short_panel, short_panel / "trading.csv", *flags)
    columns = ["sigma", "mu", "delta", "loglik", "last_pd"]
    same = [firm for firm in rows.index if bits(rows.loc[firm, columns]) == bits(trading.loc[firm, columns])]
    assert same == ["F00005", "F00007", "F00008"]


def test_python_counts_the_steps_as_the_program_does(short_panel, program):
    panel = read(short_panel / "panel.csv")
    halted = panel[panel["firm"].isin(["F00003", "F00005", "F00006"])]
    halted.to_csv(short_panel / "three.csv", index=False)
    calendar = short_panel / "calendar.csv"
    settings = {"r": "r", "dt": 0.004, "particles": 20, "seed": 7, "min_observations": 100, "threads": 2}
    for steps, extra in (("trading", ["--calendar", calendar]), ("weekdays", [])):
        out = short_panel / f"three_{steps}.csv"
        subprocess.run([program, "estimate", short_panel / "three.csv", "--firm-column", "firm", "--r-column", "r",
                        "--dt", "0.004", "--particles", "20", "--seed", "7", "--min-observations", "100",
                        "--steps", steps, *extra, "--out", out], check=True, capture_output=True)
        ours = read(out)
        given = {"calendar": calendar} if steps == "trading" else {}
        fits = structpf.estimate_panel(halted, steps=steps, **given, **settings)
        for name in ("sigma", "mu", "delta", "loglik"):
            assert bits(fits[name]) == bits(ours[name]), (steps, name)
    # The calendar as dates gives what its file gives.
    days = pd.to_datetime(read(calendar)["date"])
    filtered = [structpf.filter_panel(halted, fits, particles=20, seed=7, r="r", dt=0.004, calendar=c)
                for c in (calendar, days)]
    assert bits(filtered[0]["loglik"]) == bits(filtered[1]["loglik"])


@pytest.mark.parametrize("steps, calendar, message", [
    ("weekly", None, "steps must be 'rows', 'trading' or 'weekdays', got 'weekly'"),
    ("weekdays", ["2024-01-02"], "calendar= is for steps='trading', not with steps='weekdays'"),
    ("trading", ["2024-01-02", "2024-01-04"], "firm 'A': row 1: 2024-01-03 is not a trading day of the calendar"),
    ("weekdays", None, "firm 'B': row 3: 2024-01-06 is a Saturday, which steps='weekdays' does not count"),
])
def test_steps_and_calendars_that_do_not_fit_are_refused(steps, calendar, message):
    df = pd.DataFrame({"firm": ["A", "A", "B", "B"], "date": ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-06"],
                       "equity": 50.0, "debt": 100.0, "maturity": 1.0})
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        structpf.estimate_panel(df, r=0.03, dt=0.004, particles=5, seed=1, min_observations=3, steps=steps,
                                calendar=calendar)


def test_steps_need_dates_and_one_dt():
    df = pd.DataFrame({"firm": "A", "equity": [50.0, 51.0, 52.0], "debt": 100.0, "maturity": 1.0})
    with pytest.raises(ValueError, match="steps='trading' needs dates"):
        structpf.estimate_panel(df, r=0.03, dt=0.004, particles=5, seed=1, min_observations=3, steps="trading")
    df["date"] = ["2024-01-02", "2024-01-03", "2024-01-05"]
    with pytest.raises(ValueError, match="with dt= one per row, pass steps='rows'"):
        structpf.estimate_panel(df, r=0.03, dt=np.full(3, 0.004), particles=5, seed=1, min_observations=3,
                                steps="weekdays")
