"""structpf prepare and structpf.prepare_panel on the raw files the tests'
generator draws from the model: the program's panel equals an as-of join
written here independently with pandas, prepare_panel equals the program bit
for bit (rows, counts of what was dropped, the summary), and both refuse the
same faults in the same words."""

import io
import os
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
import structpf
from conftest import bits

FLAGS = ["--price-column", "price", "--shares-column", "shares", "--equity-scale", "0.001", "--rate-unit", "percent"]
KEYWORDS = {"price_column": "price", "shares_column": "shares", "equity_scale": 0.001, "rate_unit": "percent"}


@pytest.fixture(scope="module")
def raw(tmp_path_factory):
    generator = os.environ.get("STRUCTPF_RAW_PANEL")
    if not generator:
        pytest.skip("STRUCTPF_RAW_PANEL is not set (run the tests through ctest)")
    folder = tmp_path_factory.mktemp("raw")
    subprocess.run([generator, "--out-dir", folder], check=True)
    return folder


def read(path):
    return pd.read_csv(path, float_precision="round_trip")


def run_prepare(program, raw, out, *extra):
    return subprocess.run([program, "prepare", "--equity", raw / "equity.csv", "--balance-sheet",
                           raw / "balance_sheet.csv", "--rates", raw / "rates.csv", *FLAGS, "--out", out, *extra],
                          capture_output=True, text=True)


def independent_join(raw):
    """The panel by pandas' merge_asof: each equity row with the latest sheet
    whose date plus 90 days is on or before its own, and the latest rate
    dated on or before it; a row missing any of them dropped. The firms in
    the order of the equity file, each by date. Also the rows dropped per
    firm and reason."""
    equity = read(raw / "equity.csv")
    equity["date"] = pd.to_datetime(equity["date"])
    equity["order"] = pd.factorize(equity["firm"])[0]
    equity["value"] = equity["price"].abs() * equity["shares"] * 0.001
    sheets = read(raw / "balance_sheet.csv")
    sheets["known"] = pd.to_datetime(sheets["date"]) + pd.Timedelta(days=90)
    sheets["debt"] = (sheets["short_debt"] + 0.5 * sheets["long_debt"]) * 1.0
    rates = read(raw / "rates.csv")
    rates["date"] = pd.to_datetime(rates["date"])
    rates["r"] = rates["rate"] / 100.0
    joined = pd.merge_asof(equity.sort_values("date"), sheets.sort_values("known")[["firm", "known", "debt"]],
                           left_on="date", right_on="known", by="firm")
    joined = pd.merge_asof(joined, rates[["date", "r"]].dropna().sort_values("date"), on="date")
    joined = joined.sort_values(["order", "date"], kind="stable").reset_index(drop=True)
    reasons = np.select(
        [joined["price"].isna() | (joined["price"] == 0) | joined["shares"].isna() | (joined["shares"] == 0),
         joined["known"].isna(), joined["debt"].isna(), joined["debt"] == 0, joined["r"].isna()],
        ["with a missing or zero price or shares", "before the firm's first balance sheet is known",
         "with a missing debt cell in the balance sheet known", "with zero debt in the balance sheet known",
         "before the first rate"], default="")
    kept = joined[reasons == ""]
    panel = pd.DataFrame({"firm": kept["firm"], "date": kept["date"], "equity": kept["value"],
                          "debt": kept["debt"], "maturity": 1.0, "r": kept["r"]}).reset_index(drop=True)
    dropped = joined[reasons != ""].assign(reason=reasons[reasons != ""])
    counts = dropped.groupby(["order", "firm", "reason"], sort=True).size()
    return panel, [(firm, reason, n) for (_, firm, reason), n in counts.items()]


def same_panel(got, want):
    assert list(got.columns) == list(want.columns)
    assert list(got["firm"]) == list(want["firm"])
    assert list(got["date"]) == list(want["date"])
    for name in ("equity", "debt", "maturity", "r"):
        assert bits(got[name]) == bits(want[name]), name


def test_the_program_is_an_independent_as_of_join(program, raw, tmp_path):
    done = run_prepare(program, raw, tmp_path / "panel.csv")
    assert done.returncode == 0, done.stderr
    got = read(tmp_path / "panel.csv")
    got["date"] = pd.to_datetime(got["date"])
    got["maturity"] = got["maturity"].astype(float)
    want, dropped = independent_join(raw)
    same_panel(got, want)
    # Every firm of the file is there; the generator's faults were met.
    assert list(dict.fromkeys(got["firm"])) == list(read(raw / "truth.csv")["firm"])
    assert {reason for _, reason, _ in dropped} == {"with a missing or zero price or shares",
                                                   "before the firm's first balance sheet is known",
                                                   "with a missing debt cell in the balance sheet known"}
    lines = done.stderr.splitlines()
    totals = {reason: sum(n for _, r, n in dropped if r == reason) for reason in ORDER}
    assert lines[0] == (f"structpf: prepare: {len(want)} rows of 8 firms written, {sum(totals.values())} dropped: " +
                        ", ".join(f"{n} {reason}" for reason, n in totals.items() if n))
    for firm, reason, n in dropped:
        assert any(line.startswith(f"  firm '{firm}': ") and f"{n} {reason}" in line for line in lines), firm


# The reasons in the order the summary gives them.
ORDER = ["with a missing or zero price or shares", "of a firm without balance sheets",
         "before the firm's first balance sheet is known", "with a missing debt cell in the balance sheet known",
         "with zero debt in the balance sheet known", "before the first rate"]


def test_prepare_panel_is_the_program(program, raw, tmp_path, capsys):
    assert run_prepare(program, raw, tmp_path / "panel.csv").returncode == 0
    capsys.readouterr()
    want = read(tmp_path / "panel.csv")
    want["date"] = pd.to_datetime(want["date"])
    want["maturity"] = want["maturity"].astype(float)
    frames = [read(raw / name) for name in ("equity.csv", "balance_sheet.csv", "rates.csv")]
    got = structpf.prepare_panel(*frames, **KEYWORDS)
    same_panel(got, want)
    assert got["date"].dtype == "datetime64[ns]"
    _, dropped = independent_join(raw)
    assert [tuple(row) for row in got.attrs["dropped"].itertuples(index=False)] == dropped
    summary = capsys.readouterr().err
    again = run_prepare(program, raw, tmp_path / "again.csv").stderr
    assert summary == again.replace("structpf: prepare: ", "prepare_panel: ")
    # Dates as datetimes, each firm's rows newest first, the firm an index
    # level: the same panel.
    equity, sheets, rates = (frame.copy() for frame in frames)
    equity["date"] = pd.to_datetime(equity["date"])
    equity = equity.groupby("firm", sort=False, group_keys=False).apply(lambda rows: rows.iloc[::-1])
    equity = equity.set_index("firm")
    sheets["date"] = pd.to_datetime(sheets["date"]).dt.strftime("%Y%m%d").astype(int)
    same_panel(structpf.prepare_panel(equity, sheets.sample(frac=1.0, random_state=1), rates, **KEYWORDS), want)


def test_a_file_not_grouped_by_firm_gives_the_same_panel(program, raw, tmp_path):
    equity = read(raw / "equity.csv").sort_values(["date", "firm"], kind="stable")
    shuffled = tmp_path / "by_date.csv"
    shuffled.write_text(equity.to_csv(index=False, float_format=repr))
    common = ["--balance-sheet", raw / "balance_sheet.csv", "--rates", raw / "rates.csv", *FLAGS]
    subprocess.run([program, "prepare", "--equity", raw / "equity.csv", *common, "--out", tmp_path / "a.csv"],
                   check=True, capture_output=True)
    done = subprocess.run([program, "prepare", "--equity", shuffled, *common, "--out", tmp_path / "b.csv"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    # The firms come in the order of their first rows, as in the other file.
    assert (tmp_path / "b.csv").read_text() == (tmp_path / "a.csv").read_text()
    # A stream cannot start again.
    fifo = subprocess.run([program, "prepare", "--equity", shuffled, *common, "--out", "/dev/null"],
                          capture_output=True, text=True)
    assert fifo.returncode == 2
    assert re.search(r"by_date.csv: line \d+: firm 'F00001' again after other firms' rows \(its rows before end "
                     r"at line \d+\); expected each firm's rows together", fifo.stderr), fifo.stderr


def small(tmp_path, equity, sheets, rates):
    for name, text in (("e.csv", equity), ("b.csv", sheets), ("r.csv", rates)):
        (tmp_path / name).write_text(text)
    return [read(tmp_path / name) for name in ("e.csv", "b.csv", "r.csv")]


EQUITY = "firm,date,equity\nA,2020-01-02,10\nA,2020-01-03,11\n"
SHEETS = "firm,date,short_debt,long_debt\nA,2019-09-30,5,4\n"
RATES = "date,rate\n2019-12-01,0.01\n"

# Each fault as the program words it (from the place on) and as
# prepare_panel does, in the frame's terms.
REFUSALS = [
    ("a date that is not one", EQUITY.replace("2020-01-03", "3.1.2020"), SHEETS, RATES,
     "line 3, column 2 (date): '3.1.2020' is not a date; expected a date as YYYY-MM-DD or YYYYMMDD",
     "equity column 'date' at row 1: '3.1.2020' is not a date; expected a date as YYYY-MM-DD or YYYYMMDD"),
    ("a firm's date twice", EQUITY.replace("2020-01-03", "2020-01-02"), SHEETS, RATES,
     "firm 'A': line 2 and line 3 have the same date 2020-01-02; expected one row per firm and date",
     "equity: firm 'A': row 0 and row 1 have the same date 2020-01-02; expected one row per firm and date"),
    ("a balance sheet twice", EQUITY, SHEETS + "A,2019-09-30,6,4\n", RATES,
     "firm 'A': line 2 and line 3 have the same date 2019-09-30; expected one balance sheet per firm and date",
     "balance_sheet: firm 'A': row 0 and row 1 have the same date 2019-09-30; expected one balance sheet per "
     "firm and date"),
    ("a negative debt", EQUITY, SHEETS.replace(",5,", ",-5,"), RATES,
     "line 2, column 3 (short_debt): -5 is negative; expected a debt of 0 or more, or an empty cell",
     "balance_sheet column 'short_debt' at row 0: -5 is negative; expected a debt of 0 or more, or an empty cell"),
    ("a rate in percent", EQUITY, SHEETS, RATES.replace("0.01", "1.5"),
     "line 2, column 2 (rate): 1.5 looks like a percent: divide by 100 or pass --rate-unit percent",
     "rates column 'rate' at row 0: 1.5 looks like a percent: divide by 100 or pass rate_unit='percent'"),
    ("a negative equity value", EQUITY.replace(",11", ",-11"), SHEETS, RATES,
     "line 3, column 3 (equity): -11 is negative; expected an equity value of 0 or more, or an empty cell",
     "equity column 'equity' at row 1: -11 is negative; expected an equity value of 0 or more, or an empty cell"),
]


@pytest.mark.parametrize("what, equity, sheets, rates, message, frame", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_the_same_faults_are_refused(what, equity, sheets, rates, message, frame, program, tmp_path):
    frames = small(tmp_path, equity, sheets, rates)
    done = subprocess.run([program, "prepare", "--equity", tmp_path / "e.csv", "--balance-sheet",
                           tmp_path / "b.csv", "--rates", tmp_path / "r.csv", "--out", tmp_path / "out.csv"],
                          capture_output=True, text=True)
    assert done.returncode == 2
    assert message in done.stderr
    assert not (tmp_path / "out.csv").exists()
    with pytest.raises(ValueError, match=re.escape(frame)):
        structpf.prepare_panel(*frames)


def test_dropped_rows_are_counted_and_a_firm_left_with_nothing_named(tmp_path, capsys):
    """Each reason once: a zero price and a missing one, a row before its
    firm's first sheet is known (a sheet is known on its date plus the lag,
    that day included), a sheet without its long-term debt, a sheet of zero
    debt, a day before the first rate, and a firm with no sheets."""
    equity = ("firm,date,price,shares\n"
              "A,2020-01-01,10,5\nA,2020-01-02,0,5\nA,2020-01-03,,5\nA,2020-03-30,-10,5\nA,2020-03-31,10,5\n"
              "A,2020-04-30,10,5\nA,2020-05-30,10,5\nB,2020-06-01,1,1\n")
    sheets = ("firm,date,short_debt,long_debt\nA,2019-12-31,5,4\nA,2020-01-31,5,\nA,2020-02-29,0,0\n")
    rates = "date,rate\n2020-03-31,1\n"
    frames = small(tmp_path, equity, sheets, rates)
    got = structpf.prepare_panel(*frames, price_column="price", shares_column="shares", rate_unit="percent")
    summary = capsys.readouterr().err
    # 2020-03-30 is the day the first sheet is known, but no rate is dated
    # on or before it; on 2020-03-31 both are; the second sheet is known from
    # 2020-04-30 and the third from 2020-05-29.
    assert got["date"].dt.strftime("%Y-%m-%d").tolist() == ["2020-03-31"]
    assert bits(got["equity"]) == bits([50.0]) and bits(got["debt"]) == bits([7.0]) and bits(got["r"]) == bits([0.01])
    assert summary == (
        "prepare_panel: 1 row of 2 firms written, 7 dropped: 2 with a missing or zero price or shares, 1 of a firm "
        "without balance sheets, 1 before the firm's first balance sheet is known, 1 with a missing debt cell in the "
        "balance sheet known, 1 with zero debt in the balance sheet known, 1 before the first rate\n"
        "  firm 'A': 2 with a missing or zero price or shares, 1 before the firm's first balance sheet is known, 1 "
        "with a missing debt cell in the balance sheet known, 1 with zero debt in the balance sheet known, 1 before "
        "the first rate\n"
        "  firm 'B': no rows left (1 of a firm without balance sheets)\n")
