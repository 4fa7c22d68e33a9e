"""Type stubs for the extension module structpf."""

from typing import Dict, Iterator, Mapping, Optional, Protocol, Sequence, SupportsFloat, SupportsIndex, Tuple, Union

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

class Parameters:
    sigma: float
    mu: float
    delta: float
    def __init__(self, sigma: float, mu: float, delta: float) -> None: ...
    def __iter__(self) -> Iterator[float]: ...

class Simulation:
    equity: npt.NDArray[np.float64]
    debt: npt.NDArray[np.float64]
    maturity: npt.NDArray[np.float64]
    asset_value: npt.NDArray[np.float64]
    params: Dict[str, float]
    seed: int
    def __len__(self) -> int: ...

class Estimate:
    estimates: Parameters
    std_errors: Parameters
    start: Parameters
    loglik: float
    evaluations: int
    hessian_evaluations: int
    profile_evaluations: int
    intervals: dict[str, tuple[float, float, str]]
    on_edge: dict[str, bool]
    elapsed_seconds: float
    note: str
    observations: int
    particles: int
    seed: int
    r: float
    dt: float

def simulate(
    params: Params,
    asset_value: SupportsFloat,
    debt: SupportsFloat,
    maturity: SupportsFloat,
    observations: SupportsIndex,
    seed: Seed,
) -> Simulation: ...

def estimate(
    equity: Series,
    debt: Series,
    maturity: Series,
    *,
    r: SupportsFloat,
    dt: SupportsFloat,
    particles: SupportsIndex,
    seed: Seed,
    start: Optional[Union[Mapping[str, SupportsFloat], object]] = None,
) -> Estimate: ...
