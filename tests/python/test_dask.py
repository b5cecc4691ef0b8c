"""qtv.dask on a real distributed.LocalCluster of worker processes, against
the single-machine result, bit for bit."""

from __future__ import annotations

import dask.dataframe as dd
import numpy as np
import pytest
from conftest import same_bits
from distributed import Client, LocalCluster
from test_frames import instruments

import qtv


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    client = Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_cluster_gives_the_single_machine_result(client, tmp_path):
    frame = instruments(12, 700, seed=11)
    expected = qtv.pandas.qtv(frame, by="symbol", order="time", length=14)
    # From a Parquet dataset, as the README shows it.
    frame.to_parquet(tmp_path / "bars.parquet", engine="pyarrow", row_group_size=1500)
    distributed = dd.read_parquet(tmp_path / "bars.parquet", split_row_groups=True)
    assert distributed.npartitions > 2
    result = qtv.dask.qtv(distributed, by="symbol", order="time", length=14).compute()
    assert len(client.scheduler_info()["workers"]) == 2
    assert sorted(result.index) == sorted(expected.index)
    assert same_bits(result.loc[expected.index, "qtv"].to_numpy(), expected["qtv"].to_numpy())
    assert list(result.columns) == list(expected.columns)


def test_one_partition_per_instrument_or_many(client):
    frame = instruments(3, 200, seed=5)
    expected = qtv.pandas.qtv(frame, by="symbol", order="time", length=7)["qtv"]
    for partitions in (1, 4):
        result = qtv.dask.qtv(dd.from_pandas(frame, npartitions=partitions), "symbol", "time", length=7, npartitions=2)
        computed = result.compute()
        assert same_bits(computed.loc[frame.index, "qtv"].to_numpy(), expected.to_numpy())
    with pytest.raises(ValueError, match="already"):
        qtv.dask.qtv(dd.from_pandas(expected.to_frame(), npartitions=1), "qtv", "qtv")
