"""The posterior of one firm's parameters: sample() and plot_posterior().

The sampling is the library's, the same as the command-line program's
structpf sample, so that the draws are the same bit for bit. pandas and
matplotlib are imported when a function is called, not with the package."""

import collections
import warnings

from . import _structpf

Posterior = collections.namedtuple(
    "Posterior", ["draws", "summary", "particles", "loglik_sd", "acceptance", "estimate", "priors"])


def sample(equity, debt, maturity, *, r, dt, particles, seed, chains=4, iterations=20000, burn_in=1000, thin=10,
           priors=None, horizon=None, threads=1, start=None, min_observations=None):
    """sample(equity, debt, maturity, *, r, dt, particles, seed, chains, iterations, burn_in, thin, priors, horizon, threads, start, min_observations)

    The posterior of sigma, mu and delta for one firm by particle marginal
    Metropolis-Hastings, started at the maximum-likelihood estimate: the
    command-line program's structpf sample, with the same draws bit for bit.

    equity, debt, maturity -- the firm's series, 1-D and equally long
    r, dt       -- the riskless rate and the time between observations, given
    particles   -- particles of every filter run, >= 3, or "auto": chosen so
                   that the log-likelihood estimate's standard deviation at
                   the start is about 1.1
    seed        -- the seed every draw derives from, by chain and iteration
    chains      -- chains (default 4), side by side on `threads`
    iterations  -- iterations of each chain after the burn-in (default 20000)
    burn_in     -- iterations first, adapting the proposal, not kept (1000)
    thin        -- keep every thin-th iteration after the burn-in (10)
    priors      -- a dict from "sigma", "mu" or "delta" to a prior's text
                   FAMILY:A,B (uniform, loguniform, normal, lognormal),
                   truncated to the search box; the others keep their
                   defaults (loguniform over the box for sigma and delta,
                   uniform for mu)
    horizon     -- the horizon of the credit measures (default: each maturity)
    threads     -- threads, >= 1; no draw depends on them
    start       -- start values of the maximum-likelihood search, as for
                   estimate()
    min_observations -- the fewest observations sampled on, >= 3 (default
                   50, as for estimate())

    Returns a Posterior: draws, a DataFrame of the kept draws (chain,
    iteration, sigma, mu, delta, loglik, accepted, and the last
    observation's last_mean_asset_value, last_dd, last_pd and last_pd_rn);
    summary, a DataFrame with a row per quantity (mean, sd, q2.5, q50,
    q97.5, rhat: the rank-normalised split R-hat, ess_bulk, ess_tail);
    particles and loglik_sd (the particle count and the log-likelihood
    estimate's measured standard deviation with it); acceptance (the mean
    over the chains); estimate (the maximum-likelihood start); priors (their
    texts). A RuntimeWarning names each quantity whose R-hat is above 1.01 or
    whose ESS is below 400.
    """
    import pandas as pd

    out = _structpf._sample(equity, debt, maturity, r, dt, particles, seed, chains, iterations, burn_in, thin, priors,
                            horizon, threads, start, min_observations)
    for text in out["warnings"]:
        warnings.warn(text, RuntimeWarning, stacklevel=2)
    draws = pd.DataFrame(out["draws"])
    summary = pd.DataFrame(out["summary"]).set_index("quantity")
    return Posterior(draws, summary, out["particles"], out["loglik_sd"], out["acceptance"],
                     dict(zip(("sigma", "mu", "delta"), out["estimate"])),
                     dict(zip(("sigma", "mu", "delta"), out["priors"])))


def plot_posterior(posterior, *, parameters=("sigma", "mu", "delta")):
    """plot_posterior(posterior, *, parameters)

    Trace and histogram of each parameter's kept draws, one colour per chain:
    a row of two panels per parameter. posterior is what sample() returned
    (or a DataFrame of draws with the columns chain and iteration).

    Returns the matplotlib Figure.
    """
    import matplotlib.pyplot as plt
    import pandas as pd

    draws = posterior.draws if isinstance(posterior, Posterior) else posterior
    if not isinstance(draws, pd.DataFrame) or not {"chain", "iteration"} <= set(draws.columns):
        raise TypeError("posterior must be what sample() returned, or a DataFrame of draws with columns chain "
                        "and iteration")
    missing = [p for p in parameters if p not in draws.columns]
    if missing:
        raise ValueError(f"the draws have no column {missing[0]!r}; expected one of {list(draws.columns)}")
    fig, axes = plt.subplots(len(parameters), 2, figsize=(10, 2.6 * len(parameters)), squeeze=False)
    for row, name in enumerate(parameters):
        trace, density = axes[row]
        for chain, one in draws.groupby("chain"):
            trace.plot(one["iteration"], one[name], lw=0.7, label=f"chain {chain}")
            density.hist(one[name], bins=40, density=True, histtype="step", lw=1)
        trace.set_xlabel("iteration")
        trace.set_ylabel(name)
        density.set_xlabel(name)
        density.set_ylabel("density")
    axes[0][0].legend(loc="upper right", fontsize="small")
    fig.tight_layout()
    return fig
