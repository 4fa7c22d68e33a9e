"""Simulate a panel of firms into a pandas DataFrame, estimate every firm on
this machine's cores and again on a Dask cluster, and filter every firm at
its estimates.

    build/python/python3 examples/python/estimate_panel.py [firms] [observations] [particles] [workers]

The cluster is a LocalCluster of `workers` processes with two threads each;
Client("tcp://scheduler:8786") in its place uses an existing scheduler's.
"""

import sys

import pandas as pd
import structpf


def panel(firms, n):
    """Firms of different volatilities, each with its own row per day."""
    frames = []
    for i in range(firms):
        params = {"sigma": 0.15 + 0.05 * (i % 4), "r": 0.03, "mu": 0.06, "dt": 1 / 250, "delta": 0.01}
        sim = structpf.simulate(params, asset_value=150.0, debt=100.0, maturity=1.0, observations=n, seed=100 + i)
        frames.append(pd.DataFrame({"firm": f"F{i:03d}", "day": range(n), "equity": sim.equity, "debt": sim.debt,
                                    "maturity": sim.maturity, "true_sigma": params["sigma"]}))
    return pd.concat(frames, ignore_index=True)


def main(firms=8, n=250, particles=200, workers=2):
    pd.set_option("display.width", 120)
    df = panel(firms, n)
    settings = {"r": 0.03, "dt": 1 / 250, "particles": particles, "seed": 7}
    local = structpf.estimate_panel(df, **settings)
    truth = df.groupby("firm", sort=False)["true_sigma"].first().to_numpy()
    print(local[["firm", "sigma", "sigma_se", "mu", "delta", "last_pd", "status"]].assign(true_sigma=truth))

    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=2, host="127.0.0.1", dashboard_address=None) as cluster, \
            Client(cluster) as client:
        remote = structpf.estimate_panel(df, client=client, **settings)
    same = local.drop(columns="elapsed_seconds").equals(remote.drop(columns="elapsed_seconds"))
    print(f"the cluster's estimates are the local ones bit for bit: {same}")

    filtered = structpf.filter_panel(df, local, r=settings["r"], dt=settings["dt"], particles=particles, seed=7)
    print(filtered.groupby("firm", sort=False)[["mean_asset_value", "pd"]].last())
    return same


if __name__ == "__main__":
    sys.exit(0 if main(*(int(a) for a in sys.argv[1:])) else 1)
