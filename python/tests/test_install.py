"""pip install from the source tree into a new virtual environment that sees
the system's packages, with no network: the package then imports from the
environment, outside any source or build folder, and runs."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def copy_sources(dst):
    """The source tree as a user checks it out: no build folders at its top,
    no version control."""
    def ignore(folder, names):
        top = pathlib.Path(folder) == SOURCE
        return [n for n in names if n == "__pycache__" or (top and (n.startswith("build") or n == ".git"))]

    shutil.copytree(SOURCE, dst, ignore=ignore)


def test_pip_installs_into_a_virtual_environment(tmp_path):
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not on the PATH")
    sources = tmp_path / "structpf"
    copy_sources(sources)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = venv / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(CMAKE_BUILD_PARALLEL_LEVEL="4", PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "."], cwd=sources,
                             env=env, capture_output=True, text=True)
    assert install.returncode == 0, install.stdout[-4000:] + install.stderr[-4000:]
    # Nothing written into the sources but under build/.
    written = {p.relative_to(sources).parts[0] for p in sources.rglob("*")} - {p.name for p in SOURCE.iterdir()}
    assert written <= {"build"}, written

    code = """
import pathlib, sys, structpf, pandas as pd
print(pathlib.Path(structpf._structpf.__file__).parent)
print(structpf.__version__)
params = {"sigma": 0.25, "r": 0.03, "mu": 0.06, "dt": 0.004, "delta": 0.01}
sim = structpf.simulate(params, 150.0, 100.0, 1.0, observations=50, seed=1)
df = pd.DataFrame({"firm": "A", "equity": sim.equity, "debt": 100.0, "maturity": 1.0})
print(structpf.estimate_panel(df, r=0.03, dt=0.004, particles=20, seed=7)["status"].tolist())
"""
    run = subprocess.run([python, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    folder, version, status = run.stdout.splitlines()
    assert pathlib.Path(folder).is_relative_to(venv) and (pathlib.Path(folder) / "__init__.pyi").exists()
    assert version == structpf_version()
    assert status == "['ok']"


def structpf_version():
    import structpf

    return structpf.__version__
