"""Estimate a simulated firm's sigma, mu and delta with SciPy's Nelder-Mead
over structpf.filter.

    build/python/python3 examples/python/estimate_scipy.py [observations] [particles] [iterations]

The firm (asset value 150, debt 100 due in one year, sigma = 0.25,
mu = 0.06, delta = 0.01, daily observations) is simulated with NumPy. The
filter's seed stays fixed during the search (common random numbers), so the
log-likelihood is a deterministic function of the parameters; sigma and delta
are searched on the log scale, which keeps them positive.

Exits with status 77 when SciPy is not installed (Debian: python3-scipy).
"""

import math
import sys

import numpy as np
import structpf

try:
    from scipy.optimize import minimize
    from scipy.stats import norm
except ImportError:
    print("SciPy is not installed (Debian package python3-scipy); nothing to do")
    sys.exit(77)

R, DT = 0.03, 1 / 250
TRUE = {"sigma": 0.25, "mu": 0.06, "delta": 0.01}


def simulate_firm(n, seed=42):
    """n observations: ln V moves by (mu - sigma^2/2) dt + sigma sqrt(dt) Z,
    and each equity value is the Black-Scholes call times exp(delta Z')."""
    rng = np.random.default_rng(seed)
    sigma, mu, delta = TRUE["sigma"], TRUE["mu"], TRUE["delta"]
    steps = (mu - sigma**2 / 2) * DT + sigma * math.sqrt(DT) * rng.standard_normal(n - 1)
    ln_v = math.log(150.0) + np.concatenate([[0.0], np.cumsum(steps)])
    debt = np.full(n, 100.0)
    maturity = np.ones(n)
    normal_cdf = np.vectorize(lambda x: 0.5 * math.erfc(-x / math.sqrt(2)))
    d1 = (ln_v - np.log(debt) + (sigma**2 / 2 + R) * maturity) / (sigma * np.sqrt(maturity))
    d2 = d1 - sigma * np.sqrt(maturity)
    call = np.exp(ln_v) * normal_cdf(d1) - debt * np.exp(-R * maturity) * normal_cdf(d2)
    return call * np.exp(delta * rng.standard_normal(n)), debt, maturity


def main(n=250, particles=200, iterations=200):
    equity, debt, maturity = simulate_firm(n)
    # The initial cloud: a normal spread around the asset value that the first
    # equity value implies when the call is deep in the money.
    guess = equity[0] + debt[0] * math.exp(-R * maturity[0])
    quantiles = (np.arange(particles) + 0.5) / particles
    x0 = math.log(guess) + 0.02 * norm.ppf(quantiles)
    seed = 2026

    def negative_loglik(theta):
        params = {"sigma": math.exp(theta[0]), "r": R, "mu": theta[1], "dt": DT, "delta": math.exp(theta[2])}
        loglik, _ = structpf.filter(params, x0, equity, debt, maturity, seed=seed)
        total = loglik.sum()
        return -total if math.isfinite(total) else math.inf

    start = np.array([math.log(0.4), 0.0, math.log(0.03)])
    result = minimize(negative_loglik, start, method="Nelder-Mead",
                      options={"maxiter": iterations, "xatol": 1e-4, "fatol": 1e-4})
    estimate = {"sigma": math.exp(result.x[0]), "mu": result.x[1], "delta": math.exp(result.x[2])}
    print(f"{n} observations, {particles} particles, seed {seed}")
    print("           true   estimate")
    for name in ("sigma", "mu", "delta"):
        print(f"{name:<6} {TRUE[name]:8.4f}   {estimate[name]:8.4f}")
    print(f"log-likelihood {-result.fun:.4f} (start {-negative_loglik(start):.4f}), {result.nfev} evaluations")
    return estimate, -result.fun


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:]))
