"""qtv.dask on a real distributed.LocalCluster of worker processes, against
the single-machine result, bit for bit."""

from __future__ import annotations

import dask.dataframe as dd
import numpy as np
import pytest
from conftest import same_bits
from distributed import Client, LocalCluster
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from test_frames import instruments
from test_meaning import frames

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


def dask_layouts(frame, tmp_path):
    """The three layouts a dataset comes in: files of whole instruments, a
    dataset partitioned on the instrument (one partition each), one file
    of row groups (instruments across partitions)."""
    import pandas as pd

    whole = tmp_path / "whole"
    whole.mkdir()
    for k, (_, rows) in enumerate(frame.groupby(frame["symbol"].str[-1], sort=True)):
        rows.to_parquet(whole / f"part-{k}.parquet", engine="pyarrow")
    frame.to_parquet(tmp_path / "one.parquet", engine="pyarrow", row_group_size=700)
    dd.from_pandas(frame, npartitions=3).to_parquet(tmp_path / "partitioned", partition_on=["symbol"], engine="pyarrow")
    return {
        "whole instruments": dd.read_parquet(whole),
        "partition_on": dd.read_parquet(tmp_path / "partitioned"),
        "row groups": dd.read_parquet(tmp_path / "one.parquet", split_row_groups=True),
        "pandas, one partition": dd.from_pandas(frame, npartitions=1),
        "instrument index": dd.from_pandas(frame.set_index("symbol").sort_index(), npartitions=4),
    }, pd


@pytest.mark.parametrize("layout", ["whole instruments", "partition_on", "row groups", "pandas, one partition",
                                    "instrument index"])
def test_layouts_give_the_single_machine_result(client, tmp_path, layout):
    frame = instruments(12, 500, seed=4)
    frame["time"] = frame["time"].astype("int64")
    expected = qtv.pandas.qtv(frame, by="symbol", order="time", length=14)
    layouts, pd = dask_layouts(frame, tmp_path)
    distributed = layouts[layout]
    by_index = layout == "instrument index"
    result = qtv.dask.qtv(distributed, by="symbol", order="time", length=14).compute()
    result = result.reset_index() if by_index else result
    result["symbol"] = result["symbol"].astype(str)
    # A partition_on dataset has an index of its own: join on the keys.
    joined = expected.merge(result[["symbol", "time", "qtv"]], on=["symbol", "time"], suffixes=("", "_dask"))
    assert len(joined) == len(frame)
    assert same_bits(joined["qtv_dask"].to_numpy(), joined["qtv"].to_numpy())


def test_names_are_checked_when_the_graph_is_built(client):
    frame = dd.from_pandas(instruments(2, 50), npartitions=2)
    for kwargs, error, message in [
        (dict(by="ticker", order="time"), KeyError, "ticker"),
        (dict(by="symbol", order="when"), KeyError, "when"),
        (dict(by="symbol", order="time", high="top"), KeyError, "top"),
        (dict(by="symbol", order="time", npartitions=0), ValueError, "npartitions"),
    ]:
        with pytest.raises(error, match=message):
            qtv.dask.qtv(frame, **kwargs)


def _on_the_computed_frame(frame, distributed, by, order, length, **kwargs):
    """qtv.dask's values beside qtv.pandas' on the computed frame, row by
    row (a column of row numbers travels with the rows)."""
    result = qtv.dask.qtv(distributed, by=by, order=order, length=length, **kwargs).compute()
    expected = qtv.pandas.qtv(distributed.compute(), by=by, order=order, length=length)
    return (result.sort_values("_id")["qtv"].to_numpy(), expected.sort_values("_id")["qtv"].to_numpy())


@pytest.mark.parametrize("kind", ["float", "categorical", "object"])
def test_missing_keys_across_partitions_are_one_instrument(client, kind):
    import numpy as np
    import pandas as pd
    from oracle import by_history
    from test_meaning import keyed

    keys = ["A", None, "B"] * 10
    if kind == "float":
        keys = [1.5 if k == "A" else np.nan if k is None else -0.0 if k == "B" else k for k in keys]
        keys[2] = 0.0  # -0.0 and 0.0: one instrument
    elif kind == "categorical":
        keys = pd.Categorical(keys)
    frame = keyed(keys).assign(_id=range(30))
    expected = by_history(frame, "key", "order", 5)
    assert np.isnan(expected).sum() == 15
    for partitions in (2, 3, 5):
        ours, theirs = _on_the_computed_frame(frame, dd.from_pandas(frame, npartitions=partitions, sort=False),
                                              "key", "order", 5)
        assert same_bits(ours, theirs) and same_bits(theirs, expected), partitions


def test_missing_order_named_by_its_row_in_the_whole_frame(client):
    import numpy as np
    from test_meaning import keyed

    frame = keyed(["A", "B"] * 20, order=np.arange(40.0))
    frame.loc[27, "order"] = np.nan
    with pytest.raises(ValueError, match="missing value at row 27"):
        qtv.dask.qtv(dd.from_pandas(frame, npartitions=4, sort=False), by="key", order="order")
    with pytest.raises(ValueError, match="missing value at row 27"):
        qtv.pandas.qtv(frame, by="key", order="order")


# The cluster's threads draw from the random module while Hypothesis draws a
# frame, which it takes for the strategy's own use.
@pytest.mark.filterwarnings("ignore:Do not use the `random` module inside strategies")
@settings(max_examples=15, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(drawn=frames(two_levels=False), partitions=st.integers(1, 4), shuffle=st.booleans(), length=st.integers(1, 5))
def test_dask_gives_pandas_on_the_computed_frame(client, drawn, partitions, shuffle, length):
    """Random frames (key and order kinds, missing keys, layouts, indexes
    with repeats and NaN) in several partitionings, with and without a
    shuffle: bit for bit qtv.pandas on the computed frame, and the oracle."""
    from oracle import by_history

    frame, by, _ = drawn
    if len(frame) == 0:
        return
    frame = frame.assign(_id=range(len(frame)))
    distributed = dd.from_pandas(frame, npartitions=partitions, sort=False)
    ours, theirs = _on_the_computed_frame(frame, distributed, by, "order", length,
                                          **(dict(npartitions=3) if shuffle else {}))
    assert same_bits(ours, theirs)
    expected = by_history(distributed.compute(), by, "order", length)
    assert same_bits(theirs, expected[np.argsort(distributed.compute()["_id"].to_numpy(), kind="stable")])


def test_pyarrow_timestamp_order(client):
    import pandas as pd
    from oracle import by_history
    from test_meaning import keyed

    order = pd.Series(pd.date_range("2024", periods=40, freq="h")[::-1]).astype("timestamp[ns][pyarrow]")
    frame = keyed(["A", "B"] * 20, order=order).assign(_id=range(40))
    ours, theirs = _on_the_computed_frame(frame, dd.from_pandas(frame, npartitions=3, sort=False), "key", "order", 5)
    assert same_bits(ours, theirs) and same_bits(theirs, by_history(frame, "key", "order", 5))
