"""A panel's firms on a Dask cluster: one task per firm, handed to the
client; Dask places the tasks on its workers, each running as many at once as
it has threads. Every task runs the library's panel layer on its one firm, so
a firm's result is the one a local run gives."""

from . import _structpf


class FirmTask:
    """One firm's identifier and series, opaque to Dask's graph (a bare
    tuple or string could be taken for a key of another task)."""

    __slots__ = ("name", "equity", "debt", "maturity", "dt", "r")

    def __init__(self, name, equity, debt, maturity, dt, r):
        self.name, self.equity, self.debt, self.maturity, self.dt, self.r = name, equity, debt, maturity, dt, r

    def __getstate__(self):
        return (self.name, self.equity, self.debt, self.maturity, self.dt, self.r)

    def __setstate__(self, state):
        self.name, self.equity, self.debt, self.maturity, self.dt, self.r = state


def estimate_firm(task, settings):
    """Runs on a worker: (row, ok, console) of the firm, as the local run
    gives them."""
    (result,) = _structpf._estimate_firms([(task.name, task.equity, task.debt, task.maturity, task.dt, task.r)],
                                          settings["r"],
                                          settings["dt"], settings["particles"], settings["seed"],
                                          settings["start"], settings["horizon"], settings["min_observations"],
                                          settings["draws"], 1, None)
    return result


def _has_widgets():
    try:
        import ipywidgets  # noqa: F401
    except ImportError:
        return False
    return True


def estimate_on_cluster(client, firms, settings, show):
    """Each firm's (row, ok, console), in the order of `firms`. A task that
    fails on the cluster (a worker lost, the firm's data not delivered) is
    that firm's failure, as a failed estimation is."""
    from distributed import progress, wait

    tasks = [FirmTask(*firm) for firm in firms]
    futures = client.map(estimate_firm, tasks, settings=settings)
    try:
        if show:
            # In a notebook Dask shows a widget, which needs ipywidgets;
            # without it, Dask's text bar, as on a terminal.
            progress(futures, notebook=None if _has_widgets() else False)
        wait(futures)
        results = []
        for task, future in zip(tasks, futures):
            try:
                results.append(future.result())
            except Exception as error:  # the task's own exception, raised again here
                reason = f"{type(error).__name__}: {error}"
                results.append((_structpf._failed_estimate_row(task.name, len(task.equity), reason), False, ""))
        return results
    except BaseException:
        client.cancel(futures)
        raise
