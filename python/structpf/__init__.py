from . import _structpf
from ._panel import estimate_panel, filter_panel
from ._plot import plot_filtered
from ._prepare import prepare_panel
from ._sample import Posterior, plot_posterior, sample
from ._structpf import *  # noqa: F401,F403 -- every public name of the compiled module
from ._structpf import __version__

__doc__ = _structpf.__doc__

_COMPILED = [name for name in dir(_structpf) if not name.startswith("_")]

# The compiled names belong to the package users import, for help(), repr(),
# pickle and doctest alike.
for _name in _COMPILED:
    getattr(_structpf, _name).__module__ = __name__
del _name

__all__ = sorted(
    _COMPILED + ["Posterior", "estimate_panel", "filter_panel", "plot_filtered", "plot_posterior", "prepare_panel", "sample"]
)
