"""Panels of firms in pandas data frames: estimate_panel() and filter_panel().

The frame's columns are found by name, checked here, and handed to the
compiled module as arrays; the estimation itself is the library's panel
layer, the same as the command-line program's, so that the numbers are the
same bit for bit. pandas is imported when a function is called, not with the
package."""

import collections.abc
import datetime
import numbers
import os
import sys
import warnings

import numpy as np

from . import _progress, _structpf

# The columns the model reads unless named otherwise, as the library names them.
_MODEL_COLUMNS = _structpf._MODEL_COLUMNS
_EQUITY, _DEBT, _MATURITY = _MODEL_COLUMNS
_FIRM = _structpf._FIRM_COLUMN


def _pandas():
    import pandas

    return pandas


def _check_frame(df, pd):
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"df must be a pandas DataFrame, got {type(df).__name__}")


def _kind(value):
    """The type of an identifier as a firm's key: bool, int, float (Python's
    and NumPy's alike), or its type's name."""
    if isinstance(value, (bool, np.bool_)):
        return "bool"
    if isinstance(value, numbers.Integral):
        return "int"
    if isinstance(value, numbers.Real):
        return "float"
    return type(value).__name__


def _check_one_kind(values, firm, index, pd):
    """Refuses firm identifiers of more than one type: pandas groups by
    equality, which takes 1, 1.0 and True for one firm."""
    if isinstance(values.dtype, pd.CategoricalDtype):
        values = values.categories if isinstance(values, pd.Index) else values.cat.categories
        index = None
    elif values.dtype != object:
        return
    first = {}
    for position, (value, missing) in enumerate(zip(values, pd.isna(values))):
        if not missing:
            first.setdefault(_kind(value), position)
    if len(first) > 1:
        kinds = sorted(first, key=first.get)
        named = ", ".join(kinds[:-1]) + " and " + kinds[-1]
        where = "" if index is None else " (first at rows " + ", ".join(repr(index[first[k]]) for k in kinds) + ")"
        raise ValueError(f"the firm identifiers in {firm!r} mix the types {named}{where}; expected identifiers "
                         "of one type, since 1, 1.0 and True would be taken for one firm")


def _positions(first, last):
    return f"position {first}" if first == last else f"positions {first} to {last}"


def _refuse_chained_firms(df, pd):
    """A frame taken as one firm whose column (or index level) of a firm-like
    name holds several firms is refused, as the library's rule says."""
    places = [(True, c) for c in df.columns] + [(False, n) for n in df.index.names if n is not None]

    def firms_in(i):
        is_column, key = places[i]
        values = df[key] if is_column else df.index.get_level_values(key)
        return len(pd.unique(np.asarray(values).ravel()))

    refusal = _structpf._chained_firms([str(key) for _, key in places], firms_in)
    if refusal is not None:
        raise ValueError(refusal)


def _firm_groups(df, firm, date, one_firm=False):
    """The firms in the order of their first rows (an Index of their
    identifiers, None for a frame of one firm) and each firm's row positions,
    in frame order. A frame of one firm whose firm-like column holds several
    is refused unless one_firm, before anything of its dates is read;
    identifiers of more than one type are refused, and so is a firm whose
    rows are not together unless the frame has dates (date= as for
    _date_values), which order each firm's rows wherever they stand; ids of
    floating point, all whole, are warned of."""
    pd = _pandas()
    if firm is None:
        if not one_firm:
            _refuse_chained_firms(df, pd)
        return None, [np.arange(len(df))]
    if one_firm:
        raise ValueError(f"one_firm=True is for firm=None, not with firm={firm!r}, which names each row's firm")
    rows = df.index
    if firm in df.columns:
        values = df[firm]
        if values.ndim != 1:
            raise ValueError(f"df has {values.shape[1]} columns named {firm!r}; "
                             "expected one column of firm identifiers")
    elif firm in df.index.names:
        values = df.index.get_level_values(firm)
        rows = None  # the rows' labels are the identifiers themselves
    else:
        raise ValueError(f"df has no column or index level named {firm!r}; expected the firm identifiers there "
                         "(name them with firm=, or pass firm=None for a frame of one firm)")
    _check_one_kind(values, firm, rows, pd)
    codes, ids = pd.factorize(values, sort=False)
    missing = np.flatnonzero(codes < 0)
    if missing.size:
        raise ValueError(f"row {df.index[missing[0]]!r} has no firm identifier in {firm!r}; "
                         "expected every row to name its firm")
    if pd.api.types.is_float_dtype(values):
        warning = _structpf._numeric_ids_warning(str(firm), np.asarray(values, dtype=np.float64))
        if warning is not None:
            warnings.warn(warning, UserWarning, stacklevel=4)
    split = _structpf._split_firm(codes)
    if split is not None and _date_values(df, date, pd) is None:
        code, a, b, c, d = split
        raise ValueError(_structpf._split_firm_message("df", str(ids[code]), _positions(a, b), _positions(c, d)))
    order = np.argsort(codes, kind="stable")
    counts = np.bincount(codes, minlength=len(ids))
    return pd.Index(ids), np.split(order, np.cumsum(counts)[:-1])


class _DefaultDate:
    """date='date', or the index when it holds the dates: the default of date=."""

    def __repr__(self):
        return "'date'"


_DATE = _DefaultDate()
_DATE_COLUMN = _structpf._DATE_COLUMN


def _date_values(df, date, pd):
    """The dates that date= names in df: (values, what they are, whether they
    are the index), or None for none. The default takes the column 'date',
    else an index level 'date', else the index or the one level of it that
    holds datetimes, else none."""
    if date is None:
        return None
    default = date is _DATE
    name = _DATE_COLUMN if default else date
    if name in df.columns:
        values = df[name]
        if values.ndim != 1:
            raise ValueError(f"df has {values.shape[1]} columns named {name!r}; expected one column of dates")
        return values, f"column {name!r}", False
    if name in df.index.names:
        return df.index.get_level_values(name), f"index level {name!r}", True
    if not default:
        raise ValueError(f"df has no column or index level named {name!r}; expected the dates there (name them "
                         f"with date=, or pass date=None for rows in time order)")
    index = df.index
    levels = range(index.nlevels) if isinstance(index, pd.MultiIndex) else [None]
    dated = [i for i in levels if pd.api.types.is_datetime64_any_dtype(
        index.get_level_values(i) if i is not None else index)]
    if len(dated) == 1:
        return (index if dated[0] is None else index.get_level_values(dated[0])), "the index", True
    return None


def _day_numbers(values, place, pd):
    """Each date's day number from 1970-01-01, read as the program reads a
    file's cell (datetimes must be whole days)."""
    if pd.api.types.is_datetime64_any_dtype(values):
        if getattr(values.dtype, "tz", None) is not None:
            values = (values.dt if isinstance(values, pd.Series) else values).tz_localize(None)
        stamps = np.asarray(values, dtype="datetime64[ns]")
        days = stamps.astype("datetime64[D]")
        bad = np.flatnonzero(np.isnat(stamps) | (days != stamps))
        if bad.size:
            i = bad[0]
            what = "the date is missing" if np.isnat(stamps[i]) else f"{pd.Timestamp(stamps[i])} has a time of day"
            raise ValueError(f"{place(i)}: {what}; expected a date (normalize() drops a time of day)")
        return days.astype(np.int64).astype(np.int32)
    if pd.api.types.is_bool_dtype(values):
        raise TypeError(f"{place(0).split(' at ')[0]} must hold dates, got dtype bool")

    def text(value):
        if isinstance(value, str):
            return value
        if value is None or (isinstance(value, float) and np.isnan(value)) or value is pd.NaT:
            return ""
        if isinstance(value, (int, np.integer)) or (isinstance(value, (float, np.floating)) and value.is_integer()):
            return str(int(value))
        if isinstance(value, datetime.datetime) and value == datetime.datetime.combine(value.date(), datetime.time(),
                                                                                       value.tzinfo):
            return value.date().isoformat()
        if hasattr(value, "isoformat"):
            return value.isoformat()
        return str(value)

    return _structpf._day_numbers([text(v) for v in values], place)


def _dates_in_order(df, date, sort, ids, positions, pd):
    """The day numbers of df's rows and each firm's positions in date order
    (refused out of order unless sort), or None and the positions as they
    were for a frame without dates."""
    found = _date_values(df, date, pd)
    if found is None:
        if sort:
            raise ValueError("sort=True needs dates: a column or index level 'date', an index of dates, or date= "
                             "naming them")
        return None, positions
    values, what, in_index = found
    row = _row_place(df, in_index)
    days = _day_numbers(values, lambda i: f"{what} at {row(i)}", pd)
    names = None if ids is None else [f"firm {ident!r}" for ident in ids]
    ordered = _structpf._order_by_date(days, [np.asarray(p, dtype=np.int64) for p in positions], names, row,
                                       "the frame", "sort=True", bool(sort))
    return days, ordered


def _row_place(df, in_index):
    """How messages name the row at a position: by its label, or by its
    position where the dates are the index."""
    if in_index:
        return lambda i: f"position {i}"
    return lambda i: f"row {df.index[i]!r}"


def _calendar_days(calendar, pd):
    """The calendar= argument as the library takes it: None, a file's path,
    or the day numbers of its dates (a DataFrame's column 'date' or its one
    column, a Series, an index or a sequence of dates)."""
    if calendar is None or isinstance(calendar, str):
        return calendar
    if isinstance(calendar, os.PathLike):
        return os.fspath(calendar)
    if isinstance(calendar, pd.DataFrame):
        if _DATE_COLUMN in calendar.columns:
            calendar = calendar[_DATE_COLUMN]
        elif len(calendar.columns) == 1:
            calendar = calendar.iloc[:, 0]
        else:
            raise ValueError(f"calendar has the columns {', '.join(map(str, calendar.columns))}; expected a column "
                             f"{_DATE_COLUMN!r} of trading days, or one column")
    if not isinstance(calendar, (pd.Series, pd.Index)):
        calendar = pd.Series(list(calendar))
    return _day_numbers(calendar, lambda i: f"calendar at position {i}", pd)


def _step_counts(df, steps, calendar, dt, date, days, ids, positions, pd):
    """Each firm's steps from the observation before, as float64 whole
    numbers (None: one step each) under steps= (default: 'trading' with
    dates, 'rows' without dates or with dt= one per row, which are the steps
    themselves), in the firms' date order."""
    own = isinstance(dt, np.ndarray)
    rule = ("trading" if days is not None and not own else "rows") if steps is None else steps
    if not isinstance(rule, str):
        raise TypeError(f"steps must be 'rows', 'trading' or 'weekdays', got {type(rule).__name__}")
    if calendar is not None and rule != "trading":
        raise ValueError(f"calendar= is for steps='trading', not with steps={rule!r}, which counts no trading days")
    if rule == "rows":
        return [None] * len(positions)
    if days is None:
        raise ValueError(f"steps={rule!r} needs dates: a column or index level 'date', an index of dates, or date= "
                         "naming them; expected dates, or steps='rows'")
    if own:
        raise ValueError(f"steps={rule!r} counts steps of one dt; with dt= one per row, pass steps='rows'")
    found = _date_values(df, date, pd)
    row = _row_place(df, found[2])
    names = None if ids is None else [f"firm {ident!r}" for ident in ids]
    return _structpf._step_counts(days, [np.asarray(p, dtype=np.int64) for p in positions], rule,
                                  _calendar_days(calendar, pd), names, row)


def _no_column(df, name, keyword):
    near = [c for c in df.columns if isinstance(c, str) and isinstance(name, str) and c.lower() == name.lower()]
    hint = f", of which {near[0]!r} differs only in case (names are matched exactly)" if near else ""
    return ValueError(f"df has no column named {name!r}; the columns are {', '.join(map(str, df.columns))}{hint}; "
                      f"expected a column {name!r}, or another column named by {keyword}=")


def _check_distinct(names, firm):
    """The model's three columns and the firm's are four different ones."""
    named = [*zip(_MODEL_COLUMNS, names), *([("firm", firm)] if firm is not None else [])]
    for i, (keyword, name) in enumerate(named):
        for other, other_name in named[:i]:
            if name == other_name:
                raise ValueError(f"{keyword}={name!r} is the column of {other}= too; expected a column of its own")


def _model_series(df, names):
    """The equity, debt and maturity columns of df as float64 arrays, each
    value positive and finite as in a file of firm data."""
    pd = _pandas()
    arrays = []
    for role, name in zip(_MODEL_COLUMNS, names):
        if name not in df.columns:
            raise _no_column(df, name, role)
        column = df[name]
        if column.ndim != 1:
            raise ValueError(f"df has {column.shape[1]} columns named {name!r}; expected one {role} column")
        if not pd.api.types.is_numeric_dtype(column) or pd.api.types.is_bool_dtype(column):
            raise TypeError(f"column {name!r} ({role}) must hold real numbers, got dtype {column.dtype}")
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
        bad = np.flatnonzero(~(np.isfinite(values) & (values > 0)))
        if bad.size:
            i = bad[0]
            what = ("is missing" if np.isnan(values[i]) else
                    "is not finite" if not np.isfinite(values[i]) else "is not positive")
            raise ValueError(f"column {name!r} ({role}) at row {df.index[i]!r}: {column.iloc[i]!r} {what}; "
                             "expected a positive finite number")
        arrays.append(values)
    return arrays


def _per_row(df, value, keyword):
    """A value of the whole frame or one per row: None, a number, or a
    float64 array of one value per row of df, from the column that value
    names or from a 1-D sequence as long as df."""
    if value is None:
        return None
    if isinstance(value, str):
        if value not in df.columns:
            raise _no_column(df, value, keyword)
        column = df[value]
        pd = _pandas()
        if column.ndim != 1:
            raise ValueError(f"df has {column.shape[1]} columns named {value!r}; expected one {keyword} column")
        if not pd.api.types.is_numeric_dtype(column) or pd.api.types.is_bool_dtype(column):
            raise TypeError(f"column {value!r} ({keyword}) must hold real numbers, got dtype {column.dtype}")
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
        bad = np.flatnonzero(~np.isfinite(values))
        if bad.size:
            raise ValueError(f"column {value!r} ({keyword}) at row {df.index[bad[0]]!r}: {column.iloc[bad[0]]!r} "
                             "is not a finite number; expected one for every row")
        return values
    if np.ndim(value) == 0:
        return value
    values = np.asarray(value, dtype=np.float64)
    if values.ndim != 1 or len(values) != len(df):
        raise ValueError(f"{keyword} must be a number, the name of a column of df, or one value per row of df "
                         f"({len(df)}), got shape {values.shape}")
    return values


def _rows_of(value, rows):
    """A per-row value's part for the rows of one firm."""
    return value[rows] if isinstance(value, np.ndarray) else value


def _warn_failures(failures, total, what, stacklevel=3):
    if failures:
        listed = "; ".join(f"{ident!r}: {reason}" for ident, reason in failures)
        warnings.warn(f"{len(failures)} of {total} firms {what}: {listed}", RuntimeWarning, stacklevel=stacklevel)


def estimate_panel(df, firm=_FIRM, *, r, dt, particles, seed, threads=None, start=None, horizon=None,
                   equity=_EQUITY, debt=_DEBT, maturity=_MATURITY, date=_DATE, sort=False, steps=None,
                   calendar=None, client=None, progress=None, min_observations=None, one_firm=False,
                   rate_unit="decimal", draws=_structpf._DEFAULT_DRAWS):
    """estimate_panel(df, firm, *, r, dt, particles, seed, threads, start, horizon, equity, debt, maturity, date, sort, steps, calendar, client, progress, min_observations, one_firm, rate_unit, draws)

    Maximum-likelihood estimates of sigma, mu and delta for every firm of a
    data frame: the command-line program's estimate of a panel, with the same
    numbers bit for bit.

    df        -- a pandas DataFrame, one row per observation, with the columns
                 equity, debt and maturity (positive and finite); other
                 columns are ignored
    firm      -- the column or index level naming each row's firm (default
                 "firm"), its identifiers all of one type (1, 1.0 and True
                 are refused together, pandas would take them for one
                 firm); None: the whole frame is one firm, refused when a
                 column of a firm-like name (firm, id, permno, gvkey,
                 ticker, in any case) holds several firms, unless
                 one_firm=True says the frame is one firm's
    r, dt     -- the riskless rate and the time step, as for estimate(): a
                 number for every row, the name of a column of df holding
                 each row's, or a 1-D sequence of one per row of df (a rate
                 beyond 1 in absolute value is refused as a percent)
    rate_unit -- 'decimal' (0.03) or 'percent' (3): the unit of r
    particles, seed, start -- as for estimate(), for every firm
    horizon   -- the horizon of the last observation's credit measures, as
                 for filter_credit() (default: its maturity)
    threads   -- threads of a local run, 1 to 256, no more than the cores
                 used (default: one per core); each filter run uses no more
                 than its particles pay for, as in filter()
    equity, debt, maturity -- the names of those columns in df
    date      -- the column or index level of each row's date (default: the
                 column 'date', else an index of dates, where there is one;
                 None: none): YYYY-MM-DD or YYYYMMDD text, whole numbers
                 YYYYMMDD or datetimes of whole days; each firm's dates must
                 increase, as in the program's files
    sort      -- sort each firm's rows by date instead of refusing rows out
                 of order
    steps     -- how many steps of dt lie between two dated rows of a firm:
                 'rows' (one each), 'trading' (the trading days between
                 them: a row after n missing trading days is n + 1 steps
                 on; the default with dates) or 'weekdays' (Monday to
                 Friday); 'rows' without dates, or with dt one per row
    calendar  -- the trading days for steps='trading': a calendar file's
                 path (a column 'date'), or the dates themselves (a
                 DataFrame with a column 'date', a Series, an index or a
                 sequence); default: every date of df, the union of its
                 firms'
    client    -- a dask.distributed Client: the firms are spread over its
                 workers, each running as many firms at once as it has
                 threads; the results are those of a local run
    progress  -- a bar of firms done (tqdm, or the client's progress bar):
                 True, False, or None to show it on a terminal or in a
                 notebook
    min_observations -- the fewest observations a firm is estimated on,
                 >= 3 (default: 50); a firm with fewer fails alone
    draws     -- the parameter draws of the last observation's 95 %
                 intervals of V, pd, pd_rn and dd, 0 to 100000 (default: 40;
                 0: none, not a number, and no filter runs for them)

    Firms come in the order of their first rows, each with its rows in frame
    order (by date, with dates).  Without dates the rows' order is the order
    in time, and a firm whose rows are not together is refused; with dates a
    firm's rows may stand apart (a frame sorted by date, then firm) and are
    gathered.  A firm column of whole floating-point numbers is warned of
    (ids read as numbers).  Returns a DataFrame with one
    row per firm and the columns of the program's CSV: firm (unless firm is
    None, with the identifiers as they were), with dates first_date and
    last_date (datetime64), observations, sigma, sigma_se,
    mu, mu_se, delta, delta_se, loglik, the last observation's credit
    measures at the estimate (last_dd, last_pd, last_asset_value_q05,
    last_asset_value_q95), its 95 % intervals with the parameters'
    uncertainty (last_asset_value_lower, last_asset_value_upper,
    last_pd_lower, last_pd_upper, last_pd_rn_lower, last_pd_rn_upper,
    last_dd_lower, last_dd_upper), evaluations, hessian_evaluations,
    profile_evaluations, elapsed_seconds, sigma_start, mu_start,
    delta_start, per parameter its 95 % interval (sigma_lower, sigma_upper,
    sigma_interval: "wald", "profile" or "none", sigma_on_edge: 1 on the
    search box's edge, else 0; the same for mu and delta), status and note.  A
    firm whose estimation fails has status "failed", the reason in note and
    no numbers; the others go on, and one RuntimeWarning names the failures.
    What the core printed for a firm goes to sys.stderr under its name.
    Ctrl-C stops a local run from beginning further firms and raises
    KeyboardInterrupt once those under way have finished; on a cluster it
    cancels the firms' tasks.

    >>> import pandas as pd
    >>> params = {"sigma": 0.25, "r": 0.03, "mu": 0.06, "dt": 1 / 250, "delta": 0.01}
    >>> a, b = (simulate(params, 150.0, 100.0, 1.0, observations=50, seed=s) for s in (1, 2))
    >>> df = pd.DataFrame({"firm": ["A"] * 50 + ["B"] * 50,
    ...                    "equity": [*a.equity, *b.equity], "debt": 100.0, "maturity": 1.0})
    >>> fits = estimate_panel(df, r=0.03, dt=1 / 250, particles=30, seed=7, threads=2)
    >>> list(fits["firm"]), list(fits["status"]), list(fits.columns[:4])
    (['A', 'B'], ['ok', 'ok'], ['firm', 'observations', 'sigma', 'sigma_se'])
    """
    pd = _pandas()
    _check_frame(df, pd)
    rates = _per_row(df, r, "r")
    rates = _structpf._rates(rates, rate_unit, "r")
    dts = _per_row(df, dt, "dt")
    settings = _structpf._estimate_settings(None if isinstance(rates, np.ndarray) else rates,
                                            None if isinstance(dts, np.ndarray) else dts, particles, seed,
                                            start, horizon, min_observations, draws)
    if client is not None and threads is not None:
        raise ValueError("threads is for a local run; with a client each worker runs as many firms at once as "
                         "it has threads")
    show = _progress.wanted(progress)
    _check_distinct((equity, debt, maturity), firm)
    ids, positions = _firm_groups(df, firm, date, one_firm)
    series = _model_series(df, (equity, debt, maturity))
    days, positions = _dates_in_order(df, date, sort, ids, positions, pd)
    counts = _step_counts(df, steps, calendar, dts, date, days, ids, positions, pd)
    names = [""] if ids is None else [str(ident) for ident in ids]
    shown = [None] if ids is None else list(ids)
    own = [value if isinstance(value, np.ndarray) else None for value in (dts, rates)]
    if any(n is not None for n in counts):
        # Steps of dates: every firm's steps one per row, those without a
        # gap repeating the one dt (the same bits as the one dt).
        own[0] = np.empty(len(df))
        for rows, n in zip(positions, counts):
            own[0][rows] = settings["dt"] if n is None else n * settings["dt"]
        settings["dt"] = None
    firms = [(name, *(values[rows] for values in series), *(None if v is None else v[rows] for v in own))
             for name, rows in zip(names, positions)]
    for name, equity_, debt_, maturity_, steps_, _ in firms:
        _structpf._warn_of_units(equity_, debt_, maturity_, settings["dt"] if steps_ is None else steps_, name)

    if client is None:
        with _progress.FirmBar(len(firms), show, "estimating") as bar:
            results = _structpf._estimate_firms(firms, settings["r"], settings["dt"], settings["particles"],
                                                settings["seed"], settings["start"], settings["horizon"],
                                                settings["min_observations"], settings["draws"], threads,
                                                bar.callback)
    else:
        from . import _dask

        results = _dask.estimate_on_cluster(client, firms, settings, show)

    failures = []
    for ident, (row, ok, console) in zip(shown, results):
        if console:
            sys.stderr.write(("" if ids is None else f"firm {ident!r}:\n") + console)
        if not ok:
            failures.append((ident, row[-1]))
    if ids is None and failures:
        warnings.warn(f"the estimation failed: {failures[0][1]}", RuntimeWarning, stacklevel=2)
    else:
        _warn_failures(failures, len(firms), "failed", stacklevel=2)

    frame = pd.DataFrame.from_records([row for row, _, _ in results], columns=_structpf._estimate_columns(True))
    if days is not None:
        for at, (name, end) in enumerate(zip(_structpf._DATE_SPAN_COLUMNS, (0, -1)), start=1):
            frame.insert(at, name, pd.to_datetime([days[rows[end]] for rows in positions], unit="D"))
    if ids is None:
        return frame.drop(columns=_structpf._FIRM_COLUMN)
    frame[_structpf._FIRM_COLUMN] = ids
    return frame


def _has(value, name):
    if isinstance(value, collections.abc.Mapping):
        return name in value
    return hasattr(value, name)


def _get(value, name):
    return value[name] if isinstance(value, collections.abc.Mapping) else getattr(value, name)


def _firm_params(value, given, what):
    """The model parameters of one firm (sigma, r, mu, dt and delta, as the
    library names them): its own, r and dt from the keywords where it has
    none."""
    params = {}
    for name in _structpf._MODEL_PARAMS:
        own = _has(value, name)
        keyword = given.get(name)
        if own and isinstance(keyword, np.ndarray):
            raise ValueError(f"{what} give {name}={_get(value, name)!r} but {name}= gives one per row; "
                             f"expected one value of {name}")
        if own and keyword is not None and _get(value, name) != keyword:
            raise ValueError(f"{what} give {name}={_get(value, name)!r} but {name}={keyword!r} was passed; "
                             f"expected one value of {name}")
        if not own and keyword is None:
            raise ValueError(f"{what} have no {name}; expected sigma, mu and delta for every firm, and r and dt "
                             "there or as keywords")
        params[name] = _get(value, name) if own else keyword
    return params


def _estimates_lookup(estimates, single, pd):
    """The rows of an estimates frame by firm, None for a firm whose
    estimation failed."""
    for name in ("sigma", "mu", "delta"):
        if name not in estimates.columns:
            raise ValueError(f"the estimates frame has no column {name!r}; expected estimate_panel()'s columns")
    firm = _structpf._FIRM_COLUMN
    if single:
        if len(estimates) != 1:
            raise ValueError(f"with firm=None the estimates frame must hold one row, got {len(estimates)}")
        keys = [None]
    else:
        keys = list(estimates[firm] if firm in estimates.columns else estimates.index)
        duplicated = pd.Index(keys).duplicated()
        if duplicated.any():
            raise ValueError(f"the estimates frame has firm {keys[np.flatnonzero(duplicated)[0]]!r} twice; "
                             "expected one row per firm")
    failed = (estimates["status"] != "ok").to_numpy() if "status" in estimates.columns else [False] * len(keys)
    rows = [None if bad else row.to_dict() for (_, row), bad in zip(estimates.iterrows(), failed)]
    return dict(zip(keys, rows))


def _recorded_settings(estimates, given, stacklevel):
    """r and dt for every firm of an estimates frame: the keyword where given
    (with a warning where the frame records another value), else the frame's
    own column, which the program's estimates file has."""
    settings = {}
    for name, keyword in given.items():
        recorded = _recorded_values(estimates[name]) if name in estimates.columns else []
        if keyword is None:
            if len(recorded) != 1:
                raise ValueError(f"an estimates frame gives sigma, mu and delta; expected {name}= as well, or one "
                                 f"value in its column {name!r} (as the program's estimates file has)")
            settings[name] = float(recorded[0])
        else:
            if not isinstance(keyword, np.ndarray) and any(value != keyword for value in recorded):
                warnings.warn(f"{name}={keyword!r} where the estimates were made with {name} "
                              f"{', '.join(map(repr, recorded))}; filtering at the estimates with {name}={keyword!r}",
                              UserWarning, stacklevel=stacklevel)
            settings[name] = keyword
    return settings


def _recorded_values(values):
    return list(_pandas().unique(values.dropna()))


def _one_dt(dt, ident):
    """A firm's one dt, which its steps count in."""
    if np.ndim(dt) != 0:
        what = "the parameters" if ident is None else f"the parameters of firm {ident!r}"
        raise ValueError(f"{what} give dt one per row, while steps= counts steps of one dt; pass steps='rows'")
    return float(dt)


def _missing_firm(table, ident):
    """The message for a firm the params mapping has no key for, saying when
    a key differs from the id only in its type ("10" against 10)."""
    alike = [key for key in table if str(key) == str(ident)]
    if alike:
        return (f"params has no parameters for firm {ident!r}: its key {alike[0]!r} is of type "
                f"{type(alike[0]).__name__}, the firm's id of type {type(ident).__name__}; expected keys of the "
                "firm column's type")
    return f"params has no parameters for firm {ident!r}; expected every firm of df"


def _draws_of(params, draws, pd):
    """The parameter draws of filter_panel()'s intervals: those given, else
    an estimates frame's own (its column draws, else the default) where it
    holds the estimates' covariance, else none."""
    covariance = isinstance(params, pd.DataFrame) and _structpf._has_draw_columns(list(map(str, params.columns)))
    if draws is None:
        if not covariance:
            return 0
        recorded = _recorded_values(params["draws"]) if "draws" in params.columns else []
        return int(_structpf._draws(recorded[0])) if len(recorded) == 1 else _structpf._DEFAULT_DRAWS
    draws = int(_structpf._draws(draws))
    if draws > 0 and not covariance:
        if not isinstance(params, pd.DataFrame):
            raise ValueError(f"draws={draws} needs an estimates frame, whose covariance the parameters are drawn "
                             "from; expected the DataFrame estimate_panel() returned, or draws=0")
        raise ValueError(f"the estimates frame has no covariance of the estimates (columns cov_lnsigma_lnsigma, "
                         f"...), which draws={draws} draws the parameters from; re-run estimate_panel() to get it, "
                         "or pass draws=0")
    return draws


def filter_panel(df, params, *, firm=_FIRM, particles, seed, r=None, dt=None, horizon=None, equity=_EQUITY,
                 debt=_DEBT, maturity=_MATURITY, date=_DATE, sort=False, steps=None, calendar=None, progress=None,
                 one_firm=False, rate_unit="decimal", draws=None, threads=None):
    """filter_panel(df, params, *, firm, particles, seed, r, dt, horizon, equity, debt, maturity, date, sort, steps, calendar, progress, one_firm, rate_unit, draws, threads)

    Run the particle filter over every firm of a data frame, each firm with
    its own parameters and every particle starting at the inversion of the
    firm's first observation (as in an estimation, and in the command-line
    program's filter without --x0).

    df        -- a pandas DataFrame as for estimate_panel()
    params    -- each firm's parameters: the DataFrame estimate_panel()
                 returned or the program's estimates file read with
                 read_csv (its sigma, mu and delta; r and dt as keywords, or
                 from its r and dt columns),
                 or a mapping from firm identifier to parameters as filter()
                 takes them (r and dt there or as keywords); with firm=None,
                 the one firm's parameters
    firm      -- the column or index level naming each row's firm; None: the
                 whole frame is one firm (refused as for estimate_panel()
                 unless one_firm=True)
    particles -- the particle count M, >= 3
    seed      -- the generator seed, as for filter(), for every firm
    r, dt     -- the riskless rate and the time step of every firm whose
                 parameters do not carry them: a number, the name of a
                 column of df holding each row's, or one per row of df, as
                 for estimate_panel(); with an estimates frame that records
                 others, these win, with a warning
    rate_unit -- 'decimal' (0.03) or 'percent' (3): the unit of r=
    horizon   -- the horizon of dd, pd and pd_rn, as for filter_credit()
                 (default: each row's maturity)
    equity, debt, maturity -- the names of those columns in df
    date, sort -- each row's date, and sorting, as for estimate_panel():
                 each firm is filtered in date order
    steps, calendar -- the steps of dt between two dated rows, as for
                 estimate_panel(), each firm at its own dt
    progress  -- a bar of firms done, as for estimate_panel()
    draws     -- with an estimates frame that holds the estimates' covariance
                 (cov_lnsigma_lnsigma, ..., as estimate_panel() and the
                 program's estimates file give it): the parameter draws of
                 each observation's 95 % intervals of V, pd, pd_rn and dd,
                 0 to 100000 (default: the frame's column draws, where it
                 has one, else 40; 0 for a frame without the covariance);
                 0: none
    threads   -- the draws' filter runs side by side (default: one per core);
                 no bit depends on it

    Returns a copy of df, its index, its rows in their order and every column
    kept, with the columns of the program's filter added: loglik,
    mean_asset_value and the credit measures of filter_credit() (ess,
    asset_value_q05, asset_value_q50, asset_value_q95: from q05 to q95 the
    filter's 90 % band at the firm's parameters, their own uncertainty left
    out; dd, pd, pd_rn), with draws the intervals that carry it
    (asset_value_lower, asset_value_upper, pd_lower, pd_upper, pd_rn_lower,
    pd_rn_upper, dd_lower, dd_upper: the program's filter --params, seeded
    as the estimation seeded its draws, so that at its particles, seed and
    horizon a firm's last row holds its estimate's last_* intervals), and the
    horizon in its attrs["horizon"] (for
    plot_filtered()).  A firm whose estimate failed, or whose filter cannot
    invert an equity value (BracketError), keeps NaN there, and one
    RuntimeWarning names those firms; a firm whose filter stops early gets a
    FilterStoppedWarning naming the observation.

    >>> import pandas as pd
    >>> params = {"sigma": 0.25, "r": 0.03, "mu": 0.06, "dt": 1 / 250, "delta": 0.01}
    >>> a = simulate(params, 150.0, 100.0, 1.0, observations=5, seed=1)
    >>> df = pd.DataFrame({"firm": "A", "equity": a.equity, "debt": 100.0, "maturity": 1.0})
    >>> out = filter_panel(df, {"A": params}, particles=50, seed=7)
    >>> list(out.columns[:6]), list(out.columns[-3:])
    (['firm', 'equity', 'debt', 'maturity', 'loglik', 'mean_asset_value'], ['dd', 'pd', 'pd_rn'])
    """
    pd = _pandas()
    _check_frame(df, pd)
    draws = _draws_of(params, draws, pd)
    outputs = _structpf._filter_columns() + (_structpf._interval_columns() if draws > 0 else [])
    for name in outputs:
        if name in df.columns:
            raise ValueError(f"df already has a column named {name!r}, which the filter's output takes; "
                             "expected another name for it")
    show = _progress.wanted(progress)
    _check_distinct((equity, debt, maturity), firm)
    ids, positions = _firm_groups(df, firm, date, one_firm)
    series = _model_series(df, (equity, debt, maturity))
    days, positions = _dates_in_order(df, date, sort, ids, positions, pd)
    rates = _per_row(df, r, "r")
    if rates is not None:
        rates = _structpf._rates(rates, rate_unit, "r")
    given = {"r": rates, "dt": _per_row(df, dt, "dt")}
    counts = _step_counts(df, steps, calendar, given["dt"], date, days, ids, positions, pd)

    shown = [None] if ids is None else list(ids)
    if isinstance(params, pd.DataFrame):
        given = _recorded_settings(params, given, stacklevel=3)
        table = _estimates_lookup(params, ids is None, pd)
        for value in table.values():
            for name in given:
                if value is not None:
                    value.pop(name, None)
    elif ids is None:
        table = {None: params}
    elif isinstance(params, collections.abc.Mapping):
        table = params
    else:
        raise TypeError(f"params must be a DataFrame of estimates or a mapping from firm to parameters, "
                        f"got {type(params).__name__}")
    firm_params = []
    recorded = []
    for ident in shown:
        what = "the parameters" if ident is None else f"the parameters of firm {ident!r}"
        if ident not in table:
            raise ValueError(_missing_firm(table, ident))
        value = table[ident]
        firm_params.append(None if value is None else _firm_params(value, given, what))
        recorded.append(value if draws > 0 else None)

    columns = np.full((len(outputs), len(df)), np.nan)
    failures = []
    with _progress.FirmBar(len(shown), show, "filtering") as bar:
        for done, (ident, p, row, rows, n) in enumerate(zip(shown, firm_params, recorded, positions, counts), start=1):
            if p is None:
                failures.append((ident, "its estimation failed"))
            else:
                try:
                    own = {name: _rows_of(value, rows) for name, value in p.items()}
                    if n is not None:
                        own["dt"] = n * _one_dt(own["dt"], ident)
                    filtered = _structpf._filter_firm(own, *(values[rows] for values in series), particles, seed,
                                                      horizon, "" if ident is None else str(ident), row, draws,
                                                      threads)
                    for column, values in zip(columns, filtered):
                        column[rows] = values
                except _structpf.BracketError as error:
                    failures.append((ident, str(error)))
            bar.update(done)
    _warn_failures(failures, len(shown), "not filtered")

    out = df.copy()
    for name, values in zip(outputs, columns):
        out[name] = values
    # The horizon of pd, for plot_filtered()'s axis.
    out.attrs["horizon"] = "maturity" if horizon is None else float(horizon)
    return out
