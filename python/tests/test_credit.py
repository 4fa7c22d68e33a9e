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
    for horizon in (None, 0.5):
        args = [program, "filter", str(tmp_path / "firm.csv"), "--x0", str(tmp_path / "x0.txt"),
                "--particles", str(len(firm["x0"])), "--seed", "11", "--out", str(tmp_path / "out.csv")]
        for name in ("sigma", "r", "mu", "dt", "delta"):
            args += [f"--{name}", repr(float(p[name]))]
        if horizon is not None:
            args += ["--horizon", repr(horizon)]
        subprocess.run(args, check=True, capture_output=True)
        rows = [line.split(",") for line in (tmp_path / "out.csv").read_text().splitlines()]
        assert rows[0][:12] == ["equity", "debt", "maturity"] + list(structpf.CreditResult.fields)
        columns = [[float(row[c]) for row in rows[1:]] for c in range(3, 12)]
        assert [bits(c) for c in columns] == all_bits(run(firm, horizon=horizon)), horizon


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
