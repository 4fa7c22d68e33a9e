"""A picture of one filtered firm, with matplotlib (imported when called)."""

import math

_BAND = ("asset_value_q05", "asset_value_q95")
_DEFAULT_PROBABILITY = "pd"
_TIME = "t"
_HORIZON = "horizon"
_MATURITY = "maturity"
# The filter's band holds the cloud at the parameters filtered with; it says
# nothing of their own uncertainty, and the legend must not claim more.
BAND_LABEL = "filter's 90 % band at these parameters,\ntheir own uncertainty left out"
# A band less than 4 points tall shows less than 1.5 points on either side
# of the mean's line of 1 point: too little to tell from the line.
NARROW_NOTE = "too narrow to see here: median width {width:.3g}"
_VISIBLE_BAND_POINTS = 4.0
_MEAN_LINE_WIDTH = 1.0


def _dates(values, name):
    """A column of dates as datetime64: as it is, or read from text or whole
    numbers as YYYY-MM-DD or YYYYMMDD."""
    import pandas as pd

    if pd.api.types.is_datetime64_any_dtype(values):
        return values
    text = values.astype(str)
    for form in ("%Y-%m-%d", "%Y%m%d"):
        try:
            return pd.to_datetime(text, format=form)
        except (ValueError, TypeError):
            pass
    raise ValueError(f"column {name!r} holds {text.iloc[0]!r}, which is not a date; expected dates as YYYY-MM-DD "
                     "or YYYYMMDD (or date=None to plot against another column or the index)")


def _time_axis(rows, date):
    """The x values of the rows and their label: the date column (or index
    level), else the column t, else the index."""
    import pandas as pd

    if date is not None:
        if date in rows.columns:
            return _dates(rows[date], date).to_numpy(), date
        if date in rows.index.names:
            return _dates(pd.Series(rows.index.get_level_values(date)), date).to_numpy(), date
    if isinstance(rows.index, pd.DatetimeIndex):
        return rows.index.to_numpy(), rows.index.name or "date"
    if _TIME in rows.columns:
        return rows[_TIME].to_numpy(), _TIME
    return rows.index.to_numpy(), rows.index.name or "row"


def _pd_label(rows, horizon, recorded):
    """pd's axis label with its horizon: the one given, else the one the
    frame records (the program's column horizon, or filter_panel()'s)."""
    if horizon is None and _HORIZON in rows.columns and len(rows):
        horizon = rows[_HORIZON].iloc[0]
    if horizon is None:
        horizon = recorded
    if horizon is None:
        return "pd, horizon not\nrecorded: pass horizon="
    if isinstance(horizon, str) and horizon == "maturity":
        if _MATURITY in rows.columns and rows[_MATURITY].nunique() == 1:
            return f"pd, default within\nthe maturity ({rows[_MATURITY].iloc[0]:g})"
        return "pd, default within\neach row's maturity"
    return f"pd, default\nwithin {float(horizon):g}"


def _height_in_points(ax):
    position = ax.get_position()
    return position.height * ax.figure.get_size_inches()[1] * 72.0


def plot_filtered(filtered, firm=None, *, firm_column="firm", equity="equity", debt="debt", date="date",
                  horizon=None, pd_scale="linear", ax=None):
    """plot_filtered(filtered, firm, *, firm_column, equity, debt, date, horizon, pd_scale, ax)

    Plot one firm of filter_panel()'s output (or of the program's filter
    output read back): against time, the observed equity, the filtered mean
    asset value, the filter's 90 % band of the asset value (the columns
    asset_value_q05 and asset_value_q95) and the default point (the debt),
    where the frame has them; and the default probability (the column pd) on
    an axis of its own beneath, from 0 to 1.

    The band is the filtered cloud's at the parameters the firm was filtered
    with (its estimates, say): it leaves out their own uncertainty, so the
    true asset value can lie outside it on most days.  Where it is too
    narrow to tell from the line of the mean, the legend says so, with its
    median width.

    filtered    -- the DataFrame filter_panel() returned
    firm        -- which firm to plot; None: the frame holds one firm
    firm_column -- the column or index level naming each row's firm
    equity      -- the name of the equity column
    debt        -- the name of the debt column, drawn as the default point
    date        -- the column or index level of dates (datetime, or text or
                   whole numbers as YYYY-MM-DD or YYYYMMDD); without it the
                   x axis is a DatetimeIndex, else the column t, else the
                   index
    horizon     -- pd's horizon for its axis label (a number, or "maturity");
                   default: the one filter_panel() or the program recorded
    pd_scale    -- "linear" (default) or "log" for the default probability
    ax          -- a matplotlib Axes for the values (default: a new figure);
                   pd then goes on a twin axis

    Returns the matplotlib Figure.
    """
    import matplotlib.pyplot as plt
    import numpy as np
    import pandas as pd

    if not isinstance(filtered, pd.DataFrame):
        raise TypeError(f"filtered must be a pandas DataFrame, got {type(filtered).__name__}")
    if pd_scale not in ("linear", "log"):
        raise ValueError(f"pd_scale must be 'linear' or 'log', got {pd_scale!r}")
    rows = filtered
    if firm is not None:
        if firm_column in filtered.columns:
            rows = filtered[filtered[firm_column] == firm]
        elif firm_column in filtered.index.names:
            rows = filtered[filtered.index.get_level_values(firm_column) == firm]
            if rows.index.nlevels > 1:
                rows = rows.droplevel(firm_column)
        else:
            raise ValueError(f"filtered has no column or index level named {firm_column!r}; expected the firm "
                             "identifiers there")
        if len(rows) == 0:
            raise ValueError(f"filtered has no rows of firm {firm!r}")
    for name in (equity, "mean_asset_value"):
        if name not in rows.columns:
            raise ValueError(f"filtered has no column named {name!r}; expected filter_panel()'s output")

    has_pd = _DEFAULT_PROBABILITY in rows.columns
    if ax is None:
        if has_pd:
            figure, (ax, pd_ax) = plt.subplots(2, 1, sharex=True, figsize=(9, 6.5),
                                               gridspec_kw={"height_ratios": [2.5, 1]})
            below = pd_ax
        else:
            figure, ax = plt.subplots(figsize=(9, 5))
            pd_ax = None
            below = ax
    else:
        figure = ax.figure
        pd_ax = ax.twinx() if has_pd else None
        below = ax
    x, x_label = _time_axis(rows, date)
    ax.plot(x, rows[equity], label="observed equity")
    mean = ax.plot(x, rows["mean_asset_value"], linewidth=_MEAN_LINE_WIDTH, label="filtered mean asset value")[0]
    band = None
    if all(name in rows.columns for name in _BAND):
        band = ax.fill_between(x, rows[_BAND[0]], rows[_BAND[1]], color=mean.get_color(), alpha=0.35,
                               linewidth=0.5, label=BAND_LABEL)
    if debt in rows.columns:
        ax.plot(x, rows[debt], color="black", linestyle="--", linewidth=1.0, label="default point (debt)")
    ax.set_ylabel("value")
    below.set_xlabel(x_label)
    if band is not None:
        # The band's median height on the page, in points.
        width = float(np.nanmedian(rows[_BAND[1]].to_numpy(float) - rows[_BAND[0]].to_numpy(float)))
        low, high = ax.get_ylim()
        on_page = width / (high - low) * _height_in_points(ax)
        if math.isfinite(width) and on_page < _VISIBLE_BAND_POINTS:
            band.set_label(f"{BAND_LABEL}\n{NARROW_NOTE.format(width=width)}")
    ax.legend(loc="best", fontsize="small")
    if firm is not None:
        ax.set_title(f"firm {firm}")
    if pd_ax is not None:
        probability = rows[_DEFAULT_PROBABILITY].to_numpy(float)
        pd_ax.plot(x, probability, color="tab:red", label="default probability")
        pd_ax.set_ylabel(_pd_label(rows, horizon, filtered.attrs.get(_HORIZON)))
        if pd_scale == "log":
            pd_ax.set_yscale("log")
            positive = probability[probability > 0]
            floor = 10.0 ** math.floor(math.log10(positive.min())) if positive.size else 1e-6
            pd_ax.set_ylim(floor, 1.0)
        else:
            pd_ax.set_ylim(0.0, 1.0)
    return figure
