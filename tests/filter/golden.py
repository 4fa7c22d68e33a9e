#!/usr/bin/env python3
"""Golden values for the filter tests, computed independently of the C++ code.

Same reasoning as tests/model/golden.py (whose normal functions this reuses):
IEEE doubles, no fused multiply-add, the same libm, each expression in the
C++ code's order, so the C++ results must match bit for bit.
"""
import math
import os
import runpy

_model = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model", "golden.py"))
Mt, invert, norm_cdf, norm_inv = _model["Mt"], _model["invert"], _model["norm_cdf"], _model["norm_inv"]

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


# --- a whole run of the filter --------------------------------------------------
def log_mean(B, M):
    q = B / M
    if q != q:
        return q
    return math.log(q) if q > 0 else -math.inf


def resample(gen, x, w, n):
    nx = len(x)
    u = [(gen.uniform() / n) + ((j - 1) / n) for j in range(1, n + 1)]
    lam = lambdas(w)
    bins, fracs = [None] * n, [None] * n
    S, k = 0.0, 1
    for m in range(1, nx):
        S = S + lam[m - 1]
        while k <= n and u[k - 1] <= S:
            bins[k - 1] = float(m)
            fracs[k - 1] = (u[k - 1] - (S - lam[m - 1])) / lam[m - 1]
            k += 1
    while k <= n:  # above the final sum: the top of the last interval
        bins[k - 1], fracs[k - 1] = float(nx - 1), 1.0
        k += 1
    out = [None] * n
    for a in range(n):
        beta, phi = bins[a], fracs[a]
        if beta == 1.0:
            c = 2 * w[0] + w[1]
            d = phi - (w[0] / c)
            f = d if d > 0 else 0
            out[a] = x[0] + (((c * f) / (w[1] + w[0])) * (x[1] - x[0]))
        if 1 < beta < float(nx - 1):
            b = int(beta)
            out[a] = x[b - 1] + ((x[b] - x[b - 1]) * phi)
        if beta == float(nx - 1):
            d, e = w[nx - 2], w[nx - 1]
            if (d + e) / (2 * e + d) > phi:
                out[a] = x[nx - 2] + (((x[nx - 1] - x[nx - 2]) * ((2 * e + d) / (d + e))) * phi)
            else:
                out[a] = x[nx - 1]
    return out


def run_filter(x0, p, seed, equity, debt, maturity):
    sigma, r, mu, dt, delta = p
    M = len(x0)
    G = max(21, M // 20)
    W = delta * 10.0
    gen = Mt()
    gen.seed(seed & 0xFFFFFFFF)
    cloud = sorted(x0)  # distinct values in these cases, so no ties to order
    logLik, meanV = [], []
    for k in range(len(equity)):
        E, K, T = equity[k], debt[k], maturity[k]
        step = W / (G - 1)
        half = W * 0.5
        grid = [invert(E * math.exp(j * step - half), K, T, sigma, r)[0] for j in range(G)]
        eta, lnV = [], []
        for i in range(M):
            e = norm_inv(gen.uniform()) * delta
            eta.append(e)
            q = (half + e) / step
            l = math.ceil(q) if q == q else 0
            if l <= 0:
                lnV.append(grid[0])
            elif l > G - 1:
                lnV.append(grid[G - 1])
            else:
                o = ((l * step - half) - e) / step
                lnV.append((1 - o) * grid[l] + o * grid[l - 1])
        order = sorted(range(M), key=lambda i: lnV[i])  # stable: ties by position
        sortedV = [lnV[i] for i in order]
        perm = [i + 1 for i in order]
        w, _, _ = weights(sortedV, cloud, eta, perm, K, T, sigma, r, mu, dt)
        B = 0.0
        for x in w:
            B += x
        logLik.append(log_mean(B, M))
        if B == 0.0 or B != B:
            for _ in range(k + 1, len(equity)):
                logLik.append(log_mean(B, M))
            meanV += [-9999.0] * (len(equity) - k)
            break
        w = [x / B for x in w]
        cloud = resample(gen, sortedV, w, M)
        S = 0.0
        for x in cloud:
            S += math.exp(x)
        meanV.append(S / M)
    return logLik, meanV


def golden_runs():
    p = (0.25, 0.03, 0.08, 1.0 / 250, 0.005)
    equity = [30.8, 31.5, 30.1, 32.6, 1e6, 31.0]
    debt = [70.0, 70.0, 71.0, 69.5, 70.0, 70.0]
    maturity = [1.0, 0.996, 0.992, 0.988, 0.984, 0.98]
    # Seed 56 is one where the last bits of the normalised weights reach the
    # outputs (w / B and w * (1 / B) give different clouds); for most seeds
    # the placement, which works with ratios of weights, absorbs them.
    for M, seed, n in ((3, 1, 4), (24, 7, 4), (24, 56, 4), (24, -1, 6), (500, 12, 2)):
        x0 = [math.log(100.0) + 0.03 * math.sin(1.7 * i + 0.3) for i in range(M)]
        logLik, meanV = run_filter(x0, p, seed, equity[:n], debt[:n], maturity[:n])
        print(f"run M={M} seed={seed} nObs={n}")
        show("  logLik", logLik)
        show("  meanV", meanV)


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
    golden_runs()


if __name__ == "__main__":
    main()
