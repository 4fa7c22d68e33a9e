"""estimate_panel over a Dask cluster: a LocalCluster of worker processes on
the loopback interface, started and closed here; its results are the local
run's, bit for bit, failures per firm included."""

import sys
import warnings

import pytest
import structpf
from conftest import PANEL_SETTINGS, numbers, read_panel

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    # Two processes of two threads: firms run four at a time, in processes
    # other than this one, which must import structpf as they start.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


def quietly(df, **kw):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", RuntimeWarning)
        frame = structpf.estimate_panel(df, **{**PANEL_SETTINGS, **kw})
    return frame, [str(w.message) for w in caught]


def test_the_cluster_gives_the_local_results(client, panel_csv, capsys):
    df = read_panel(panel_csv)
    local, local_warnings = quietly(df, threads=1)
    remote, remote_warnings = quietly(df, client=client, progress=True)
    assert numbers(remote) == numbers(local)
    assert list(remote["status"]) == ["ok", "ok", "ok", "failed"]
    # Firm D's units (equity 1e-300 against debt 100), then its failure.
    assert remote_warnings == local_warnings and len(remote_warnings) == 2
    # The client's own progress bar.
    assert "100% Completed" in capsys.readouterr().out
    # The firms ran in the worker processes, which loaded the module for them.
    assert any(client.run(lambda: "structpf._structpf" in sys.modules).values())


def test_a_task_lost_on_the_cluster_is_that_firms_failure(client, panel_csv, monkeypatch):
    from structpf import _dask

    def out_of_room(task, settings):
        # Runs on a worker, where structpf._dask is the package's own.
        if task.name == "B":
            raise MemoryError("no room on this worker")
        import structpf._dask

        return structpf._dask.estimate_firm(task, settings)

    monkeypatch.setattr(_dask, "estimate_firm", out_of_room)
    df = read_panel(panel_csv)
    df = df[df["firm"] != "D"]
    local, _ = quietly(df, threads=2)
    remote, caught = quietly(df, client=client, progress=False)
    b = remote["firm"] == "B"
    assert numbers(remote[~b]) == numbers(local[~b])
    assert remote.loc[b, "status"].item() == "failed"
    assert remote.loc[b, "note"].item() == "MemoryError: no room on this worker"
    assert remote.loc[b, ["sigma", "loglik"]].isna().all().all()
    assert remote.loc[b, "observations"].item() == local.loc[b, "observations"].item()
    assert caught == ["1 of 3 firms failed: 'B': MemoryError: no room on this worker"]


def test_a_notebook_without_widgets_shows_the_text_bar(client, panel_csv, monkeypatch, capsys):
    # A kernel, as Dask tells one, that cannot import ipywidgets for Dask's
    # widget.
    from distributed.diagnostics import progressbar

    monkeypatch.setattr(progressbar, "is_kernel", lambda: True)
    monkeypatch.setitem(sys.modules, "ipywidgets", None)
    df = read_panel(panel_csv)
    df = df[df["firm"] != "D"]
    remote, _ = quietly(df, client=client, progress=True)
    assert list(remote["status"]) == ["ok", "ok", "ok"]
    assert "100% Completed" in capsys.readouterr().out
