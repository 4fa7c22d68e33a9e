"""structpf.filter: bit-identity with the library, argument handling, threads,
errors and warnings."""

import array
import ast
import collections
import copy
import dataclasses
import doctest
import math
import os
import pathlib
import pickle
import re
import shutil
import subprocess
import threading
import time
import types
import warnings

import numpy as np
import pytest
import structpf
from conftest import as_int32, bits


def run(case, **changes):
    args = dict(case)
    args.update(changes)
    seed = args.pop("seed", 11)
    return structpf.filter(args["params"], args["x0"], args["equity"], args["debt"], args["maturity"],
                           seed=seed, particles=args.get("particles"), threads=args.get("threads", 1))


def same_bits(a, b):
    return bits(a) == bits(b)


# --- Bit-identity with the library's RunFilter ------------------------------

# Each case changes the small firm; the seeds cover truncation toward zero and
# the low 32 bits of a wide integer.
IDENTITY_CASES = {
    "plain": {},
    "negative float seed truncates toward zero": {"seed": -3.7},
    "wide integer seed keeps its low 32 bits": {"seed": 2**40 + 5},
    "largest seed": {"seed": 2**63 - 1},
    "wider noise and a grid above 21 points": {"params": dict(sigma=0.4, r=0.01, mu=-0.02, dt=0.01, delta=0.05),
                                              "x0": "cloud 470"},
    # Proposals far from every previous particle: all weights underflow, so the
    # run stops at the first observation (-inf and the -9999 marker).
    "early stop": {"x0": "cloud far"},
    # Zero volatility: the weights are 0 * inf, their sum not a number.
    "zero volatility": {"params": dict(sigma=0.0, r=0.03, mu=0.05, dt=1 / 250, delta=0.01)},
}


@pytest.mark.parametrize("name", IDENTITY_CASES)
def test_bit_identical_to_the_library(name, firm_case, reference):
    case = firm_case(IDENTITY_CASES[name])
    seed = case.pop("seed", 11)
    loglik, mean_v = structpf.filter(case["params"], case["x0"], case["equity"], case["debt"],
                                     case["maturity"], seed=seed)
    want_loglik, want_mean_v = reference(case["params"], as_int32(seed), case["x0"], case["equity"],
                                         case["debt"], case["maturity"])
    assert bits(loglik) == want_loglik
    assert bits(mean_v) == want_mean_v
    if name == "early stop":
        assert np.all(np.isneginf(loglik)) and np.all(mean_v == -9999.0)
    if name == "zero volatility":
        assert np.all(np.isnan(loglik))


def test_bracket_failure_matches_the_library(firm, reference):
    params = dict(firm["params"], r=-1000.0)
    want = reference(params, 11, firm["x0"], firm["equity"], firm["debt"], firm["maturity"])
    with pytest.raises(structpf.BracketError) as caught:
        run(firm, params=params)
    assert want[0] == "BracketError"
    assert bits([caught.value.value_upper, caught.value.equity, caught.value.value_lower]) == want[1]


def test_bit_identical_to_the_octave_module(firm, cloud, tmp_path):
    """The same arguments through the Octave module: outputs exchanged as raw
    doubles, so no decimal rounding comes between the two."""
    mex_dir = os.environ.get("STRUCTPF_MEX_DIR")
    octave = shutil.which("octave-cli")
    if not mex_dir or not octave:
        pytest.skip("needs octave-cli and STRUCTPF_MEX_DIR, the folder of structpf.mex")
    cases = [dict(firm), dict(firm, seed=-3), dict(firm, seed=2**40 + 5), dict(firm, x0=cloud(1e6, 50)),
             dict(firm, x0=cloud(157.0, 470, 0.0005))]
    for i, case in enumerate(cases):
        p = case["params"]
        head = [p["sigma"], p["r"], p["mu"], p["dt"], p["delta"], case.get("seed", 11),
                len(case["x0"]), len(case["equity"])]
        body = list(case["x0"]) + case["equity"] + case["debt"] + case["maturity"]
        np.array(head + body, dtype="<f8").tofile(tmp_path / f"in{i}.bin")
    script = f"""
    addpath('{mex_dir}');
    for i = 0:{len(cases) - 1}
      f = fopen(sprintf('{tmp_path}/in%d.bin', i)); v = fread(f, Inf, 'double'); fclose(f);
      p = struct('sigma', v(1), 'r', v(2), 'mu', v(3), 'dt', v(4), 'delta', v(5));
      M = v(7); n = v(8); at = 8;
      x0 = v(at + 1:at + M); at = at + M;
      e = v(at + 1:at + n); k = v(at + n + 1:at + 2 * n); t = v(at + 2 * n + 1:at + 3 * n);
      [ll, mv] = structpf(p, x0, M, v(6), e, k, t);
      f = fopen(sprintf('{tmp_path}/out%d.bin', i), 'w'); fwrite(f, [ll; mv], 'double'); fclose(f);
    end
    """
    subprocess.run([octave, "--no-gui", "--quiet", "--norc", "--eval", script], check=True,
                   capture_output=True, timeout=120)
    for i, case in enumerate(cases):
        out = np.fromfile(tmp_path / f"out{i}.bin", dtype="<f8")
        loglik, mean_v = run(case)
        assert bits(out) == bits(loglik) + bits(mean_v), i


# --- Seeds ---------------------------------------------------------------------

# Seeds that must run exactly like the integer beside them.
EQUAL_SEEDS = [
    (5.9, 5),
    (-3.7, -3),
    (-3, 2**32 - 3),
    (2**32 + 7, 7),
    (2.0**62, 0),  # a float that is a multiple of 2**32
    (-(2.0**63), 0),  # the lowest accepted value
    (2**63 - 1, -1),
    (np.int64(9), 9),
    (np.uint32(2**32 - 1), -1),
    (np.float32(12.75), 12),
]


@pytest.mark.parametrize("seed,integer", EQUAL_SEEDS)
def test_seed_uses_the_low_32_bits_of_its_truncation(seed, integer, firm):
    a = run(firm, seed=seed)
    b = run(firm, seed=integer)
    assert same_bits(a[0], b[0]) and same_bits(a[1], b[1])


def test_other_seeds_give_other_results(firm):
    assert not same_bits(run(firm, seed=1)[0], run(firm, seed=2)[0])


# --- Accepted forms of the arguments -------------------------------------------

@dataclasses.dataclass
class Params:
    sigma: float
    r: float
    mu: float
    dt: float
    delta: float


def test_params_as_mapping_or_object(firm):
    p = firm["params"]
    forms = [
        Params(**p),
        types.SimpleNamespace(**p),
        collections.namedtuple("P", "delta dt mu r sigma")(**p),
        types.MappingProxyType(p),
        {k: np.float64(v) for k, v in p.items()},
        dict(p, extra="ignored"),
    ]
    want = run(firm)
    for form in forms:
        got = run(firm, params=form)
        assert same_bits(got[0], want[0]) and same_bits(got[1], want[1]), form


def test_any_real_1d_sequence(firm):
    want = run(firm)
    x0 = np.array(firm["x0"])
    wide = np.empty(2 * len(x0))
    wide[::2] = x0
    forms = [
        {"x0": tuple(firm["x0"])},
        {"x0": array.array("d", firm["x0"])},
        {"x0": wide[::2]},  # a strided view
        {"x0": x0.astype(">f8")},  # big-endian
        {"x0": np.ma.array(x0, mask=False)},  # a masked array with nothing masked
        {"equity": np.array(firm["equity"], dtype=np.float32).astype(np.float64),
         "debt": np.full(10, 100, dtype=np.int32)},
    ]
    for change in forms:
        got = run(firm, **change)
        if "equity" in change:
            want_here = run(firm, equity=[float(np.float32(e)) for e in firm["equity"]])
        else:
            want_here = want
        assert same_bits(got[0], want_here[0]) and same_bits(got[1], want_here[1]), change
    # float32 values convert exactly
    got = run(firm, equity=np.array(firm["equity"], dtype=np.float32))
    assert same_bits(got[0], run(firm, equity=[float(np.float32(e)) for e in firm["equity"]])[0])


def test_particles_may_name_the_cloud_size(firm):
    want = run(firm)
    for particles in (50, np.int64(50)):
        got = run(firm, particles=particles)
        assert same_bits(got[0], want[0])


def test_no_observations_give_empty_outputs(firm):
    loglik, mean_v = run(firm, equity=[], debt=[], maturity=[])
    assert loglik.shape == (0,) and mean_v.shape == (0,)
    assert loglik.dtype == np.float64 and mean_v.dtype == np.float64


def test_inputs_are_left_unmodified(np_firm):
    case = copy.deepcopy(np_firm)
    before = {k: v.copy() for k, v in case.items() if k != "params"}
    params_before = dict(case["params"])
    loglik, mean_v = run(case)
    for k, v in before.items():
        assert v.tobytes() == case[k].tobytes(), k
    assert case["params"] == params_before
    # The unsorted cloud came back unsorted: the filter sorted its own copy.
    assert not np.all(np.diff(case["x0"]) >= 0)
    # The outputs are new arrays of their own.
    for out in (loglik, mean_v):
        assert out.flags.owndata and out.flags.writeable and out.ndim == 1
        assert not any(np.shares_memory(out, v) for v in before.values())
    as_list = {k: list(v) for k, v in before.items()}
    run({"params": params_before, **as_list})
    assert as_list == {k: list(v) for k, v in before.items()}


# --- Refused arguments -----------------------------------------------------------

class Missing:
    sigma = 0.25
    r = 0.03
    mu = 0.05
    dt = 0.004


# Each row: what is wrong, the changed arguments, the exception and a piece of
# its message.
BAD_INPUTS = [
    # particle count
    ("two particles", {"x0": [5.0, 5.1]}, ValueError, "at least 3 particles, got 2"),
    ("no particles", {"x0": []}, ValueError, "at least 3 particles, got 0"),
    ("particles differs from len(x0)", {"particles": 49}, ValueError, "particles is 49 but x0 holds 50"),
    ("particles a float", {"particles": 50.0}, TypeError, "particles must be an integer"),
    ("particles a bool", {"particles": True}, TypeError, "particles must be an integer"),
    # series lengths and shapes
    ("debt shorter", {"debt": [100.0] * 9}, ValueError, "equal lengths, got 10, 9 and 10"),
    ("maturity longer", {"maturity": [1.0] * 11}, ValueError, "equal lengths, got 10, 10 and 11"),
    ("2-D x0", {"x0": np.zeros((50, 1))}, ValueError,
     r"x0 must be a 1-D sequence of real numbers, got 2 dimensions, shape \(50, 1\); pass numpy.ravel\(x0\)"),
    ("equity a row", {"equity": np.full((1, 10), 60.0)}, ValueError,
     r"equity must be a 1-D sequence.*got 2 dimensions, shape \(1, 10\); pass numpy.ravel\(equity\)"),
    ("debt a matrix", {"debt": np.full((5, 2), 100.0)}, ValueError, r"got 2 dimensions, shape \(5, 2\)$"),
    ("scalar equity", {"equity": 60.0}, ValueError, r"equity must be a 1-D sequence.*got 0 dim.*pass \[equity\]"),
    # values the model needs finite
    ("nan in x0", {"x0": [5.0] * 49 + [math.nan]}, ValueError, r"x0\[49\] is nan"),
    ("inf in equity", {"equity": [60.0] * 9 + [math.inf]}, ValueError, r"equity\[9\] is inf"),
    ("-inf in debt", {"debt": [-math.inf] + [100.0] * 9}, ValueError, r"debt\[0\] is -inf"),
    ("nan in maturity", {"maturity": [math.nan] * 10}, ValueError, r"maturity\[0\] is nan"),
    ("nan sigma", {"params": dict(sigma=math.nan, r=0.03, mu=0.05, dt=0.004, delta=0.01)}, ValueError,
     "params sigma must be finite"),
    ("inf delta", {"params": dict(sigma=0.2, r=0.03, mu=0.05, dt=0.004, delta=math.inf)}, ValueError,
     "params delta must be finite"),
    # signs: sigma, dt and delta not negative (the module's rule); the series'
    # values not negative either (zero follows the model's arithmetic)
    ("negative sigma", {"params": dict(sigma=-0.25, r=0.03, mu=0.05, dt=0.004, delta=0.01)}, ValueError,
     "params sigma must not be negative, got -0.25"),
    ("negative dt", {"params": dict(sigma=0.25, r=0.03, mu=0.05, dt=-0.004, delta=0.01)}, ValueError,
     "params dt must not be negative"),
    ("negative delta", {"params": dict(sigma=0.25, r=0.03, mu=0.05, dt=0.004, delta=-1e-300)}, ValueError,
     "params delta must not be negative, got -1e-300"),
    ("negative equity", {"equity": [60.0] * 9 + [-60.0]}, ValueError,
     r"equity must not hold negative values, but equity\[9\] is -60.0"),
    ("negative debt", {"debt": [-100.0] * 10}, ValueError, r"debt\[0\] is -100.0"),
    ("negative maturity", {"maturity": [1.0] * 5 + [-0.5] * 5}, ValueError, r"maturity\[5\] is -0.5"),
    # masked entries are not data, whatever lies beneath them
    ("masked x0", {"x0": np.ma.array([5.0] * 50, mask=[False] * 3 + [True] * 47)}, ValueError,
     r"x0 holds masked entries \(x0\[3\] is masked\); expected values without a mask: fill them in "
     r"\(x0.filled\(value\)\) or leave them out \(x0.compressed\(\)\)"),
    ("masked equity", {"equity": np.ma.masked_invalid([60.0] * 9 + [math.nan])}, ValueError,
     r"equity holds masked entries \(equity\[9\] is masked\)"),
    ("a masked sigma", {"params": dict(sigma=np.ma.masked, r=0.03, mu=0.05, dt=0.004, delta=0.01)}, ValueError,
     r"params sigma holds masked entries; expected values without a mask"),
    # kinds of value that cannot be meant
    ("strings in equity", {"equity": ["60"] * 10}, TypeError, "equity must be a 1-D sequence.*dtype"),
    ("complex x0", {"x0": np.ones(50, dtype=complex)}, TypeError, "x0 must be a 1-D sequence.*dtype"),
    ("None in debt", {"debt": [None] * 10}, TypeError, "debt must be a 1-D sequence.*dtype"),
    ("booleans as maturity", {"maturity": [True] * 10}, TypeError, "maturity must be a 1-D sequence.*dtype"),
    ("ragged x0", {"x0": [[1.0, 2.0], [3.0]]}, TypeError, "x0 must be a 1-D sequence"),
    ("x0 None without particles", {"x0": None}, ValueError, "particles must be given when x0 is None"),
    ("params missing a key", {"params": dict(sigma=0.2, r=0.03, mu=0.05, dt=0.004)}, ValueError,
     "params has no key 'delta'"),
    ("params missing an attribute", {"params": Missing()}, ValueError, "params has no attribute 'delta'"),
    ("params a list", {"params": [0.2, 0.03, 0.05, 0.004, 0.01]}, ValueError, "params has no attribute 'sigma'"),
    ("params with a string", {"params": dict(sigma="0.2", r=0.03, mu=0.05, dt=0.004, delta=0.01)}, TypeError,
     "params sigma must be a real number"),
    # seeds
    ("nan seed", {"seed": math.nan}, ValueError, "seed must be finite"),
    ("infinite seed", {"seed": -math.inf}, ValueError, "seed must be finite"),
    ("seed 2**63", {"seed": 2**63}, ValueError, r"seed must lie in \[-2\*\*63, 2\*\*63\)"),
    ("float seed 2**63", {"seed": 2.0**63}, ValueError, r"seed must lie in"),
    ("seed below -2**63", {"seed": -(2**63) - 1}, ValueError, r"seed must lie in"),
    ("string seed", {"seed": "7"}, TypeError, "seed must be an integer or a real number"),
    ("bool seed", {"seed": True}, TypeError, "seed must be an integer or a real number"),
    ("None seed", {"seed": None}, TypeError, "seed must be an integer or a real number"),
    # threads
    ("no threads", {"threads": 0}, ValueError, "threads"),
    ("too many threads", {"threads": 257}, ValueError, "threads"),
    ("fractional threads", {"threads": 2.5}, TypeError, "threads must be an integer"),
    ("threads a bool", {"threads": True}, TypeError, "threads must be an integer"),
]


@pytest.mark.parametrize("what,change,error,message", BAD_INPUTS, ids=[row[0] for row in BAD_INPUTS])
def test_bad_input_is_refused(what, change, error, message, firm):
    with pytest.raises(error, match=message):
        run(firm, **change)


@pytest.mark.parametrize("name", IDENTITY_CASES)
def test_threads_change_no_bit(name, firm_case):
    case = firm_case(IDENTITY_CASES[name])
    want = run(case)
    for threads in (2, 5):
        got = run(case, threads=threads)
        assert bits(got[0]) == bits(want[0]) and bits(got[1]) == bits(want[1]), threads


def test_seed_is_required(firm):
    with pytest.raises(TypeError):
        structpf.filter(firm["params"], firm["x0"], firm["equity"], firm["debt"], firm["maturity"])


def test_finite_values_outside_the_model_do_not_crash(firm):
    """Zeros and extreme values the model has no meaning for follow its
    arithmetic, as in the Octave module: results that are not numbers, or a
    bracket failure."""
    for change in ({"maturity": [0.0] * 10}, {"equity": [0.0] * 10}, {"debt": [0.0] * 10},
                   {"params": dict(sigma=0.25, r=0.03, mu=0.05, dt=0.0, delta=0.0)},
                   {"params": dict(sigma=-0.0, r=0.03, mu=0.05, dt=0.004, delta=-0.0)},
                   {"x0": [1e300] * 50}, {"x0": [-5.0] * 50}, {"params": dict(firm["params"], r=-1000.0)}):
        try:
            loglik, mean_v = run(firm, **change)
            assert loglik.shape == mean_v.shape == (10,)
        except structpf.BracketError:
            pass


# --- Bracket failures and warnings ------------------------------------------------

def c_fixed(x):
    """x as C's printf("%f") writes it: a not-a-number shows its sign bit."""
    if math.isnan(x):
        return "-nan" if math.copysign(1.0, x) < 0 else "nan"
    return "%f" % x


def test_bracket_failure_carries_its_values(firm, capsys):
    # A riskless rate of -1000 over a year makes the discounted debt
    # exp(1000) K overflow, so the upper end of the first bracket, and the
    # call value there, are not numbers.
    with pytest.raises(structpf.BracketError) as caught:
        run(firm, params=dict(firm["params"], r=-1000.0))
    error = caught.value
    assert str(error) == "bracketing is not done in GetlnV_center"
    assert isinstance(error, RuntimeError)
    # The first grid point is the first equity value scaled by exp(-5 delta).
    assert error.equity == 60.0 * math.exp(-0.05)
    assert math.isnan(error.value_upper)
    # The core's three diagnostic lines reached sys.stdout, in its format.
    out = capsys.readouterr().out
    assert out == "".join(c_fixed(x) + " \n" for x in (error.value_upper, error.equity, error.value_lower))
    again = pickle.loads(pickle.dumps(error))
    assert bits([again.value_upper, again.equity, again.value_lower]) == bits([error.value_upper, error.equity,
                                                                               error.value_lower])


def test_pass_limit_warns_once_per_call(firm):
    # With delta = 150 the top of the inversion grid overflows to an infinite
    # equity value, whose bisection never meets its tolerance.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        run(firm, params=dict(firm["params"], delta=150.0))
    maxiter = [w for w in caught if w.category is structpf.MaxIterWarning]
    assert [str(w.message) for w in maxiter] == ["MAXITER reached in GetlnV_center"]
    assert issubclass(structpf.MaxIterWarning, RuntimeWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error", structpf.MaxIterWarning)
        with pytest.raises(structpf.MaxIterWarning):
            run(firm, params=dict(firm["params"], delta=150.0))


def test_an_early_stop_and_units_are_warned_of(firm, cloud):
    equity = list(firm["equity"])
    equity[4] = 1e-300
    with pytest.warns(structpf.FilterStoppedWarning) as caught:
        _, mean_v = run(firm, equity=equity)
    stops = [w.message for w in caught if w.category is structpf.FilterStoppedWarning]
    assert [(str(m), m.observation) for m in stops] == [(
        "the filter stopped at observation 5 of 10, equity 1e-300, debt 100, maturity 0.984: no particle's asset "
        "value explains that equity (the weights summed to zero or were not a number); from there on "
        "mean_asset_value is -9999 and the credit measures are nan", 4)]
    assert mean_v[4] == -9999.0
    assert issubclass(structpf.FilterStoppedWarning, RuntimeWarning)
    # filter_credit the same; a run to the end warns of nothing.
    with pytest.warns(structpf.FilterStoppedWarning, match="observation 5 of 10"):
        structpf.filter_credit(firm["params"], firm["x0"], equity, firm["debt"], firm["maturity"], seed=7)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        run(firm)
    with pytest.warns(structpf.UnitsWarning, match=r"^the first equity / debt ratio is 6000 \(equity 60, debt "
                                                    r"0.01\): are equity and debt in one unit\?$"):
        run(firm, debt=[0.01] * 10)


# --- Threads --------------------------------------------------------------------

def test_threads_give_the_results_of_one_thread(firm, cloud):
    cases = [dict(firm, seed=seed, x0=cloud(150.0 + seed, 200)) for seed in range(6)]
    want = [run(case) for case in cases]
    barrier = threading.Barrier(len(cases))
    got = [None] * len(cases)

    def work(i):
        barrier.wait()
        got[i] = [run(cases[i]) for _ in range(3)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(cases))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, runs in enumerate(got):
        for loglik, mean_v in runs:
            assert same_bits(loglik, want[i][0]) and same_bits(mean_v, want[i][1])


def test_the_interpreter_lock_is_released_while_filtering(firm, cloud):
    big = dict(firm, x0=cloud(157.0, 20000, 0.0001), equity=firm["equity"] * 8, debt=firm["debt"] * 8,
               maturity=firm["maturity"] * 8)
    start = time.perf_counter()
    run(big)
    alone = time.perf_counter() - start
    go = threading.Event()
    finished = threading.Event()

    def work():
        go.wait()
        run(big)
        finished.set()

    worker = threading.Thread(target=work)
    worker.start()
    # While the worker filters, this thread keeps running Python code. Were
    # the lock held, it would stall for the whole run.
    longest = 0.0
    last = time.perf_counter()
    go.set()
    while True:
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
        if finished.is_set():
            break
    worker.join()
    assert longest < alone / 2, (longest, alone)


# --- Documentation ---------------------------------------------------------------

def test_docstring_examples_run():
    names = {name: getattr(structpf, name)
             for name in ("filter", "filter_credit", "CreditResult", "simulate", "estimate", "Parameters")}
    result = doctest.testmod(structpf, extraglobs=names, verbose=False)
    assert result.attempted >= 10 and result.failed == 0


def test_stubs_name_what_the_module_has():
    stub = ast.parse((pathlib.Path(structpf.__file__).parent / "__init__.pyi").read_text())
    names = {n.name for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    names |= {t.target.id for t in stub.body if isinstance(t, ast.AnnAssign)}
    public = {n for n in dir(structpf) if not n.startswith("_")} | {"__version__"}
    assert public <= names | {"Params", "Series", "Seed"}
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            stub_args = [a.arg for a in node.args.args] + [a.arg for a in node.args.kwonlyargs]
            doc_args = re.match(r"\w+\((.*)\)", getattr(structpf, node.name).__doc__).group(1)
            doc_names = [a.split("=")[0].strip() for a in doc_args.split(",")]
            assert stub_args == [a for a in doc_names if a != "*"], node.name
