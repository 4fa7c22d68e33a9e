"""prepare_panel(): the command-line program's prepare on data frames.

The columns are found and checked for type here and handed to the compiled
module as arrays, firms as codes of one factorization of both frames; the
join, its checks and its counts are the library's, the same as the
program's, so that the panel is the same bit for bit."""

import sys

import numpy as np

from . import _structpf
from ._panel import _day_numbers, _pandas

_USUAL = _structpf._PREPARE_COLUMNS


def _frame_column(frame, name, frame_name, keyword, pd):
    """A column or index level of one of the frames, as an array-like."""
    if name in frame.columns:
        values = frame[name]
        if values.ndim != 1:
            raise ValueError(f"{frame_name} has {values.shape[1]} columns named {name!r}; expected one")
        return values
    if name in frame.index.names:
        return frame.index.get_level_values(name)
    near = [c for c in frame.columns if isinstance(c, str) and isinstance(name, str) and c.lower() == name.lower()]
    hint = f", of which {near[0]!r} differs only in case (names are matched exactly)" if near else ""
    raise ValueError(f"{frame_name} has no column named {name!r}; the columns are "
                     f"{', '.join(map(str, frame.columns))}{hint}; expected a column {name!r}, or another column "
                     f"named by {keyword}=")


def _numbers(values, frame_name, name, pd):
    """A column of numbers as float64, NaN where a cell is missing."""
    if not pd.api.types.is_numeric_dtype(values) or pd.api.types.is_bool_dtype(values):
        raise TypeError(f"{frame_name} column {name!r} must hold numbers, got dtype {values.dtype}")
    return np.asarray(pd.Series(values).to_numpy(dtype=np.float64, na_value=np.nan), dtype=np.float64)


def prepare_panel(equity, balance_sheet, rates=None, *, firm_column=_USUAL["firm"], date_column=_USUAL["date"],
                  equity_column=None, price_column=None, shares_column=None, equity_scale=1.0,
                  balance_date_column=_USUAL["date"], short_debt_column=_USUAL["short_debt"],
                  long_debt_column=_USUAL["long_debt"], long_debt_weight=0.5, debt_scale=1.0, reporting_lag=90,
                  rate_date_column=_USUAL["date"], rate_column=_USUAL["rate"], rate_unit="decimal", maturity=1.0):
    """prepare_panel(equity, balance_sheet, rates=None, *, firm_column, date_column, equity_column, price_column, shares_column, equity_scale, balance_date_column, short_debt_column, long_debt_column, long_debt_weight, debt_scale, reporting_lag, rate_date_column, rate_column, rate_unit, maturity)

    The panel estimate_panel() reads, from the raw data: the command-line
    program's prepare on data frames, with its arguments (--equity-scale is
    equity_scale=, and so on) and the same result bit for bit.

    equity        -- a DataFrame of daily rows: the firm, the date and the
                     equity value (equity_column=, default 'equity'), or the
                     price and the shares (price_column= with shares_column=:
                     equity = |price| x shares, a negative price marking a
                     midpoint of bid and ask)
    balance_sheet -- a DataFrame of balance sheets: the firm, the date and
                     the short- and long-term debt
    rates         -- a DataFrame of riskless rates, date and rate, or None:
                     no column r
    equity_scale, debt_scale -- factors on every equity value and every
                     debt, so that both end in one unit
    long_debt_weight -- the default point is short-term debt plus this share
                     of the long-term debt (default 0.5)
    reporting_lag -- a balance sheet dated D is used from D + lag days on
                     (default 90)
    rate_unit     -- 'decimal' (default) or 'percent'
    maturity      -- the maturity of every row, in years (default 1)

    Columns are found by name, or as index levels. Dates are YYYY-MM-DD or
    YYYYMMDD text, whole numbers YYYYMMDD or datetimes of whole days;
    numbers are real, NaN where missing. Each equity row gets the latest
    balance sheet known on its date and the latest rate dated on or before
    it; a row that cannot be completed is dropped and counted. Returns a
    DataFrame with the columns firm (the identifiers as they were), date
    (datetime64), equity, debt, maturity and r (with rates), the firms in
    the order of their first equity rows, each by date; its attrs["dropped"]
    is a DataFrame of firm, reason and rows, and the program's summary goes
    to sys.stderr. Refusals raise ValueError (TypeError for a column of the
    wrong type) with the program's messages, cells named by frame, column
    and row.
    """
    pd = _pandas()
    frames = {"equity": equity, "balance_sheet": balance_sheet}
    if rates is not None:
        frames["rates"] = rates
    for name, frame in frames.items():
        if not isinstance(frame, pd.DataFrame):
            raise TypeError(f"{name} must be a pandas DataFrame, got {type(frame).__name__}")
    if equity_column is not None and price_column is not None:
        raise ValueError("price_column= is not for use with equity_column=; expected the equity column, or the "
                         "price and the shares")
    if (price_column is None) != (shares_column is None):
        raise ValueError(f"{'price_column' if price_column is not None else 'shares_column'}= needs "
                         f"{'shares_column' if price_column is not None else 'price_column'}=; equity is "
                         "|price| x shares")
    from_price = price_column is not None
    equity_column = _USUAL["equity"] if equity_column is None else equity_column

    def column(frame_name, name, keyword):
        return _frame_column(frames[frame_name], name, frame_name, keyword, pd)

    def place(frame_name, position, name=None):
        label = frames[frame_name].index[position]
        return f"row {label!r}" if name is None else f"{frame_name} column {name!r} at row {label!r}"

    def dates(frame_name, name, keyword):
        return _day_numbers(column(frame_name, name, keyword), lambda i: place(frame_name, i, name), pd)

    equity_firms = column("equity", firm_column, "firm_column")
    sheet_firms = column("balance_sheet", firm_column, "firm_column")
    for frame_name, ids in (("equity", equity_firms), ("balance_sheet", sheet_firms)):
        missing = np.flatnonzero(pd.isna(np.asarray(ids, dtype=object)))
        if missing.size:
            raise ValueError(f"{place(frame_name, missing[0], firm_column)}: the cell is empty; expected the firm's "
                             "identifier")
    codes, firms = pd.factorize(pd.concat([pd.Series(np.asarray(equity_firms)), pd.Series(np.asarray(sheet_firms))],
                                          ignore_index=True), sort=False)
    firms = pd.Index(firms)
    n_equity = len(equity)
    n_firms = int(codes[:n_equity].max()) + 1 if n_equity else 0
    value_column = price_column if from_price else equity_column
    value_keyword = "price_column" if from_price else "equity_column"
    equity_arrays = {
        "firm": codes[:n_equity].astype(np.int64),
        "date": dates("equity", date_column, "date_column"),
        "value": _numbers(column("equity", value_column, value_keyword), "equity", value_column, pd),
    }
    if from_price:
        equity_arrays["shares"] = _numbers(column("equity", shares_column, "shares_column"), "equity",
                                           shares_column, pd)
    sheet_arrays = {
        "firm": codes[n_equity:].astype(np.int64),
        "date": dates("balance_sheet", balance_date_column, "balance_date_column"),
        "short_debt": _numbers(column("balance_sheet", short_debt_column, "short_debt_column"), "balance_sheet",
                               short_debt_column, pd),
        "long_debt": _numbers(column("balance_sheet", long_debt_column, "long_debt_column"), "balance_sheet",
                              long_debt_column, pd),
    }
    rate_arrays = None
    if rates is not None:
        rate_arrays = {
            "date": dates("rates", rate_date_column, "rate_date_column"),
            "rate": _numbers(column("rates", rate_column, "rate_column"), "rates", rate_column, pd),
        }
    names = {"equity": equity_column, "price": price_column or "", "shares": shares_column or "",
             "short_debt": short_debt_column, "long_debt": long_debt_column, "rate": rate_column}
    settings = {"from_price": from_price, "equity_scale": equity_scale, "debt_scale": debt_scale,
                "long_debt_weight": long_debt_weight, "reporting_lag": reporting_lag, "rate_unit": rate_unit,
                "maturity": maturity}
    out = _structpf._prepare(equity_arrays, sheet_arrays, rate_arrays, [f"firm {f!r}" for f in firms], n_firms,
                             settings, names, place)

    columns = {
        "firm": firms.take(out["firm"]),
        "date": pd.to_datetime(out["date"].astype(np.int64), unit="D"),
        "equity": out["equity"],
        "debt": out["debt"],
        "maturity": np.full(len(out["equity"]), float(maturity)),
    }
    if out["r"] is not None:
        columns["r"] = out["r"]
    panel = pd.DataFrame(columns)
    panel.columns = list(_structpf._PREPARED_COLUMNS[:len(columns)])
    panel.attrs["dropped"] = pd.DataFrame({"firm": firms.take([f for f, _, _ in out["dropped"]]),
                                           "reason": [reason for _, reason, _ in out["dropped"]],
                                           "rows": np.array([n for _, _, n in out["dropped"]], dtype=np.int64)})
    sys.stderr.write("prepare_panel: " + out["summary"])
    return panel
