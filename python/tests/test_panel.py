"""structpf.estimate_panel and structpf.filter_panel: bit-identity with the
command-line program on one panel file, the frame's columns, index and
rows, failures per firm, progress, refusals, and the plot helper."""

import doctest
import io
import json
import os
import re
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
import structpf
from conftest import PANEL_PARAMS, PANEL_SETTINGS, bits, numbers, panel_rows, read_panel, seconds_to_stop_on_ctrl_c

ESTIMATE_FLAGS = [f"--{k.replace('_', '-')}={v!r}" for k, v in PANEL_SETTINGS.items()]


def in_order(values):
    """The sum from the first value to the last, as the likelihood adds."""
    total = 0.0
    for x in values:
        total += x
    return total


def cli_frame(text):
    """The program's CSV, its numbers read back exactly, without the settings
    it records after the results (from r on)."""
    header = text.split("\n", 1)[0].split(",")
    dates = [name for name in structpf._structpf._DATE_SPAN_COLUMNS if name in header]
    frame = pd.read_csv(io.StringIO(text), float_precision="round_trip", keep_default_na=False, na_values=["nan"],
                        parse_dates=dates)
    return frame.loc[:, :"note"]


def assert_same_estimates(got, want):
    """The same numbers bit for bit and the same notes, but that the program
    names the line of its file where a firm's filter stopped, which a frame
    has none of."""
    assert numbers(got.drop(columns="note")) == numbers(want.drop(columns="note"))
    assert list(got["note"]) == [re.sub(r" \(line \d+ of [^)]*\)", "", note) for note in want["note"]]


def estimate_quietly(df, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return structpf.estimate_panel(df, **{**PANEL_SETTINGS, **kw})


# --- Bit-identity with the command-line program -----------------------------------

def test_estimates_are_the_programs(cli, panel_csv, capsys):
    want = cli_frame(cli("estimate", panel_csv, "--firm-column", "firm", *ESTIMATE_FLAGS, check=False))
    with pytest.warns(RuntimeWarning, match=r"1 of 4 firms failed: 'D': the filter stopped at observation 1 of 4"):
        got = structpf.estimate_panel(read_panel(panel_csv), threads=3, **PANEL_SETTINGS)
    assert list(got.columns) == list(want.columns)
    assert list(got["firm"]) == list(want["firm"])
    assert_same_estimates(got, want)
    assert list(got["status"]) == ["ok", "ok", "ok", "failed"]
    # The order of the firms' first rows, as in the file.
    assert list(got["firm"]) == list(dict.fromkeys(f for f, *_ in panel_rows()))


def test_filtered_firms_are_the_programs(cli, panel_csv, tmp_path):
    df = read_panel(panel_csv)
    fits = estimate_quietly(df)
    got = filter_quietly(df, fits)
    for fit in fits[fits["status"] == "ok"].itertuples():
        rows = df[df["firm"] == fit.firm]
        (tmp_path / "one.csv").write_text("date,equity,debt,maturity\n" + "".join(
            f"{d},{e!r},{k!r},{t!r}\n" for d, e, k, t in rows[["date", "equity", "debt", "maturity"]].itertuples(
                index=False)))
        out = json.loads(cli("filter", tmp_path / "one.csv", f"--sigma={fit.sigma!r}", f"--mu={fit.mu!r}",
                             f"--delta={fit.delta!r}", "--r=0.03", "--dt=0.004", "--particles=30", "--seed=7",
                             "--json"))
        mine = got[got["firm"] == fit.firm]
        for name in structpf._structpf._filter_columns():
            assert bits(mine[name]) == bits([float(row[name]) for row in out["rows"]]), name
        # The filter starts where the estimation's likelihood did: its sum
        # after the first observation, in order, is the maximised
        # log-likelihood.
        assert bits([in_order(mine["loglik"].iloc[1:])]) == bits([fit.loglik])


def test_rates_from_a_column_are_the_programs(cli, panel_csv, tmp_path):
    # Each row's rate: a column of the frame, the program's --r-column; the
    # same rates as an array of one per row, or in percent, give the same
    # estimates and filters.
    df = read_panel(panel_csv)
    df["rate"] = np.where(df["date"] < "2024-02-01", 0.01, 0.045)
    df.to_csv(tmp_path / "rates.csv", index=False)
    flags = [f for f in ESTIMATE_FLAGS if not f.startswith("--r=")]
    want = cli_frame(cli("estimate", tmp_path / "rates.csv", "--firm-column", "firm", "--r-column", "rate", *flags,
                         check=False))
    settings = {k: v for k, v in PANEL_SETTINGS.items() if k != "r"}
    got = estimate_quietly(df, **settings, r="rate")
    assert_same_estimates(got, want)
    assert numbers(estimate_quietly(df, **settings, r=df["rate"].to_numpy() * 100, rate_unit="percent")) == \
        numbers(got)
    assert numbers(got) != numbers(estimate_quietly(df))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        by_name = structpf.filter_panel(df, got, r="rate", dt=0.004, particles=30, seed=7)
        by_row = structpf.filter_panel(df, got, r=list(df["rate"]), dt=[0.004] * len(df), particles=30, seed=7)
    for name in structpf._structpf._filter_columns():
        assert bits(by_name[name]) == bits(by_row[name]), name


def filter_quietly(df, params, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return structpf.filter_panel(df, params, r=0.03, dt=0.004, particles=30, seed=7, **kw)


# --- The frame: columns by name, index, extra columns, one firm -------------------

def test_other_names_an_index_level_and_any_order_give_the_same_estimates(panel_csv):
    df = read_panel(panel_csv)
    want = estimate_quietly(df, threads=2)
    renamed = df.rename(columns={"equity": "E", "debt": "K", "maturity": "T", "firm": "permno"})
    renamed = renamed.set_index(["permno", "date"])[["sector", "T", "K", "E"]]
    got = estimate_quietly(renamed, firm="permno", equity="E", debt="K", maturity="T", threads=1)
    assert numbers(got) == numbers(want)


def test_other_names_are_the_programs_column_flags(cli, panel_csv, tmp_path):
    renamed = tmp_path / "renamed.csv"
    renamed.write_text(panel_csv.read_text().replace("firm,date,sector,equity,debt,maturity",
                                                     "id,date,sector,E,K,T", 1))
    flags = ["--firm-column", "id", "--equity-column", "E", "--debt-column", "K", "--maturity-column", "T"]
    want = cli_frame(cli("estimate", renamed, *flags, *ESTIMATE_FLAGS, check=False))
    got = estimate_quietly(read_panel(renamed), firm="id", equity="E", debt="K", maturity="T")
    assert_same_estimates(got, want)


def test_identifiers_keep_their_type():
    rows = [r for r in panel_rows() if r[0] in ("A", "C")]
    df = pd.DataFrame(rows, columns=["firm", "date", "sector", "equity", "debt", "maturity"])
    df["firm"] = df["firm"].map({"A": 10001, "C": 10003})
    got = estimate_quietly(df)
    assert got["firm"].tolist() == list(dict.fromkeys(df["firm"]))
    assert got["firm"].dtype == np.int64


def test_filter_keeps_the_rows_index_and_columns(panel_csv):
    df = read_panel(panel_csv)
    df.index = pd.RangeIndex(100, 100 + len(df)) * 3
    fits = estimate_quietly(df)
    with pytest.warns(RuntimeWarning, match=r"1 of 4 firms not filtered: 'D': its estimation failed"):
        got = structpf.filter_panel(df, fits, r=0.03, dt=0.004, particles=30, seed=7)
    assert got.index.equals(df.index)
    pd.testing.assert_frame_equal(got[df.columns], df)
    assert list(got.columns) == list(df.columns) + ["loglik", "mean_asset_value", "ess", "asset_value_q05",
                                                    "asset_value_q50", "asset_value_q95", "dd", "pd", "pd_rn",
                                                    "asset_value_lower", "asset_value_upper", "pd_lower", "pd_upper",
                                                    "pd_rn_lower", "pd_rn_upper", "dd_lower", "dd_upper"]
    failed = got["firm"] == "D"
    assert got.loc[failed, "loglik":].isna().all().all()
    assert np.isfinite(got.loc[~failed, "loglik"]).all()
    # By firm as a mapping: the same numbers as from the frame of estimates.
    by_firm = {f.firm: {"sigma": f.sigma, "mu": f.mu, "delta": f.delta, "r": 0.03, "dt": 0.004}
               for f in fits.itertuples() if f.status == "ok"}
    again = structpf.filter_panel(df[~failed], by_firm, particles=30, seed=7)
    assert bits(again["loglik"]) == bits(got.loc[~failed, "loglik"])


def test_one_firm_is_estimate_of_its_series():
    sim = structpf.simulate(PANEL_PARAMS, asset_value=150.0, debt=100.0, maturity=1.0, observations=40, seed=3)
    df = pd.DataFrame({"equity": sim.equity, "debt": sim.debt, "maturity": sim.maturity})
    got = structpf.estimate_panel(df, None, **PANEL_SETTINGS)
    fit = structpf.estimate(sim.equity, sim.debt, sim.maturity, **PANEL_SETTINGS)
    assert list(got.columns) == structpf._structpf._estimate_columns(False)
    row = got.iloc[0]
    assert bits([row.sigma, row.mu, row.delta, row.sigma_se, row.loglik]) == \
        bits([*fit.estimates, fit.std_errors.sigma, fit.loglik])
    out = structpf.filter_panel(df, got, firm=None, r=0.03, dt=0.004, particles=30, seed=7)
    assert bits([in_order(out["loglik"].iloc[1:])]) == bits([fit.loglik])


# --- Dates -------------------------------------------------------------------------

def test_a_frame_newest_first_is_refused_or_sorted(cli, tmp_path):
    """An index of dates newest first, as many exports come, is refused with
    the program's words, or sorted on request to the estimates of the same
    rows oldest first; each firm's rows of a frame filtered in date order
    land on their own rows."""
    sim = structpf.simulate(PANEL_PARAMS, asset_value=150.0, debt=100.0, maturity=1.0, observations=40, seed=3)
    days = pd.bdate_range("2021-01-01", periods=40)
    oldest = pd.DataFrame({"equity": sim.equity, "debt": sim.debt, "maturity": sim.maturity}, index=days)
    newest = oldest.iloc[::-1]
    with pytest.raises(ValueError, match=re.escape(
            "the frame is sorted newest first: position 0 (2021-02-25) is followed by position 1 (2021-02-24); "
            "expected each firm's dates to increase (oldest first), or sort=True to sort each firm by date")):
        structpf.estimate_panel(newest, None, **PANEL_SETTINGS)
    path = tmp_path / "newest.csv"
    newest.rename_axis("date").to_csv(path, float_format=repr)
    cli("estimate", path, *ESTIMATE_FLAGS, "--sort", "--out", tmp_path / "e.csv")
    want = cli_frame((tmp_path / "e.csv").read_text())
    got = structpf.estimate_panel(newest, None, sort=True, **PANEL_SETTINGS)
    assert numbers(got) == numbers(want)
    assert list(got.columns[:2]) == ["first_date", "last_date"]
    assert got["first_date"].iloc[0] == days[0] and got["last_date"].iloc[0] == days[-1]

    filtered = structpf.filter_panel(newest, got, firm=None, r=0.03, dt=0.004, particles=30, seed=7, sort=True)
    again = structpf.filter_panel(oldest, got, firm=None, r=0.03, dt=0.004, particles=30, seed=7)
    assert filtered.index.equals(newest.index)
    assert bits(filtered["loglik"].iloc[::-1]) == bits(again["loglik"])

    # Each row's rate goes with its row.
    oldest = oldest.assign(rate=[0.01] * 20 + [0.045] * 20)
    newest = oldest.iloc[::-1]
    settings = {**PANEL_SETTINGS, "r": "rate"}
    moving = structpf.estimate_panel(oldest, None, **settings)
    assert numbers(structpf.estimate_panel(newest, None, sort=True, **settings)) == numbers(moving)
    assert numbers(moving) != numbers(want)
    filtered = structpf.filter_panel(newest, moving, firm=None, r="rate", dt=0.004, particles=30, seed=7, sort=True)
    again = structpf.filter_panel(oldest, moving, firm=None, r="rate", dt=0.004, particles=30, seed=7)
    assert bits(filtered["loglik"].iloc[::-1]) == bits(again["loglik"])


def test_dates_in_any_form_read_alike():
    """Text in both forms, whole numbers YYYYMMDD and datetimes give the same
    estimates; a time of day is refused."""
    df = _frame().drop(columns="sector")
    want = estimate_quietly(df)
    stamps = pd.to_datetime(df["date"])
    for dates in (stamps.dt.strftime("%Y%m%d"), stamps.dt.strftime("%Y%m%d").astype(int), stamps,
                  stamps.dt.tz_localize("Europe/Berlin"), stamps.astype(object), stamps.dt.date):
        assert numbers(estimate_quietly(df.assign(date=dates))) == numbers(want)
    with pytest.raises(ValueError, match=re.escape("column 'date' at row 0: 2024-01-01 12:00:00 has a time of day")):
        estimate_quietly(df.assign(date=stamps + pd.Timedelta(hours=12)))


# --- Progress ----------------------------------------------------------------------

def test_progress_counts_firms_when_asked(panel_csv, capsys):
    df = read_panel(panel_csv)
    df = df[df["firm"] != "D"]
    estimate_quietly(df, progress=True, threads=2)
    assert "3/3" in capsys.readouterr().err
    filter_quietly(df, estimate_quietly(df, progress=False), progress=True)
    err = capsys.readouterr().err
    assert "filtering" in err and "3/3" in err
    estimate_quietly(df, progress=None)  # standard error is no terminal here
    assert capsys.readouterr().err == ""


# --- Frames that would give a wrong answer -----------------------------------------

def test_a_panel_taken_for_one_firm_is_refused_unless_said_to_be_one():
    # Refused before its dates, which would be refused too: B's first date
    # follows A's last.
    df = _frame().rename(columns={"firm": "PERMNO"})
    for call in (lambda **kw: structpf.estimate_panel(df, None, **PANEL_SETTINGS, **kw),
                 lambda **kw: structpf.filter_panel(df, PANEL_PARAMS, firm=None, particles=30, seed=7, **kw)):
        with pytest.raises(ValueError, match=r"^df: the column 'PERMNO' holds 2 firms, which would be taken as one "
                                             r"firm's series, one after the other; expected firm='PERMNO' to take "
                                             r"each firm on its own, or one_firm=True if the rows are one firm's$"):
            call()
    # Said to be one firm, its dates are one firm's.
    with pytest.raises(ValueError, match=r"^row 29 \(2024-02-02\) is followed by row 30 \(2024-01-01\), an "
                                         r"earlier date"):
        structpf.filter_panel(df, PANEL_PARAMS, firm=None, particles=30, seed=7, one_firm=True)
    out = structpf.filter_panel(df, PANEL_PARAMS, firm=None, particles=30, seed=7, one_firm=True, date=None)
    assert len(out) == len(df)
    # An index level of a firm-like name counts too.
    with pytest.raises(ValueError, match="the column 'ticker' holds 2 firms"):
        structpf.estimate_panel(_frame().set_index("firm").rename_axis("ticker"), None, **PANEL_SETTINGS)
    with pytest.raises(ValueError, match="one_firm=True is for firm=None"):
        structpf.estimate_panel(_frame(), one_firm=True, **PANEL_SETTINGS)


def test_a_firm_split_in_two_runs_is_refused_without_dates_and_float_ids_are_warned_of():
    df = _frame()
    split = pd.concat([df.iloc[:5], df[df.firm == "B"], df[df.firm == "A"].iloc[5:]], ignore_index=True)
    n_b = int((df.firm == "B").sum())
    for undated in ({"date": None}, {"df": split.drop(columns="date")}):
        with pytest.raises(ValueError, match=rf"^df: firm 'A' has rows at positions 0 to 4 and again at positions "
                                             rf"{5 + n_b} to {len(df) - 1}, which would be taken as one series"):
            structpf.estimate_panel(**{"df": split, **undated}, **PANEL_SETTINGS)
    # With dates each firm's rows are gathered wherever they stand: a frame
    # sorted by date, then firm, is the frame sorted by firm.
    by_date = df.sort_values(["date", "firm"], kind="stable")
    assert numbers(estimate_quietly(by_date)) == numbers(estimate_quietly(df))
    each = {"A": PANEL_PARAMS, "B": PANEL_PARAMS}
    filtered = structpf.filter_panel(by_date, each, particles=30, seed=7)
    assert bits(filtered.loc[df.index, "loglik"]) == bits(structpf.filter_panel(df, each, particles=30,
                                                                                   seed=7)["loglik"])
    with pytest.raises(ValueError, match=r"^df: firm 'A' has rows at position 0 and again at position 2,"):
        structpf.filter_panel(by_date, each, particles=30, seed=7, date=None)
    # "007" and "7" read as one number: a warning, then the split refusal.
    numbered = df.assign(firm=np.where(df.firm == "A", 7.0, 1001.0))
    with pytest.warns(UserWarning, match=r"the firm column 'firm' holds floating-point numbers, all of them whole"):
        estimate_quietly(numbered)
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        estimate_quietly(numbered.assign(firm=numbered.firm.astype(int)))


def test_a_firm_below_the_minimum_fails_alone_with_its_count():
    df = pd.concat([_frame(), _frame().iloc[:2].assign(firm="Z")], ignore_index=True)
    with pytest.warns(RuntimeWarning, match=r"1 of 3 firms failed: 'Z': the firm has 2 observations, fewer than "
                                            r"the minimum of 3 for an estimation"):
        got = structpf.estimate_panel(df, **PANEL_SETTINGS)
    assert list(got["status"]) == ["ok", "ok", "failed"]
    # By default the minimum is 50: the panel's firms are all too short.
    default = estimate_quietly(_frame(), min_observations=None)
    assert list(default["note"]) == [f"the firm has {n} observations, fewer than the minimum of 50 for an estimation"
                                     for n in _frame().groupby("firm", sort=False).size()]


def test_filter_panel_reads_r_and_dt_from_the_programs_estimates(cli, panel_csv, tmp_path):
    out = tmp_path / "est.csv"
    cli("estimate", panel_csv, "--firm-column", "firm", *ESTIMATE_FLAGS, "--out", out, check=False)
    estimates = pd.read_csv(out, float_precision="round_trip", keep_default_na=False, na_values=["nan"])
    df = read_panel(panel_csv)
    df = df[df.firm != "D"]
    got = structpf.filter_panel(df, estimates, particles=30, seed=7)
    with pytest.warns(UserWarning, match=r"dt=0.005 where the estimates were made with dt 0.004; filtering at the "
                                         r"estimates with dt=0.005"):
        other = structpf.filter_panel(df, estimates, particles=30, seed=7, dt=0.005)
    given = structpf.filter_panel(df, estimates.drop(columns=["r", "dt"]), particles=30, seed=7, r=0.03, dt=0.004)
    assert bits(list(got["loglik"])) == bits(list(given["loglik"]))
    assert bits(list(other["loglik"])) != bits(list(got["loglik"]))


def test_filter_panel_draws_each_observations_intervals_as_the_program(cli, panel_csv, tmp_path):
    # At the estimation's particles and seed, the program's filter --params
    # bit for bit, from the program's estimates file read back and from
    # estimate_panel()'s own frame alike, and each firm's last row its
    # estimate's last_* intervals. Without the covariance, none.
    out = tmp_path / "est.csv"
    cli("estimate", panel_csv, "--firm-column", "firm", *ESTIMATE_FLAGS, "--out", out, check=False)
    estimates = pd.read_csv(out, float_precision="round_trip", keep_default_na=False, na_values=["nan"])
    df = read_panel(panel_csv)
    df = df[df.firm != "D"]
    df.to_csv(tmp_path / "abc.csv", index=False)
    want = json.loads(cli("filter", tmp_path / "abc.csv", "--firm-column", "firm", "--params", out,
                          "--particles=30", "--seed=7", "--json"))["rows"]
    from_file = structpf.filter_panel(df, estimates, particles=30, seed=7, threads=2)
    from_frame = structpf.filter_panel(df, estimate_quietly(df), r=0.03, dt=0.004, particles=30, seed=7)
    intervals = structpf._structpf._interval_columns()
    assert list(from_file.columns[-len(intervals):]) == intervals
    for name in intervals:
        assert bits(from_file[name]) == bits([float(row[name]) for row in want]), name
        assert bits(from_frame[name]) == bits(from_file[name]), name
    for fit in estimates[estimates["status"] == "ok"].itertuples():
        last = from_file[from_file["firm"] == fit.firm].iloc[-1]
        assert bits([last[name] for name in intervals]) == bits([getattr(fit, "last_" + name) for name in intervals])
    fewer = structpf.filter_panel(df, estimates, particles=30, seed=7, draws=5)
    assert bits(fewer["asset_value_lower"]) != bits(from_file["asset_value_lower"])
    old = estimates.drop(columns=[c for c in estimates.columns if c.startswith("cov_")])
    assert "asset_value_lower" not in structpf.filter_panel(df, old, particles=30, seed=7).columns
    with pytest.raises(ValueError, match=re.escape("the estimates frame has no covariance of the estimates (columns "
                                                   "cov_lnsigma_lnsigma, ...), which draws=5 draws the parameters "
                                                   "from; re-run estimate_panel() to get it, or pass draws=0")):
        structpf.filter_panel(df, old, particles=30, seed=7, draws=5)
    with pytest.raises(ValueError, match=re.escape("the estimates frame, firm 'B', column cov_mu_mu: '-0.5' is not "
                                                   "positive; expected a positive finite number")):
        structpf.filter_panel(df, estimates.assign(cov_mu_mu=np.where(estimates["firm"] == "B", -0.5, 0.04)),
                              particles=30, seed=7)
    with pytest.raises(ValueError, match=re.escape("the estimates frame: no column named 'mu_se'")):
        structpf.filter_panel(df, estimates.drop(columns="mu_se"), particles=30, seed=7)
    with pytest.raises(ValueError, match=re.escape("draws=3 needs an estimates frame, whose covariance the "
                                                   "parameters are drawn from")):
        structpf.filter_panel(df, {f: PANEL_PARAMS for f in "ABC"}, particles=30, seed=7, draws=3)


def test_a_params_key_of_another_type_is_named():
    df = _frame().assign(firm=np.where(_frame().firm == "A", 10, 11))
    with pytest.raises(ValueError, match=r"params has no parameters for firm 10: its key '10' is of type str, the "
                                         r"firm's id of type int"):
        structpf.filter_panel(df, {"10": PANEL_PARAMS, "11": PANEL_PARAMS}, particles=30, seed=7)


def test_units_and_early_stops_are_warned_of_once_per_firm():
    df = _frame()
    with pytest.warns(structpf.UnitsWarning) as caught:
        structpf.filter_panel(df, {"A": PANEL_PARAMS, "B": dict(PANEL_PARAMS, dt=2.0)}, particles=30, seed=7)
    assert [str(w.message) for w in caught if w.category is structpf.UnitsWarning] == [
        "firm 'B': dt 2 is larger than the first maturity 1: are dt and the maturity in one unit of time?"]
    stopped = df.copy()
    stopped.loc[stopped.index[3], "equity"] = 1e-300
    with pytest.warns(structpf.FilterStoppedWarning, match=r"^firm 'A': the filter stopped at observation 4 of ") as w:
        out = structpf.filter_panel(stopped, {"A": PANEL_PARAMS, "B": PANEL_PARAMS}, particles=30, seed=7)
    assert [x.message.observation for x in w if x.category is structpf.FilterStoppedWarning] == [3]
    assert out["mean_asset_value"].iloc[3] == -9999.0


# --- Refusals ----------------------------------------------------------------------

def _frame():
    rows = [r for r in panel_rows() if r[0] in ("A", "B")]
    return pd.DataFrame(rows, columns=["firm", "date", "sector", "equity", "debt", "maturity"])


def _firms(ids):
    """A change of the frame: each firm's identifier replaced, in a column of
    Python objects as pandas keeps mixed ones."""
    def change(df):
        return df.assign(firm=pd.Series([ids[f] for f in df["firm"]], index=df.index, dtype=object))
    return change


def _set(column, row, value):
    def change(df):
        df = df.copy()
        df[column] = df[column].astype(object) if not isinstance(value, float) else df[column]
        df.loc[row, column] = value
        return df
    return change


def _dates(**changes):
    """The frame with the dates of some rows changed, by position."""
    def change(df):
        df = df.copy()
        for row, date in changes.items():
            df.loc[int(row[1:]), "date"] = date
        return df
    return change


ESTIMATE_REFUSALS = [
    ("not a frame", lambda df: df.to_dict(), {}, TypeError, "df must be a pandas DataFrame, got dict"),
    ("no firm column", lambda df: df, {"firm": "id"}, ValueError, "no column or index level named 'id'"),
    ("a missing firm", _set("firm", 3, None), {}, ValueError, "row 3 has no firm identifier in 'firm'"),
    # Identifiers equal to pandas but of other types: never one firm.
    ("1 and True", _firms({"A": 1, "B": True}), {}, ValueError,
     "the firm identifiers in 'firm' mix the types int and bool (first at rows 0, 30); expected identifiers of "
     "one type, since 1, 1.0 and True would be taken for one firm"),
    ("1 and 1.0", _firms({"A": np.int64(1), "B": 1.0}), {}, ValueError, "mix the types int and float (first"),
    ("1 and True in an index level", lambda df: _firms({"A": 1, "B": True})(df).set_index("firm"), {},
     ValueError, "mix the types int and bool; expected"),
    ("text and numbers", _firms({"A": "1", "B": 1}), {}, ValueError, "mix the types str and int"),
    ("no equity column", lambda df: df.drop(columns="equity"), {}, ValueError,
     "df has no column named 'equity'; the columns are firm, date, sector, debt, maturity; expected a column "
     "'equity', or another column named by equity="),
    ("a name in another case", lambda df: df.rename(columns={"debt": "Debt"}), {}, ValueError,
     "the columns are firm, date, sector, equity, Debt, maturity, of which 'Debt' differs only in case"),
    ("a renamed column not there", lambda df: df, {"debt": "K"}, ValueError, "no column named 'K'"),
    ("one column twice", lambda df: df, {"maturity": "debt"}, ValueError,
     "maturity='debt' is the column of debt= too; expected a column of its own"),
    ("the firm's column as equity", lambda df: df, {"equity": "firm"}, ValueError,
     "firm='firm' is the column of equity= too"),
    ("text in a column", lambda df: df.assign(debt=df["debt"].astype(str)), {}, TypeError,
     "column 'debt' (debt) must hold real numbers, got dtype object"),
    ("booleans", lambda df: df.assign(debt=True), {}, TypeError, "must hold real numbers, got dtype bool"),
    ("a zero", _set("maturity", 5, 0.0), {}, ValueError,
     "column 'maturity' (maturity) at row 5: 0.0 is not positive; expected a positive finite number"),
    ("a NaN", _set("equity", 2, float("nan")), {}, ValueError, "at row 2: nan is missing"),
    ("an infinity", _set("equity", 2, float("inf")), {}, ValueError, "at row 2: inf is not finite"),
    ("a date that is not one", _dates(r4="2024-13-01"), {}, ValueError,
     "column 'date' at row 4: '2024-13-01' is not a day of the calendar; expected a date as YYYY-MM-DD or YYYYMMDD"),
    ("a firm's dates out of order", _dates(r0="2024-01-02", r1="2024-01-01"), {}, ValueError,
     "firm 'A': row 0 (2024-01-02) is followed by row 1 (2024-01-01), an earlier date; expected each firm's dates "
     "to increase, or sort=True to sort each firm by date"),
    ("a date twice", _dates(r2="2024-01-01"), {"sort": True}, ValueError,
     "firm 'A': row 0 and row 2 have the same date 2024-01-01; expected one row per firm and date"),
    ("dates named and not there", lambda df: df, {"date": "day"}, ValueError,
     "df has no column or index level named 'day'; expected the dates there"),
    ("sorting without dates", lambda df: df.drop(columns="date"), {"sort": True}, ValueError,
     "sort=True needs dates"),
    ("threads and a client", lambda df: df, {"threads": 2, "client": object()}, ValueError,
     "threads is for a local run"),
    ("no threads", lambda df: df, {"threads": 0}, ValueError, "threads must lie in [1, 256], got 0"),
    ("bad particles", lambda df: df, {"particles": 2}, ValueError, "particles must lie in"),
    ("a start outside the box", lambda df: df, {"start": {"sigma": -1.0}}, ValueError, "start sigma"),
    ("progress not a bool", lambda df: df, {"progress": "yes"}, TypeError, "progress must be True, False or None"),
    ("a rate in percent", lambda df: df, {"r": 3.0}, ValueError,
     "r = 3.0 looks like a percent: divide by 100 or pass rate_unit='percent'"),
    ("a column of rates not there", lambda df: df, {"r": "rate"}, ValueError, "df has no column named 'rate'"),
    ("a rate in a column in percent", lambda df: df.assign(rate=3.0), {"r": "rate"}, ValueError,
     "r[0] = 3.0 looks like a percent"),
    ("steps not one per row", lambda df: df, {"dt": [0.004] * 3}, ValueError,
     "dt must be a number, the name of a column of df, or one value per row of df"),
    ("an unknown rate unit", lambda df: df, {"rate_unit": "bp"}, ValueError,
     "rate_unit must be 'decimal' or 'percent', got 'bp'"),
]


@pytest.mark.parametrize("what, change, kw, error, message", ESTIMATE_REFUSALS, ids=[c[0] for c in ESTIMATE_REFUSALS])
def test_estimate_panel_refuses(what, change, kw, error, message):
    with pytest.raises(error, match=re.escape(message)):
        structpf.estimate_panel(change(_frame()), **{**PANEL_SETTINGS, **kw})


def _fits():
    return pd.DataFrame({"firm": ["A", "B"], "sigma": [0.25, 0.3], "mu": [0.05, 0.06], "delta": [0.01, 0.01],
                         "status": ["ok", "ok"]})


FILTER_REFUSALS = [
    ("an output column's name taken", lambda df: df.assign(loglik=1.0), _fits(), {}, ValueError,
     "df already has a column named 'loglik'"),
    ("estimates without r", lambda df: df, _fits(), {"r": None}, ValueError, "expected r= as well, or one value in "
     "its column 'r'"),
    ("a firm without estimates", lambda df: df, _fits().iloc[:1], {}, ValueError,
     "params has no parameters for firm 'B'"),
    ("a firm twice", lambda df: df, pd.concat([_fits(), _fits().iloc[:1]]), {}, ValueError,
     "the estimates frame has firm 'A' twice"),
    ("no sigma", lambda df: df, _fits().drop(columns="sigma"), {}, ValueError,
     "the estimates frame has no column 'sigma'"),
    ("a list of parameters", lambda df: df, [PANEL_PARAMS], {}, TypeError,
     "params must be a DataFrame of estimates or a mapping from firm to parameters, got list"),
    ("no delta", lambda df: df, {"A": {"sigma": 0.2, "mu": 0.0}, "B": PANEL_PARAMS}, {}, ValueError,
     "the parameters of firm 'A' have no delta"),
    ("two values of r", lambda df: df, {"A": PANEL_PARAMS, "B": PANEL_PARAMS}, {"r": 0.04}, ValueError,
     "give r=0.03 but r=0.04 was passed"),
    ("a negative sigma", lambda df: df, {"A": {**PANEL_PARAMS, "sigma": -1.0}, "B": PANEL_PARAMS}, {}, ValueError,
     "params sigma must not be negative"),
]


@pytest.mark.parametrize("what, change, params, kw, error, message", FILTER_REFUSALS,
                         ids=[c[0] for c in FILTER_REFUSALS])
def test_filter_panel_refuses(what, change, params, kw, error, message):
    with pytest.raises(error, match=re.escape(message)):
        structpf.filter_panel(change(_frame()), params, **{"r": 0.03, "dt": 0.004, "particles": 30, "seed": 7, **kw})


def test_a_bracket_failure_is_that_firms(capsys):
    # At a riskless rate of -1000 the discounted debt overflows: no inversion
    # brackets, for A, while B filters as it would alone.
    df = _frame()
    params = {"A": {**PANEL_PARAMS, "r": -1000.0}, "B": PANEL_PARAMS}
    with pytest.warns(RuntimeWarning, match="1 of 2 firms not filtered: 'A': bracketing is not done"):
        got = structpf.filter_panel(df, params, particles=30, seed=7)
    alone = structpf.filter_panel(df[df["firm"] == "B"], {"B": PANEL_PARAMS}, particles=30, seed=7)
    assert got.loc[df["firm"] == "A", "loglik"].isna().all()
    assert bits(got.loc[df["firm"] == "B", "loglik"]) == bits(alone["loglik"])


# --- The plot, and what import structpf loads ---------------------------------------

def _legend(ax):
    return [text.get_text() for text in ax.get_legend().get_texts()]


def test_plot_of_a_filtered_firm(panel_csv):
    import matplotlib

    matplotlib.use("Agg")
    from structpf._plot import BAND_LABEL

    # A frame as read_csv gives it: the dates as text.
    df = read_panel(panel_csv)
    df = df[df["firm"] != "D"]
    out = filter_quietly(df, {f: PANEL_PARAMS for f in ("A", "B", "C")})
    b = out[out["firm"] == "B"]
    dates = pd.to_datetime(b["date"]).to_numpy()
    figure = structpf.plot_filtered(out, "B")
    values, probability = figure.axes
    band = values.collections[0].get_paths()[0].vertices[:, 1]
    assert band.min() == b["asset_value_q05"].min() and band.max() == b["asset_value_q95"].max()
    assert _legend(values)[:2] + _legend(values)[3:] == ["observed equity", "filtered mean asset value",
                                                         "default point (debt)"]
    assert _legend(values)[2].startswith(BAND_LABEL)
    for line in values.get_lines() + probability.get_lines():
        assert (line.get_xdata() == dates).all()
    assert bits(values.get_lines()[2].get_ydata()) == bits(b["debt"])
    assert probability.get_xlabel() == "date"
    assert bits(probability.get_lines()[0].get_ydata()) == bits(b["pd"])
    assert probability.get_ylim() == (0.0, 1.0) and probability.get_yscale() == "linear"
    assert probability.get_ylabel() == "pd, default within\neach row's maturity"

    # A band too narrow to see says so; pd on a log scale up to 1; the
    # horizon given, or recorded by filter_panel or in the program's column.
    wide = b.assign(asset_value_q05=b["mean_asset_value"] - 20, asset_value_q95=b["mean_asset_value"] + 20)
    assert _legend(structpf.plot_filtered(wide).axes[0])[2] == BAND_LABEL
    narrow = b.assign(asset_value_q05=b["mean_asset_value"] - 1e-3, asset_value_q95=b["mean_asset_value"] + 1e-3)
    figure = structpf.plot_filtered(narrow, pd_scale="log", horizon=0.5)
    values, probability = figure.axes
    assert _legend(values)[2] == BAND_LABEL + "\ntoo narrow to see here: median width 0.002"
    assert probability.get_yscale() == "log" and probability.get_ylim()[1] == 1.0
    assert probability.get_ylim()[0] <= b["pd"][b["pd"] > 0].min()
    assert probability.get_ylabel() == "pd, default\nwithin 0.5"
    labels = [
        (filter_quietly(df, {f: PANEL_PARAMS for f in ("A", "B", "C")}, horizon=0.25), "pd, default\nwithin 0.25"),
        (out.assign(horizon="maturity", maturity=1.0), "pd, default within\nthe maturity (1)"),
        (out.copy(), "pd, horizon not\nrecorded: pass horizon=")]
    labels[-1][0].attrs = {}
    for frame, label in labels:
        assert structpf.plot_filtered(frame, "B").axes[1].get_ylabel() == label

    # Without dates: the column t, else the index; dates in an index level
    # or whole numbers as YYYYMMDD.
    t = b.drop(columns="date").assign(t=np.arange(len(b)) * 0.004)
    (line, *_), axes = structpf.plot_filtered(t).axes[0].get_lines(), structpf.plot_filtered(t).axes
    assert bits(line.get_xdata()) == bits(t["t"]) and axes[1].get_xlabel() == "t"
    indexed = out.set_index(["firm", "date"])
    assert (structpf.plot_filtered(indexed, "B").axes[0].get_lines()[0].get_xdata() == dates).all()
    numeric = b.assign(date=b["date"].str.replace("-", "").astype(int))
    assert (structpf.plot_filtered(numeric).axes[0].get_lines()[0].get_xdata() == dates).all()
    with pytest.raises(ValueError, match="column 'date' holds 'soon', which is not a date"):
        structpf.plot_filtered(b.assign(date="soon"))

    # Without the band and pd: the lines alone.
    figure = structpf.plot_filtered(out.drop(columns=["asset_value_q05", "pd"]), "B")
    (ax,) = figure.axes
    assert len(ax.get_lines()) == 3 and len(ax.collections) == 0
    with pytest.raises(ValueError, match="no rows of firm 'Z'"):
        structpf.plot_filtered(out, "Z")
    with pytest.raises(ValueError, match="pd_scale must be 'linear' or 'log'"):
        structpf.plot_filtered(out, "B", pd_scale="logit")


def test_import_loads_neither_pandas_nor_matplotlib():
    code = "import sys, structpf; print(sorted({'pandas', 'matplotlib', 'distributed', 'tqdm'} & set(sys.modules)))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ)).stdout
    assert out.strip() == "[]"


def test_docstring_examples_run():
    from structpf import _panel

    result = doctest.testmod(_panel, extraglobs={"simulate": structpf.simulate, "estimate_panel":
                                                 structpf.estimate_panel, "filter_panel": structpf.filter_panel})
    assert result.attempted >= 8 and result.failed == 0


# --- Ctrl-C ------------------------------------------------------------------------

def test_ctrl_c_stops_a_panel(monkeypatch):
    sims = [structpf.simulate(PANEL_PARAMS, 150.0, 100.0, 1.0, observations=200, seed=s) for s in range(16)]
    df = pd.concat(pd.DataFrame({"firm": i, "equity": s.equity, "debt": 100.0, "maturity": 1.0})
                   for i, s in enumerate(sims))
    done = [0]

    class CountingBar:
        def __init__(self, total, show, what):
            pass

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            return False

        @property
        def callback(self):
            return self.update

        def update(self, finished, total=None):
            done[0] = finished

    monkeypatch.setattr(structpf._progress, "FirmBar", CountingBar)
    seconds_to_stop_on_ctrl_c(
        lambda: structpf.estimate_panel(df, r=0.03, dt=0.004, particles=200, seed=5, threads=2, progress=True))
    # Sixteen firms on two threads take many times the 0.3 s to the signal:
    # the firms under way finish, and no further firm begins.
    assert 0 <= done[0] < 16, done[0]


def test_a_notebook_without_widgets_gets_the_text_bar(monkeypatch, capsys):
    # tqdm.auto picks the notebook's widget bar, which raises ImportError
    # where ipywidgets is missing.
    import tqdm.auto

    def widget_bar(*args, **kwargs):
        raise ImportError("IProgress not found. Please update jupyter and ipywidgets.")

    monkeypatch.setattr(tqdm.auto, "tqdm", widget_bar)
    df = _frame()
    structpf.filter_panel(df, {"A": PANEL_PARAMS, "B": PANEL_PARAMS}, particles=30, seed=7, progress=True)
    assert "2/2" in capsys.readouterr().err


def test_draws_0_leaves_out_the_intervals_of_v_and_pd_and_nothing_else():
    full = estimate_quietly(_frame())
    none = estimate_quietly(_frame(), draws=0)
    bands = [c for c in full.columns if c.startswith("last_") and c.endswith(("_lower", "_upper"))]
    assert bands == [f"last_{m}_{end}" for m in ("asset_value", "pd", "pd_rn", "dd") for end in ("lower", "upper")]
    assert full[bands].notna().all().all() and none[bands].isna().all().all()
    rest = [c for c in full.columns if c not in bands and c != "elapsed_seconds"]
    pd.testing.assert_frame_equal(full[rest], none[rest])
    with pytest.raises(ValueError, match=r"^draws must lie in \[0, 100000\], got -1$"):
        structpf.estimate_panel(_frame(), **PANEL_SETTINGS, draws=-1)
