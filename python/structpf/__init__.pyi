"""Type stubs for the package structpf."""

import os
from typing import Any, ClassVar, Dict, Hashable, Iterator, Literal, Mapping, NamedTuple, Optional, Protocol, Sequence, SupportsFloat, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt
import pandas as pd

__version__: str

class _ParamsObject(Protocol):
    @property
    def sigma(self) -> SupportsFloat: ...
    @property
    def r(self) -> Union[SupportsFloat, Series]: ...
    @property
    def mu(self) -> SupportsFloat: ...
    @property
    def dt(self) -> Union[SupportsFloat, Series]: ...
    @property
    def delta(self) -> SupportsFloat: ...

Series = Union[Sequence[SupportsFloat], npt.ArrayLike]
Params = Union[Mapping[str, Union[SupportsFloat, Series]], _ParamsObject]
# One value, or one per observation.
PerObservation = Union[SupportsFloat, Series]
# One value, the name of a column of the frame, or one per row.
PerRow = Union[SupportsFloat, str, Series]
Seed = Union[SupportsIndex, SupportsFloat]
# Trading days: a calendar file's path, or the dates.
Calendar = Union[str, "os.PathLike[str]", pd.DataFrame, pd.Series, pd.Index, Sequence[Any]]

class BracketError(RuntimeError):
    value_upper: float
    equity: float
    value_lower: float
    def __init__(self, message: str, value_upper: float, equity: float, value_lower: float) -> None: ...

class MaxIterWarning(RuntimeWarning): ...

class FilterStoppedWarning(RuntimeWarning):
    observation: int
    def __init__(self, message: str, observation: int) -> None: ...

class UnitsWarning(UserWarning): ...

def filter(
    params: Union[Params, "Estimate"],
    x0: Optional[Series],
    equity: Series,
    debt: Series,
    maturity: Series,
    seed: Seed,
    particles: Optional[SupportsIndex] = None,
    *,
    threads: SupportsIndex = 1,
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...

class CreditResult:
    """filter_credit's outputs, one float64 array per observation each."""
    fields: ClassVar[Tuple[str, ...]]
    @property
    def loglik(self) -> npt.NDArray[np.float64]: ...
    @property
    def mean_asset_value(self) -> npt.NDArray[np.float64]: ...
    @property
    def ess(self) -> npt.NDArray[np.float64]: ...
    @property
    def asset_value_q05(self) -> npt.NDArray[np.float64]: ...
    @property
    def asset_value_q50(self) -> npt.NDArray[np.float64]: ...
    @property
    def asset_value_q95(self) -> npt.NDArray[np.float64]: ...
    @property
    def dd(self) -> npt.NDArray[np.float64]: ...
    @property
    def pd(self) -> npt.NDArray[np.float64]: ...
    @property
    def pd_rn(self) -> npt.NDArray[np.float64]: ...
    @property
    def horizon(self) -> Optional[float]: ...
    interval_fields: ClassVar[Tuple[str, ...]]
    @property
    def draws(self) -> int: ...
    @property
    def asset_value_lower(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def asset_value_upper(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def pd_lower(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def pd_upper(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def pd_rn_lower(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def pd_rn_upper(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def dd_lower(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def dd_upper(self) -> Optional[npt.NDArray[np.float64]]: ...
    def as_dict(self) -> Dict[str, npt.NDArray[np.float64]]: ...
    def __len__(self) -> int: ...

def filter_credit(
    params: Union[Params, "Estimate"],
    x0: Optional[Series],
    equity: Series,
    debt: Series,
    maturity: Series,
    seed: Seed,
    particles: Optional[SupportsIndex] = None,
    horizon: Optional[SupportsFloat] = None,
    *,
    threads: SupportsIndex = 1,
    draws: SupportsIndex = 0,
    covariance: Optional[npt.ArrayLike] = None,
) -> CreditResult: ...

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
    r: Union[float, npt.NDArray[np.float64]]
    dt: Union[float, npt.NDArray[np.float64]]
    horizon: Optional[float]
    draws: int
    covariance: npt.NDArray[np.float64]
    last_dd: float
    last_pd: float
    last_asset_value_q05: float
    last_asset_value_q95: float
    last_asset_value_lower: float
    last_asset_value_upper: float
    last_pd_lower: float
    last_pd_upper: float
    last_pd_rn_lower: float
    last_pd_rn_upper: float
    last_dd_lower: float
    last_dd_upper: float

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
    r: PerObservation,
    dt: PerObservation,
    particles: SupportsIndex,
    seed: Seed,
    start: Optional[Union[Mapping[str, SupportsFloat], object]] = None,
    threads: SupportsIndex = 1,
    min_observations: Optional[SupportsIndex] = None,
    rate_unit: str = "decimal",
    horizon: Optional[SupportsFloat] = None,
    draws: SupportsIndex = 40,
) -> Estimate: ...

def estimate_panel(
    df: pd.DataFrame,
    firm: Optional[Hashable] = "firm",
    *,
    r: PerRow,
    dt: PerRow,
    particles: SupportsIndex,
    seed: Seed,
    threads: Optional[SupportsIndex] = None,
    start: Optional[Union[Mapping[str, SupportsFloat], object]] = None,
    horizon: Optional[SupportsFloat] = None,
    equity: Hashable = "equity",
    debt: Hashable = "debt",
    maturity: Hashable = "maturity",
    date: Optional[Hashable] = "date",
    sort: bool = False,
    steps: Optional[Literal["rows", "trading", "weekdays"]] = None,
    calendar: Optional[Calendar] = None,
    client: Optional[Any] = None,
    progress: Optional[bool] = None,
    min_observations: Optional[SupportsIndex] = None,
    one_firm: bool = False,
    rate_unit: str = "decimal",
    draws: SupportsIndex = 40,
) -> pd.DataFrame: ...

def filter_panel(
    df: pd.DataFrame,
    params: Union[pd.DataFrame, Mapping[Hashable, Params], Params],
    *,
    firm: Optional[Hashable] = "firm",
    particles: SupportsIndex,
    seed: Seed,
    r: Optional[PerRow] = None,
    dt: Optional[PerRow] = None,
    horizon: Optional[SupportsFloat] = None,
    equity: Hashable = "equity",
    debt: Hashable = "debt",
    maturity: Hashable = "maturity",
    date: Optional[Hashable] = "date",
    sort: bool = False,
    steps: Optional[Literal["rows", "trading", "weekdays"]] = None,
    calendar: Optional[Calendar] = None,
    progress: Optional[bool] = None,
    one_firm: bool = False,
    rate_unit: str = "decimal",
    draws: Optional[SupportsIndex] = None,
    threads: Optional[SupportsIndex] = None,
) -> pd.DataFrame: ...

def prepare_panel(
    equity: pd.DataFrame,
    balance_sheet: pd.DataFrame,
    rates: Optional[pd.DataFrame] = None,
    *,
    firm_column: Hashable = "firm",
    date_column: Hashable = "date",
    equity_column: Optional[Hashable] = None,
    price_column: Optional[Hashable] = None,
    shares_column: Optional[Hashable] = None,
    equity_scale: SupportsFloat = 1.0,
    balance_date_column: Hashable = "date",
    short_debt_column: Hashable = "short_debt",
    long_debt_column: Hashable = "long_debt",
    long_debt_weight: SupportsFloat = 0.5,
    debt_scale: SupportsFloat = 1.0,
    reporting_lag: SupportsIndex = 90,
    rate_date_column: Hashable = "date",
    rate_column: Hashable = "rate",
    rate_unit: str = "decimal",
    maturity: SupportsFloat = 1.0,
) -> pd.DataFrame: ...

def plot_filtered(
    filtered: pd.DataFrame,
    firm: Optional[Hashable] = None,
    *,
    firm_column: Hashable = "firm",
    equity: Hashable = "equity",
    debt: Hashable = "debt",
    date: Optional[Hashable] = "date",
    horizon: Union[float, Literal["maturity"], None] = None,
    pd_scale: Literal["linear", "log"] = "linear",
    ax: Optional[Any] = None,
) -> Any: ...

class Posterior(NamedTuple):
    draws: pd.DataFrame
    summary: pd.DataFrame
    particles: int
    loglik_sd: float
    acceptance: float
    estimate: Dict[str, float]
    priors: Dict[str, str]

def sample(
    equity: Sequence[float],
    debt: Sequence[float],
    maturity: Sequence[float],
    *,
    r: float,
    dt: float,
    particles: Union[int, str],
    seed: int,
    chains: int = 4,
    iterations: int = 20000,
    burn_in: int = 1000,
    thin: int = 10,
    priors: Optional[Mapping[str, str]] = None,
    horizon: Optional[float] = None,
    threads: int = 1,
    start: Optional[Any] = None,
    min_observations: Optional[int] = None,
) -> Posterior: ...

def plot_posterior(posterior: Union[Posterior, pd.DataFrame], *, parameters: Sequence[str] = ...) -> Any: ...
