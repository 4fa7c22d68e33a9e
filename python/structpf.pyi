"""Type stubs for the extension module structpf."""

from typing import Mapping, Optional, Protocol, Sequence, SupportsFloat, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

class _ParamsObject(Protocol):
    @property
    def sigma(self) -> SupportsFloat: ...
    @property
    def r(self) -> SupportsFloat: ...
    @property
    def mu(self) -> SupportsFloat: ...
    @property
    def dt(self) -> SupportsFloat: ...
    @property
    def delta(self) -> SupportsFloat: ...

Params = Union[Mapping[str, SupportsFloat], _ParamsObject]
Series = Union[Sequence[SupportsFloat], npt.ArrayLike]
Seed = Union[SupportsIndex, SupportsFloat]

class BracketError(RuntimeError):
    value_upper: float
    equity: float
    value_lower: float
    def __init__(self, message: str, value_upper: float, equity: float, value_lower: float) -> None: ...

class MaxIterWarning(RuntimeWarning): ...

def filter(
    params: Params,
    x0: Series,
    equity: Series,
    debt: Series,
    maturity: Series,
    seed: Seed,
    particles: Optional[SupportsIndex] = None,
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
