"""qtv.talipp.QTV among talipp's own indicators: after every add, update,
remove, purge and chain, its outputs are qtv.qtv's over the bars it holds;
talipp's own indicators downstream are the oracle of the chaining."""

from __future__ import annotations

import datetime
import random

import numpy as np
import pytest
from conftest import same_bits
from series import make_series

import qtv

talipp = pytest.importorskip("talipp")
from talipp.indicators import EMA, DonchianChannels  # noqa: E402
from talipp.input import SamplingPeriodType  # noqa: E402
from talipp.ohlcv import OHLCV  # noqa: E402

import qtv.talipp  # noqa: E402


def expected_outputs(history: list, length: int) -> list:
    """qtv.qtv over the bars, None where it gives NaN."""
    if not history:
        return []
    values = qtv.qtv(np.array([h for h, _ in history]), np.array([l for _, l in history]), length)
    return [None if bar < qtv.lookback(length) else float(v) for bar, v in enumerate(values)]


def same_outputs(outputs: list, expected: list) -> bool:
    return len(outputs) == len(expected) and all(
        (a is None and b is None) or (a is not None and b is not None and same_bits(np.float32(a), np.float32(b)))
        for a, b in zip(outputs, expected))


@pytest.mark.parametrize("length", [0, 1, 3, 14, 40])
@pytest.mark.parametrize("seed", range(4))
def test_every_operation_keeps_the_values_of_the_bars_held(length, seed):
    # A random walk of operations: single adds, lists, updates (the
    # forming bar), removals one after another (the stream stepped back
    # more than one bar), remove_all and purge_oldest; after each, the
    # outputs are those of qtv.qtv over the bars held.
    rng = random.Random(seed)
    high, low = make_series("zigzag" if seed % 2 else "random_walk", 3000)
    indicator = qtv.talipp.QTV(length)
    history: list = []  # every bar the indicator holds, purged or not
    purged = 0
    at = 0

    def bar():
        nonlocal at
        at += 1
        return OHLCV(None, float(high[at]), float(low[at]), None)

    for _ in range(300):
        step = rng.choice(["add"] * 5 + ["list", "update", "update", "remove", "remove", "purge", "remove_all"])
        if step == "add":
            value = bar()
            indicator.add(value)
            history.append((value.high, value.low))
        elif step == "list":
            values = [bar() for _ in range(rng.randint(0, 20))]
            indicator.add(values)
            history.extend((v.high, v.low) for v in values)
        elif step == "update" and len(indicator.input_values):
            value = bar()
            indicator.update(value)
            history[-1] = (value.high, value.low)
        elif step == "remove" and len(indicator.input_values):
            for _ in range(rng.randint(1, min(3, len(indicator.input_values)))):
                indicator.remove()
                history.pop()
        elif step == "purge" and len(indicator.input_values) > 2:
            count = rng.randint(1, len(indicator.input_values) - 1)
            indicator.purge_oldest(count)
            purged += count
        elif step == "remove_all":
            indicator.remove_all()
            history, purged = [], 0
        assert same_outputs(indicator.output_values, expected_outputs(history, length)[purged:]), step
    assert len(indicator) == len(history) - purged


def test_chained_from_and_into_talipp_indicators():
    # Upstream: Donchian channels of the bars, their bands as high and low
    # (None during the channels' warm-up: no bar, as in talipp's own
    # indicators).  Downstream: talipp's EMA of the values.
    high, low = make_series("random_walk", 400)
    bars = [OHLCV(float(h), float(h), float(l), float(l)) for h, l in zip(high, low)]
    channels = DonchianChannels(5)
    indicator = qtv.talipp.QTV(14, input_indicator=channels, input_modifier=lambda band: (band.ub, band.lb))
    smoothed = EMA(3, input_indicator=indicator)

    def check():
        bands = [(v.ub, v.lb) for v in channels.output_values if v is not None]
        expected = expected_outputs(bands, 14)
        leading = len(channels.output_values) - len(bands)
        assert same_outputs(indicator.output_values, [None] * leading + expected)
        # talipp's EMA over the outputs as they stand is the chained one.
        assert smoothed.output_values == EMA(3, input_values=list(indicator.output_values)).output_values

    for value in bars[:300]:
        channels.add(value)
    check()
    for _ in range(7):
        channels.remove()
    check()
    channels.add(bars[300:350])
    channels.update(bars[360])
    check()
    channels.remove_all()
    assert indicator.output_values == [] and smoothed.output_values == []
    channels.add(bars[:40])
    check()


def test_updates_of_a_sampled_period_revise_the_bar():
    # input_sampling: bars of the same minute replace the one before.
    start = datetime.datetime(2024, 1, 2, 9, 30)
    high, low = make_series("random_walk", 200)
    indicator = qtv.talipp.QTV(5, input_sampling=SamplingPeriodType.MIN_1)
    minutes: dict = {}
    for k in range(200):
        time = start + datetime.timedelta(seconds=20 * k)
        indicator.add(OHLCV(None, float(high[k]), float(low[k]), None, None, time))
        minutes[time.replace(second=0)] = (float(high[k]), float(low[k]))
    assert same_outputs(indicator.output_values, expected_outputs(list(minutes.values()), 5))


def test_inputs_it_takes_and_refuses():
    indicator = qtv.talipp.QTV(2, input_values=[(10.0, 9.0), OHLCV(1, 11.0, 10.0, 1), (12.0, None)])
    assert same_outputs(indicator.output_values, expected_outputs([(10, 9), (11, 10), (12, np.nan)], 2))
    with pytest.raises(TypeError, match="OHLCV"):
        indicator.add(3.0)
    with pytest.raises(TypeError):
        qtv.talipp.QTV(2.5)
