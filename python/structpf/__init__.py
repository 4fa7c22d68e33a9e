from . import _structpf
from ._panel import estimate_panel, filter_panel
from ._plot import plot_filtered
from ._structpf import (
    BracketError,
    Estimate,
    MaxIterWarning,
    Parameters,
    Simulation,
    __version__,
    estimate,
    filter,
    simulate,
)

__doc__ = _structpf.__doc__

# The compiled names belong to the package users import, for help(), repr()
# and doctest alike.
for _name in ("Estimate", "Parameters", "Simulation", "estimate", "filter", "simulate"):
    getattr(_structpf, _name).__module__ = __name__
del _name

__all__ = [
    "BracketError",
    "Estimate",
    "MaxIterWarning",
    "Parameters",
    "Simulation",
    "estimate",
    "estimate_panel",
    "filter",
    "filter_panel",
    "plot_filtered",
    "simulate",
]
