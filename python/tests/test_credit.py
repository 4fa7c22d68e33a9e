"""structpf.filter_credit: the credit measures bit for bit as the library, the
Octave module and the command-line program compute them, the result object,
and the horizon argument."""

import math
import os
import shutil
import subprocess

import numpy as np
import pytest
import structpf
from conftest import as_int32, bits

MEASURES = ("ess", "asset_value_q05", "asset_value_q50", "asset_value_q95", "dd", "pd", "pd_rn")


def run(case, **changes):
    args = dict(case)
    args.update(changes)
    return structpf.filter_credit(args["params"], args["x0"], args["equity"], args["debt"], args["maturity"],
                                  seed=args.get("seed", 11), horizon=args.get("horizon"))


def all_bits(result):
    return [bits(getattr(result, name)) for name in structpf.CreditResult.fields]


# --- The same bits everywhere ---------------------------------------------------

CASES = {
    "plain": {},
    "a horizon of half a year": {"horizon": 0.5},
    "a wide integer seed": {"seed": 2**40 + 5},
    "wider noise and a grid above 21 points": {"params": dict(sigma=0.4, r=0.01, mu=-0.02, dt=0.01, delta=0.05),
                                              "x0": "cloud 470"},
    # All weights underflow at once: every measure is nan.
    "early stop": {"x0": "cloud far"},
}


@pytest.mark.parametrize("name", CASES)
def test_bit_identical_to_the_library(name, firm_case, reference):
    case = firm_case(CASES[name])
    result = run(case)
    want = reference(case["params"], as_int32(case.get("seed", 11)), case["x0"], case["equity"], case["debt"],
                     case["maturity"], credit=True, horizon=case.get("horizon") or math.nan)
    assert all_bits(result) == want
    # The first two outputs are filter()'s.
    loglik, mean_v = structpf.filter(case["params"], case["x0"], case["equity"], case["debt"], case["maturity"],
                                     seed=case.get("seed", 11))
    assert bits(result.loglik) == bits(loglik) and bits(result.mean_asset_value) == bits(mean_v)
    if name == "early stop":
        assert all(np.all(np.isnan(getattr(result, m))) for m in MEASURES)
    else:
        assert all(np.all(np.isfinite(getattr(result, m))) for m in MEASURES)


def test_bit_identical_to_the_octave_module(firm_case, tmp_path):
    """The module's third output, exchanged as raw doubles."""
    mex_dir = os.environ.get("STRUCTPF_MEX_DIR")
    octave = shutil.which("octave-cli")
    if not mex_dir or not octave:
        pytest.skip("needs octave-cli and STRUCTPF_MEX_DIR, the folder of structpf.mex")
    names = ["plain", "a horizon of half a year", "early stop"]
    cases = [firm_case(CASES[name]) for name in names]
    for i, case in enumerate(cases):
        p = case["params"]
        head = [p["sigma"], p["r"], p["mu"], p["dt"], p["delta"], case.get("seed", 11), case.get("horizon") or 0,
                len(case["x0"]), len(case["equity"])]
        body = list(case["x0"]) + case["equity"] + case["debt"] + case["maturity"]
        np.array(head + body, dtype="<f8").tofile(tmp_path / f"in{i}.bin")
    fields = ", ".join(f"c.{m}" for m in MEASURES)
    script = f"""
    addpath('{mex_dir}');
    for i = 0:{len(cases) - 1}
      f = fopen(sprintf('{tmp_path}/in%d.bin', i)); v = fread(f, Inf, 'double'); fclose(f);
      p = struct('sigma', v(1), 'r', v(2), 'mu', v(3), 'dt', v(4), 'delta', v(5));
      if v(7) > 0
        p.horizon = v(7);
      end
      M = v(8); n = v(9); at = 9;
      x0 = v(at + 1:at + M); at = at + M;
      e = v(at + 1:at + n); k = v(at + n + 1:at + 2 * n); t = v(at + 2 * n + 1:at + 3 * n);
      [ll, mv, c] = structpf(p, x0, M, v(6), e, k, t);
      f = fopen(sprintf('{tmp_path}/out%d.bin', i), 'w'); fwrite(f, [ll; mv; {fields.replace(', ', '; ')}], 'double');
      fclose(f);
    end
    """
    subprocess.run([octave, "--no-gui", "--quiet", "--norc", "--eval", script], check=True,
                   capture_output=True, timeout=120)
    for i, case in enumerate(cases):
        out = np.fromfile(tmp_path / f"out{i}.bin", dtype="<f8")
        assert bits(out) == sum(all_bits(run(case)), []), names[i]


def test_bit_identical_to_the_program(firm, tmp_path):
    """structpf filter --x0 ... [--horizon H]: its nine columns after the
    input's three (the settings follow them), read back from their exact text."""
    program = os.environ.get("STRUCTPF_CLI")
    if not program:
        pytest.skip("STRUCTPF_CLI is not set (run the tests through ctest)")
    lines = ["equity,debt,maturity"] + [f"{e!r},{k!r},{t!r}" for e, k, t in
                                         zip(firm["equity"], firm["debt"], firm["maturity"])]
    (tmp_path / "firm.csv").write_text("\n".join(lines) + "\n")
    (tmp_path / "x0.txt").write_text("\n".join(repr(float(x)) for x in firm["x0"]) + "\n")
    p = firm["params"]
    # Without --x0 every particle starts at the first inversion, as with x0=None.
    for horizon, cloud in ((None, True), (0.5, True), (None, False)):
        args = [program, "filter", str(tmp_path / "firm.csv"), "--particles", str(len(firm["x0"])), "--seed", "11",
                "--out", str(tmp_path / "out.csv")]
        if cloud:
            args += ["--x0", str(tmp_path / "x0.txt")]
        for name in ("sigma", "r", "mu", "dt", "delta"):
            args += [f"--{name}", repr(float(p[name]))]
        if horizon is not None:
            args += ["--horizon", repr(horizon)]
        subprocess.run(args, check=True, capture_output=True)
        rows = [line.split(",") for line in (tmp_path / "out.csv").read_text().splitlines()]
        assert rows[0][:12] == ["equity", "debt", "maturity"] + list(structpf.CreditResult.fields)
        columns = [[float(row[c]) for row in rows[1:]] for c in range(3, 12)]
        got = run(firm, horizon=horizon) if cloud else structpf.filter_credit(
            p, None, firm["equity"], firm["debt"], firm["maturity"], seed=11, particles=len(firm["x0"]))
        assert [bits(c) for c in columns] == all_bits(got), (horizon, cloud)


# --- The result --------------------------------------------------------------------

def test_result_names_its_arrays(firm):
    result = run(firm)
    assert structpf.CreditResult.fields == ("loglik", "mean_asset_value") + MEASURES
    assert len(result) == len(firm["equity"])
    assert result.horizon is None and run(firm, horizon=2).horizon == 2.0
    as_dict = result.as_dict()
    assert list(as_dict) == list(structpf.CreditResult.fields)
    for name in structpf.CreditResult.fields:
        array = getattr(result, name)
        assert array.dtype == np.float64 and array.shape == (len(firm["equity"]),)
        assert as_dict[name] is array
    assert "10 observations" in repr(result)
    # What the arrays say about the filtered cloud.
    assert np.all(result.asset_value_q05 < result.mean_asset_value)
    assert np.all(result.mean_asset_value < result.asset_value_q95)
    assert np.all((1 <= result.ess) & (result.ess <= len(firm["x0"])))
    assert np.all((0 < result.pd) & (result.pd < result.pd_rn) & (result.pd_rn < 1))


def test_no_observations_give_empty_arrays(firm):
    result = run(firm, equity=[], debt=[], maturity=[])
    assert len(result) == 0 and all(getattr(result, n).shape == (0,) for n in structpf.CreditResult.fields)


@pytest.mark.parametrize("horizon, error, message", [
    (0, ValueError, "horizon must be positive, got 0"),
    (-1.5, ValueError, "horizon must be positive"),
    (math.inf, ValueError, "horizon must be finite"),
    (math.nan, ValueError, "horizon must be finite"),
    ("1", TypeError, "horizon must be a real number"),
    (True, TypeError, "horizon must be a real number"),
])
def test_bad_horizon_is_refused(horizon, error, message, firm):
    with pytest.raises(error, match=message):
        run(firm, horizon=horizon)


def test_rates_and_steps_per_observation(firm, tmp_path):
    """params r and dt as one value per observation: the program's
    --r-column on the same rates, bit for bit; values that repeat the
    numbers give their bits; where r[k] is mu, pd_rn is pd's formula, so its
    bits; a sequence of another length is refused."""
    n = len(firm["equity"])
    p = firm["params"]
    rates = [p["mu"] if k % 3 == 0 else 0.005 * k for k in range(n)]
    moving = run(firm, params={**p, "r": rates, "dt": [p["dt"] * (1 + k % 4) for k in range(n)]})
    for k in range(0, n, 3):
        assert bits([moving.pd_rn[k]]) == bits([moving.pd[k]]), k
    repeated = run(firm, params={**p, "r": [p["r"]] * n, "dt": np.full(n, p["dt"])})
    assert all_bits(repeated) == all_bits(run(firm))
    assert all_bits(moving) != all_bits(run(firm))
    with pytest.raises(ValueError, match=r"params dt holds 9 values; expected 10, one per equity value"):
        run(firm, params={**p, "dt": [p["dt"]] * (n - 1)})

    program = os.environ.get("STRUCTPF_CLI")
    if not program:
        pytest.skip("STRUCTPF_CLI is not set (run the tests through ctest)")
    lines = ["equity,debt,maturity,rate"] + [f"{e!r},{k!r},{t!r},{r!r}" for e, k, t, r in
                                              zip(firm["equity"], firm["debt"], firm["maturity"], rates)]
    (tmp_path / "firm.csv").write_text("\n".join(lines) + "\n")
    (tmp_path / "x0.txt").write_text("\n".join(repr(float(x)) for x in firm["x0"]) + "\n")
    args = [program, "filter", str(tmp_path / "firm.csv"), "--x0", str(tmp_path / "x0.txt"), "--r-column", "rate",
            "--particles", str(len(firm["x0"])), "--seed", "11", "--out", str(tmp_path / "out.csv")]
    for name in ("sigma", "mu", "dt", "delta"):
        args += [f"--{name}", repr(float(p[name]))]
    subprocess.run(args, check=True, capture_output=True)
    rows = [line.split(",") for line in (tmp_path / "out.csv").read_text().splitlines()]
    columns = [[float(row[c]) for row in rows[1:]] for c in range(4, 13)]
    assert [bits(c) for c in columns] == all_bits(run(firm, params={**p, "r": rates}))


# --- Intervals at parameter draws ------------------------------------------------------

COVARIANCE = [[0.0025, 0.002, -0.001], [0.002, 0.04, -0.004], [-0.001, -0.004, 0.01]]


def drawn(case, **changes):
    args = dict(seed=case.get("seed", 11), draws=12, covariance=COVARIANCE)
    args.update(changes)
    return structpf.filter_credit(case["params"], case["x0"], case["equity"], case["debt"], case["maturity"], **args)


def test_intervals_bit_identical_to_the_octave_module(firm, tmp_path):
    """The module's interval fields for the same draws and covariance, with
    one rate and with a rate per observation; the seed folded to 32 bits."""
    mex_dir = os.environ.get("STRUCTPF_MEX_DIR")
    octave = shutil.which("octave-cli")
    if not mex_dir or not octave:
        pytest.skip("needs octave-cli and STRUCTPF_MEX_DIR, the folder of structpf.mex")
    n = len(firm["equity"])
    rates = [0.03 + 0.001 * k for k in range(n)]
    p = firm["params"]
    head = [p["sigma"], p["mu"], p["dt"], p["delta"], len(firm["x0"]), n]
    body = list(firm["x0"]) + firm["equity"] + firm["debt"] + firm["maturity"] + rates
    np.array(head + body + sum(COVARIANCE, []), dtype="<f8").tofile(tmp_path / "in.bin")
    fields = "; ".join(f"c.{name}" for name in structpf.CreditResult.interval_fields)
    script = f"""
    addpath('{mex_dir}');
    f = fopen('{tmp_path}/in.bin'); v = fread(f, Inf, 'double'); fclose(f);
    M = v(5); n = v(6); at = 6;
    x0 = v(at + 1:at + M); at = at + M;
    e = v(at + 1:at + n); k = v(at + n + 1:at + 2 * n); t = v(at + 2 * n + 1:at + 3 * n);
    r = v(at + 3 * n + 1:at + 4 * n); covariance = reshape(v(at + 4 * n + 1:end), 3, 3)';
    out = [];
    for rate = {{{p["r"]!r}, r}}
      p = struct('sigma', v(1), 'r', rate{{1}}, 'mu', v(2), 'dt', v(3), 'delta', v(4), 'draws', 12, ...
                 'covariance', covariance);
      [~, ~, c] = structpf(p, x0, M, 2^40 + 5, e, k, t);
      out = [out; {fields}];
    end
    f = fopen('{tmp_path}/out.bin', 'w'); fwrite(f, out, 'double'); fclose(f);
    """
    subprocess.run([octave, "--no-gui", "--quiet", "--norc", "--eval", script], check=True,
                   capture_output=True, timeout=120)
    out = np.fromfile(tmp_path / "out.bin", dtype="<f8")
    want = []
    for rate in (p["r"], rates):
        result = drawn(dict(firm, params=dict(p, r=rate)), seed=2**40 + 5)
        want += sum((bits(getattr(result, name)) for name in structpf.CreditResult.interval_fields), [])
    assert bits(out) == want


def test_intervals_join_the_result_only_when_drawn(firm):
    plain, none, some = run(firm), drawn(firm, draws=0), drawn(firm)
    assert none.draws == 0 and all(getattr(none, name) is None for name in structpf.CreditResult.interval_fields)
    assert list(none.as_dict()) == list(structpf.CreditResult.fields)
    assert list(some.as_dict()) == list(structpf.CreditResult.fields) + list(structpf.CreditResult.interval_fields)
    assert "intervals at 12 parameter draws" in repr(some)
    assert all_bits(some) == all_bits(plain) == all_bits(none)
    # The parameters' uncertainty: pd's interval holds the filter's own pd
    # at params, and mu's standard error of 0.2 makes it far wider than
    # pd_rn's, which mu does not enter.
    assert np.all((some.pd_lower < some.pd) & (some.pd < some.pd_upper))
    assert np.all(some.pd_upper - some.pd_lower > 3 * (some.pd_rn_upper - some.pd_rn_lower))
    assert np.all(some.asset_value_lower < some.mean_asset_value)
    assert np.all(some.mean_asset_value < some.asset_value_upper)


DRAWS_BAD = [
    ("negative draws", {"draws": -1}, ValueError, r"draws must lie in \[0, 100000\]"),
    ("draws a bool", {"draws": True}, TypeError, "draws must be an integer"),
    ("draws without a covariance", {"covariance": None}, ValueError, "draws=12 needs covariance"),
    ("a 2 x 2 covariance", {"covariance": np.eye(2)}, ValueError, r"3 x 3 array .* got one of shape \(2, 2\)"),
    ("a flat covariance", {"covariance": np.eye(3).ravel()}, ValueError, r"shape \(9,\)"),
    ("a covariance of text", {"covariance": [["a"] * 3] * 3}, TypeError, "covariance must be a 3 x 3 array"),
    ("a complex covariance", {"covariance": np.eye(3) * 1j}, TypeError, "covariance must be a 3 x 3 array"),
    ("a masked covariance", {"covariance": np.ma.masked_array(np.eye(3), mask=np.eye(3))}, ValueError,
     "covariance holds masked entries"),
    ("nan in the covariance", {"covariance": np.diag([0.01, math.nan, 0.01])}, ValueError,
     "covariance holds nan at row 2, column 2; expected finite values"),
    ("a covariance not symmetric", {"covariance": [[1, 0.5, 0], [0, 1, 0], [0, 0, 1]]}, ValueError,
     "covariance is not symmetric: 0 at row 2, column 1 but 0.5 at row 1, column 2"),
    ("a covariance not positive definite", {"covariance": np.diag([0.01, -0.04, 0.01])}, ValueError,
     "covariance is not positive definite"),
]


@pytest.mark.parametrize("what,change,error,message", DRAWS_BAD, ids=[row[0] for row in DRAWS_BAD])
def test_bad_draws_are_refused(what, change, error, message, firm):
    with pytest.raises(error, match=message):
        drawn(firm, **change)


def test_draws_around_params_outside_the_box_are_refused(firm):
    with pytest.raises(ValueError, match="with draws, params sigma = 0 lies outside the search box"):
        drawn(dict(firm, params=dict(firm["params"], sigma=0.0)))
    # Without draws the covariance is checked and sigma 0 runs as ever.
    assert drawn(dict(firm, params=dict(firm["params"], sigma=0.0)), draws=0).draws == 0
    with pytest.raises(ValueError, match="particles must be given when x0 is None"):
        structpf.filter_credit(firm["params"], None, firm["equity"], firm["debt"], firm["maturity"], seed=1)
