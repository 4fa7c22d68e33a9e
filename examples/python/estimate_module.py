"""Simulate a firm, estimate its sigma, mu and delta with structpf.estimate,
and filter it at the estimates.

    build/python/python3 examples/python/estimate_module.py [observations] [particles]

The estimation is the command-line program's: Subplex, then Nelder-Mead,
over the filter's log-likelihood with one seed for every evaluation, standard
errors from the observed information.
"""

import sys

import numpy as np
import structpf


def main(n=250, particles=200):
    truth = {"sigma": 0.25, "r": 0.03, "mu": 0.06, "dt": 1 / 250, "delta": 0.01}
    firm = structpf.simulate(truth, asset_value=150.0, debt=100.0, maturity=1.0, observations=n, seed=42)
    print(firm)

    fit = structpf.estimate(firm.equity, firm.debt, firm.maturity, r=truth["r"], dt=truth["dt"],
                            particles=particles, seed=2026)
    print(fit)

    # The filtered asset value at the estimates, against the simulated truth.
    sigma, mu, delta = fit.estimates
    params = {"sigma": sigma, "r": truth["r"], "mu": mu, "dt": truth["dt"], "delta": delta}
    x0 = np.log(firm.equity[0] + firm.debt[0] * np.exp(-truth["r"] * firm.maturity[0])) \
        + 0.02 * np.linspace(-2, 2, particles)
    loglik, mean_v = structpf.filter(params, x0, firm.equity, firm.debt, firm.maturity, seed=2026)
    error = np.sqrt(np.mean((mean_v / firm.asset_value - 1) ** 2))
    print(f"filtered asset value: {100 * error:.2f}% root mean square error against the truth; "
          f"log-likelihood {loglik.sum():.4f}")
    return fit


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:]))
