"""A picture of one filtered firm, with matplotlib (imported when called)."""

_INTERVAL = ("asset_value_q05", "asset_value_q95")
_DEFAULT_PROBABILITY = "pd"


def plot_filtered(filtered, firm=None, *, firm_column="firm", equity="equity", ax=None):
    """plot_filtered(filtered, firm, *, firm_column, equity, ax)

    Plot one firm of filter_panel()'s output: the observed equity and the
    filtered mean asset value against the frame's index, with the 5-95 %
    band of the filtered asset value where the frame has the columns
    asset_value_q05 and asset_value_q95, and the default probability (the
    column pd) on an axis of its own beneath where the frame has it.

    filtered    -- the DataFrame filter_panel() returned
    firm        -- which firm to plot; None: the frame holds one firm
    firm_column -- the column or index level naming each row's firm
    equity      -- the name of the equity column
    ax          -- a matplotlib Axes for the values (default: a new figure)

    Returns the matplotlib Figure.
    """
    import matplotlib.pyplot as plt
    import pandas as pd

    if not isinstance(filtered, pd.DataFrame):
        raise TypeError(f"filtered must be a pandas DataFrame, got {type(filtered).__name__}")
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
            figure, (ax, pd_ax) = plt.subplots(2, 1, sharex=True, gridspec_kw={"height_ratios": [3, 1]})
            below = pd_ax
        else:
            figure, ax = plt.subplots()
            pd_ax = None
            below = ax
    else:
        figure = ax.figure
        pd_ax = ax.twinx() if has_pd else None
        below = ax
    x = rows.index
    ax.plot(x, rows[equity], label="observed equity")
    ax.plot(x, rows["mean_asset_value"], label="filtered asset value")
    if all(name in rows.columns for name in _INTERVAL):
        ax.fill_between(x, rows[_INTERVAL[0]], rows[_INTERVAL[1]], alpha=0.3, label="asset value, 5-95 %")
    ax.set_ylabel("value")
    if rows.index.name is not None:
        below.set_xlabel(rows.index.name)
    ax.legend(loc="best")
    if firm is not None:
        ax.set_title(f"firm {firm}")
    if pd_ax is not None:
        pd_ax.plot(x, rows[_DEFAULT_PROBABILITY], color="tab:red", label="default probability")
        pd_ax.set_ylabel("default probability")
    return figure
