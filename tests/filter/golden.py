#!/usr/bin/env python3
"""Golden values for the filter tests, computed independently of the C++ code.

Same reasoning as tests/model/golden.py (whose normal functions this reuses):
IEEE doubles, no fused multiply-add, the same libm, the formulas in the same
order, so the C++ results must match bit for bit.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model"))
from golden import norm_cdf  # noqa: E402

PI = 3.14159265358979


def weights(lnV, prev, eta, perm, K, T, sigma, r, mu, dt):
    s2 = math.pow(sigma, 2.0)
    drift = (mu - s2 * 0.5) * dt
    sd = math.sqrt(dt) * sigma
    norm = 1 / (math.sqrt(PI + PI) * sd)
    lnK = math.log(K)
    den = 2 * sd * sd
    sqrtT = math.sqrt(T)
    w = []
    for i in range(len(prev)):
        j = perm[i] - 1
        diff = lnV[i] - (drift + prev[j])
        dens = math.exp(-(diff * diff) / den) * norm
        d1 = ((sigma * sigma * 0.5 + r) * T + (lnV[i] - lnK)) / (sqrtT * sigma)
        w.append(((math.exp(eta[j]) * dens) / math.exp(lnV[i])) / norm_cdf(d1))
    return w, drift, norm


def lambdas(w):
    nx = len(w)
    lam = [(2 * w[0] + w[1]) * 0.5]
    for m in range(2, nx - 1):
        lam.append((w[m - 1] + w[m]) * 0.5)
    lam.append((2 * w[nx - 1] + w[nx - 2]) * 0.5)
    return lam


def show(label, xs):
    print(label + ": {" + ", ".join(float(x).hex() for x in xs) + "}")


def main():
    sigma, r, mu, dt = 0.25, 0.03, 0.08, 0.004
    K, T = 70.0, 1.0
    lnV = [4.55, 4.6, 4.62]
    prev = [4.58, 4.6, 4.61]
    eta = [0.001, -0.002, 0.003]
    w, drift, norm = weights(lnV, prev, eta, [2, 3, 1], K, T, sigma, r, mu, dt)
    show("weights, perm 2 3 1", w)
    # At the peak: lnV equal to drift + prev, so diff is exactly 0 and the
    # density is norm itself.
    peak = drift + prev[0]
    wp, _, _ = weights([peak], [prev[0]], [eta[0]], [1], K, T, sigma, r, mu, dt)
    show("peak lnV, weight, norm", [peak, wp[0], norm])

    # A draw above every interval: normalised weights whose halved sums fall
    # short of 1. Search a small family of weight vectors for one.
    for a in range(1, 200):
        raw = [a * 0.37 + 1.0, 2.9, a * 0.013 + 0.11, 1.7, 0.3 * a]
        B = 0.0
        for x in raw:
            B += x
        wn = [x / B for x in raw]
        S = 0.0
        for lam in lambdas(wn):
            S = S + lam
        if S < 1.0:
            show("normalised weights with a short final sum", wn)
            print("final running sum:", S.hex(), "gap to 1 in ulps:", (1.0 - S) / 2**-53)
            break


if __name__ == "__main__":
    main()
