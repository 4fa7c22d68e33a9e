#!/usr/bin/env python3
"""Golden values for the model tests, computed independently of the C++ code.

Python floats are IEEE doubles with no fused multiply-add, and math.exp,
math.log, math.sqrt and math.pow call the C library's functions, the same
glibc libm that the C++ build links. Each formula below is written in the same
order and parenthesisation as the C++ code, so every value printed
here must match the C++ result bit for bit. Run `python3 golden.py` to print
them as hex floats; the test sources quote its output.
"""
import math

# --- MT19937 with the 69069 seeding -----------------------------------------
MASK32 = 0xFFFFFFFF


class Mt:
    def __init__(self):
        self.mt = [0] * 624
        self.next = 625

    def seed(self, s):
        s &= MASK32
        for k in range(624):
            w = s & 0xFFFF0000
            s = (69069 * s + 1) & MASK32
            w |= s >> 16
            s = (69069 * s + 1) & MASK32
            self.mt[k] = w
        self.next = 624

    def word(self):
        if self.next >= 624:
            if self.next == 625:
                self.seed(4357)
            mt = self.mt
            for k in range(624):
                y = (mt[k] & 0x80000000) | (mt[(k + 1) % 624] & 0x7FFFFFFF)
                mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.next = 0
        y = self.mt[self.next]
        self.next += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & MASK32

    def uniform(self):
        return (float(self.word()) + 1.0) * 2.3283064359965952e-10


# --- normal functions ---------------------------------------------------------
def norm_pdf(x):
    return math.exp(x * x * (-0.5)) * 0.398942280401433


def norm_cdf(x):
    if x < -7:
        return norm_pdf(x) / math.sqrt(x * x + 1)
    if x > 7:
        return 1 - norm_cdf(-x)
    k = 1 / (1 + 0.2316419 * abs(x))
    poly = 1.330274429
    poly = poly * k + -1.821255978
    poly = poly * k + 1.781477937
    poly = poly * k + -0.356563782
    poly = poly * k + 0.31938153
    poly = poly * k
    c = 1 - norm_pdf(x) * poly
    return c if x > 0 else 1 - c


A = [2.50662823884, -18.61500062529, 41.39119773534, -25.44106049637]
B = [-8.4735109309, 23.08336743743, -21.06224101826, 3.13082909833]
C = [0.3374754822726147, 0.9761690190917186, 0.1607979714918209,
     0.0276438810333863, 0.0038405729373609, 0.0003951896511919,
     0.0000321767881768, 0.0000002888167364, 0.0000003960315187]


def norm_inv(u):
    y = u - 0.5
    if abs(y) < 0.42:
        r = y * y
        num = ((A[3] * r + A[2]) * r + A[1]) * r + A[0]
        den = (((B[3] * r + B[2]) * r + B[1]) * r + B[0]) * r + 1
        return y * num / den
    q = 1 - u if y > 0 else u
    t = math.log(-math.log(q))
    x = C[8]
    for c in reversed(C[:8]):
        x = c + t * x
    return -x if y < 0 else x


# --- call value and inversion ---------------------------------------------------
def call_value(lnV, K, T, r, sigma):
    h = math.sqrt(T) * sigma
    d1 = ((lnV - math.log(K)) + (sigma * sigma * 0.5 + r) * T) / h
    d2 = d1 - h
    return math.exp(lnV) * norm_cdf(d1) - (math.exp(-(r * T)) * norm_cdf(d2)) * K


def invert(E, K, T, sigma, r):
    """Returns (result, passes, value at the last midpoint)."""
    upper = math.log((math.exp(-(r * T)) * K + E) * 1.001)
    lower = math.log(E * 0.999)
    vu = call_value(upper, K, T, r, sigma)
    vl = call_value(lower, K, T, r, sigma)
    assert vu >= E and not vl > E
    passes = 0
    while True:
        passes += 1
        mid = (lower + upper) * 0.5
        v = call_value(mid, K, T, r, sigma)
        if abs(v - E) < 1e-7 or v != v:
            break
        if v > E:
            upper = mid
        else:
            lower = mid
        if passes == 1000:
            break
    return mid, passes, v


def show(label, x):
    print(f"{label:40s} {float(x).hex():>24s}  {x!r}")


def main():
    g = Mt()
    g.seed(4357)
    print("word 0 after seed 4357:", hex(g.mt[0]))
    words = [g.word() for _ in range(3)]
    print("first tempered words after 4357:", words)
    g.seed(4357)
    us = [g.uniform() for _ in range(625)]
    for i in (0, 1, 2, 623, 624):
        show(f"seed 4357 uniform #{i + 1}", us[i])
    for s in (1, 0, 0xFFFFFFFF):
        g.seed(s)
        print(f"seed {s:#x}: word 0 = {g.mt[0]:#010x}")
        show(f"seed {s:#x} uniform #1", g.uniform())

    show("NormPdf(1)", norm_pdf(1.0))
    for x in (1.0, 1.96, -1.96, 0.0, 5e-324, -7.0, 7.0, -7.000001, 8.0, -8.0, 10.0):
        show(f"NormCdf({x!r})", norm_cdf(x))
    for u in (0.975, 0.025, 0.08, 0.92, 2.3283064359965952e-10, 0.9999999997671694):
        show(f"NormInv({u!r})", norm_inv(u))
    print("0.08 - 0.5 == -0.42:", 0.08 - 0.5 == -0.42)

    show("CallValue(ln 100, 80, 1, 0.05, 0.2)", call_value(math.log(100), 80, 1, 0.05, 0.2))
    for E, K in ((25.0, 80.0), (1e-6, 80.0), (1e10, 8e9)):
        mid, passes, v = invert(E, K, 1.0, 0.2, 0.05)
        show(f"GetlnV_center E={E!r} K={K!r} ({passes} passes)", mid)
        show("   value at that midpoint", v)

    # A sweep over the model's inputs, for bit-for-bit agreement.
    sweep = [(0.5, 50.0, 0.25, 0.1, 0.0), (5.0, 70.0, 1.0, 0.25, 0.03), (31.7, 70.0, 1.0, 0.25, 0.03),
             (150.0, 100.0, 5.0, 0.6, 0.05), (1234.5, 1000.0, 2.0, 0.35, -0.01), (12.0, 100.0, 0.1, 0.15, 0.02),
             (80.0, 20.0, 3.0, 0.05, 0.04), (2.5e-3, 10.0, 0.5, 0.9, 0.01)]
    for E, K, T, sigma, r in sweep:
        mid, passes, v = invert(E, K, T, sigma, r)
        print(f"      {{{E!r}, {K!r}, {T!r}, {sigma!r}, {r!r}, {passes}, {mid.hex()}}},")

    # Brackets that fail with three finite values: a negative volatility
    # turns the call into the put, far below E at the upper end.
    for E, K, T, r, sigma in ((25.0, 80.0, 1.0, 0.05, -0.2), (5.0, 70.0, 1.0, 0.03, -0.25),
                              (150.0, 100.0, 5.0, 0.05, -0.6)):
        upper = math.log((math.exp(-(r * T)) * K + E) * 1.001)
        lower = math.log(E * 0.999)
        vu = call_value(upper, K, T, r, sigma)
        vl = call_value(lower, K, T, r, sigma)
        lines = ", ".join('"' + ("%f " % x) + '\\n"' for x in (vu, E, vl))
        print(f"      {{{E!r}, {K!r}, {T!r}, {sigma!r}, {r!r}, {vu.hex()}, {vl.hex()}, {{{lines}}}}},")

if __name__ == "__main__":
    main()
