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


# -- Instruments across partitions, computed where their rows lie ------------


def _bars(keys, seed: int = 3):
    """Bars of the given key per row, each instrument's bars in row order
    (time 0, 60, ... per instrument), a row id that travels with the rows."""
    import pandas as pd
    from test_meaning import walk

    keys = pd.Series(keys)
    high, low = walk(len(keys), seed)
    time = keys.groupby(keys, dropna=False, sort=False).cumcount().to_numpy() * 60
    return pd.DataFrame({"symbol": keys, "time": time, "high": high, "low": low, "_id": np.arange(len(keys))})


def _same_as_pandas(distributed, length, npartitions=None, by="symbol", **kwargs):
    """qtv.dask's result beside qtv.pandas' on the computed frame, every
    result column, row by row; the result."""
    result = qtv.dask.qtv(distributed, by=by, order="time", length=length, npartitions=npartitions, **kwargs)
    computed = result.compute().sort_values("_id")
    expected = qtv.pandas.qtv(distributed.compute(), by=by, order="time", length=length,
                              **kwargs).sort_values("_id")
    columns = [c for c in expected.columns if str(c).startswith("qtv")]
    for name in columns:
        assert computed[name].dtype == expected[name].dtype
        assert np.array_equal(computed[name].to_numpy().view(np.uint8), expected[name].to_numpy().view(np.uint8)), name
    return result


def _parquet_files(frame, folder, bounds, reverse=False):
    """The frame's rows bounds[k] .. bounds[k + 1] - 1 in file k (in the
    last file where reverse: the latest bars listed first)."""
    folder.mkdir()
    for k, (start, end) in enumerate(zip(bounds, bounds[1:])):
        name = len(bounds) - 2 - k if reverse else k
        frame.iloc[start:end].to_parquet(folder / f"part-{name:02d}.parquet", engine="pyarrow")
    return dd.read_parquet(folder)


def _row_groups(frame, folder):
    frame.to_parquet(folder / "one.parquet", engine="pyarrow", row_group_size=700)
    return dd.read_parquet(folder / "one.parquet", split_row_groups=True)


ONE = ["A"] * 6000
# Each row: the instrument of each row, and the partitions the frame comes
# in (from the frame and a folder); partitions of 375 rows hold fewer rows
# than the overlap at length 14 (40 x 14 + 14) needs.
LAYOUTS = {
    "one instrument, from_pandas, 16 partitions": (ONE, lambda f, _: dd.from_pandas(f, npartitions=16)),
    "one instrument, 7 Parquet files": (ONE, lambda f, p: _parquet_files(
        f, p / "files", [0, 900, 1500, 1510, 3000, 3001, 4200, 6000])),
    "one instrument, row groups of 700": (ONE, _row_groups),
    # Partitions of 5, 1 and 3 rows: fewer than length, the first one too.
    "one instrument, partitions of a few rows": (ONE, lambda f, _: dd.from_pandas(f, npartitions=1).repartition(
        divisions=[0, 5, 6, 9, 600, 601, 605, 3000, 5999])),
    # The files listed latest bars first: the partitions' order is the
    # order column's, not Dask's.
    "one instrument, files in reverse": (ONE, lambda f, p: _parquet_files(
        f, p / "reverse", [0, 1000, 2500, 4000, 6000], reverse=True)),
    # A filter empties the third of 8 partitions.
    "one instrument, an empty partition": (ONE, lambda f, _: (lambda d: d[(d["_id"] < 1500) | (d["_id"] >= 2250)])(
        dd.from_pandas(f, npartitions=8))),
    # The order is the index, its divisions known.
    "one instrument, the order a sorted index": (ONE, lambda f, _: dd.from_pandas(f.set_index("time"), npartitions=8)),
    "A, a missing key, B sorted, 9 partitions": (["A"] * 2500 + [np.nan] * 1500 + ["B"] * 2000,
                                                 lambda f, _: dd.from_pandas(f, npartitions=9)),
    "A, a missing key, B interleaved (panel), 8 partitions": (["A", np.nan, "B"] * 2000,
                                                              lambda f, _: dd.from_pandas(f, npartitions=8)),
}


@pytest.mark.parametrize("warm_up", [None, 0])
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_instruments_across_partitions_are_computed_where_they_lie(client, tmp_path, monkeypatch, layout, warm_up):
    """Bit for bit qtv.pandas on the computed frame, without a shuffle (one
    result partition per partition); a warm-up of 0 makes every estimated
    start miss, so that each partition after an instrument's first few
    is computed again from the exact start."""
    if warm_up is not None:
        monkeypatch.setattr(qtv.dask, "_WARM_UP_LENGTHS", warm_up)
    keys, partitioned = LAYOUTS[layout]
    distributed = partitioned(_bars(keys), tmp_path)
    assert distributed.npartitions >= 4
    result = _same_as_pandas(distributed, 14) if warm_up is None else \
        _same_as_pandas(distributed, [1, 3, 14, 100], dtype="float64")
    assert result.npartitions == distributed.npartitions


def test_two_keys_one_an_index_level_across_partitions(client, monkeypatch):
    """Instruments named by a column and an index level, each across
    several partitions, every estimate missing: where they lie and
    exact."""
    monkeypatch.setattr(qtv.dask, "_WARM_UP_LENGTHS", 0)
    frame = _bars(["A"] * 3000 + ["B"] * 3000)
    frame["venue"] = np.where(np.arange(6000) % 3000 < 1700, "north", "south")
    frame["time"] = frame.groupby(["symbol", "venue"]).cumcount() * 60
    distributed = dd.from_pandas(frame, npartitions=10).map_partitions(lambda part: part.set_index("venue"))
    result = _same_as_pandas(distributed, [3, 14], by=["symbol", "venue"])
    assert result.npartitions == 10


def test_a_partition_boundary_inside_a_flat_run_is_repaired(client):
    """Flat prices (no movement) for 1,000 bars across two boundaries (bars
    1,500 and 2,000): an estimate started from 0.0 within them stays 0.0,
    while the exact smoothed values decay from the trend before without
    reaching it, so the outputs after bar 2,000 are tiny but not zero: only
    the repair gives them.  Then exactly periodic prices, whose
    trajectories from two starts may keep orbits apart."""
    frame = _bars(ONE)
    frame.loc[1200:2199, ["high", "low"]] = [101.5, 99.25]
    period = frame.loc[3000:3006, ["high", "low"]].to_numpy()
    frame.loc[3000:5999, ["high", "low"]] = np.tile(period, (3000 // 7 + 1, 1))[:3000]
    expected = qtv.pandas.qtv(frame, by="symbol", order="time", length=14)["qtv"].to_numpy()
    assert (expected[2000:2200] != 0).all() and (np.abs(expected[2000:2200]) < 1e-12).all()
    distributed = dd.from_pandas(frame, npartitions=12)
    result = _same_as_pandas(distributed, [5, 14])
    assert result.npartitions == 12


@pytest.mark.parametrize("case", ["a tie at a partition edge", "order ranges overlapping", "two instruments crossing"])
def test_interleaved_partitions_are_still_shuffled_and_right(client, monkeypatch, case):
    """Where the partitions' rows do not follow one another in bar order,
    a tie at an edge is broken by the index against the partitions' order,
    or two instruments cross from partition to partition in opposite
    directions with estimated starts (each partition's check would wait for
    the other's), the frame is shuffled as before, and the result is the
    same."""
    frame = _bars(["A"] * 40 + ["B"] * 40)
    partitions = 4
    if case == "a tie at a partition edge":
        # Rows 19 and 20 (partitions 0 and 1) tie; row 20's smaller index
        # puts it first.
        frame.loc[20:39, "time"] -= 60
        frame.index = np.r_[np.arange(0, 19), [100], np.arange(19, 79)]
    elif case == "order ranges overlapping":
        frame.loc[15:24, "time"] = frame.loc[15:24, "time"].to_numpy()[::-1]
    else:
        # A runs from partition 0 into 1, B from partition 1 into 0.
        monkeypatch.setattr(qtv.dask, "_WARM_UP_LENGTHS", 0)
        frame.loc[40:79, "time"] = frame.loc[40:79, "time"].to_numpy()[::-1]
        frame, partitions = frame.iloc[np.r_[0:20, 40:60, 20:40, 60:80]], 2
    distributed = dd.from_pandas(frame, npartitions=partitions, sort=False)
    result = _same_as_pandas(distributed, 3, npartitions=3)
    assert result.npartitions == 3
