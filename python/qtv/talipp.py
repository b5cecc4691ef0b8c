"""QTV as a talipp indicator: chained with talipp's own, fed bar by bar,
its values those of ``qtv.qtv`` over the bars it was given."""

from __future__ import annotations

from array import array
from typing import Any, List, Optional, Tuple

import numpy as np
from talipp.indicators.Indicator import Indicator, InputModifierType
from talipp.input import SamplingPeriodType

from ._prices import _price, length_of
from ._stream import Stream

__all__ = ["QTV"]


def _high_low(value: Any) -> Tuple[float, float]:
    """A bar's prices from talipp's input: an OHLCV (anything with high and
    low), or a (high, low) tuple."""
    if isinstance(value, tuple) and len(value) == 2:
        high, low = value
    elif hasattr(value, "high") and hasattr(value, "low"):
        high, low = value.high, value.low
    else:
        raise TypeError(f"QTV takes an OHLCV (anything with high and low) or a (high, low) tuple, "
                        f"not {type(value).__name__}")
    return _price(high, "high"), _price(low, "low")


class QTV(Indicator):
    """QTV as a talipp indicator (``qtv.talipp.QTV``; talipp is an optional
    dependency, ``pip install qtv[talipp]``).

    Input type: talipp's ``OHLCV``, or anything with ``high`` and ``low``,
    or a ``(high, low)`` tuple (an ``input_modifier`` can make one from
    another indicator's output).  Output type: ``float``, None before the
    first bar with a value.

    Its output values are, bit for bit, those ``qtv.qtv`` gives over the
    bars it holds (each price rounded to float32, a None price missing);
    ``add``, ``update``, ``remove``, ``remove_all`` and ``purge_oldest`` keep
    them so, and it chains as talipp's own indicators do, from an input
    indicator and into other indicators.  A None input (an input
    indicator's warm-up) is no bar, as in talipp's own indicators: the
    output repeats the one before.

    ``update`` replaces the newest bar as ``qtv.Stream.revise`` does, in
    O(1); ``remove`` steps the stream back, exactly: the bars it holds are
    kept as float32 (8 bytes a bar, also past ``purge_oldest``, which
    purges talipp's lists only) so that a removal followed by anything but
    one ``add`` makes the stream again from them in one native pass.

    Parameters
    ----------
    length : int, default 14
        As for ``qtv.qtv``.
    input_values, input_indicator, input_modifier, input_sampling
        As for talipp's indicators.

    Returns
    -------
    QTV
        A talipp indicator: a sequence of its output values.

    Raises
    ------
    TypeError
        An input that is neither an OHLCV-like object nor a (high, low)
        tuple; prices that are not real numbers; a length that is not an
        integer.
    ValueError
        A length outside 32 bits.

    Examples
    --------
    >>> from talipp.indicators import EMA
    >>> from talipp.ohlcv import OHLCV
    >>> import qtv.talipp
    >>> bars = [OHLCV(None, h, h - 1.5, None) for h in [10, 11, 12, 11, 13, 14]]
    >>> indicator = qtv.talipp.QTV(3, input_values=bars[:5])
    >>> smoothed = EMA(2, input_indicator=indicator)
    >>> indicator[-1], smoothed[-1]
    (0.3302469253540039, 0.3503086417913437)
    >>> indicator.add(bars[5]); indicator.update(OHLCV(None, 15, 13, None)); indicator.remove()
    >>> len(indicator), bool(indicator[-1] == qtv.qtv([10, 11, 12, 11, 13], [8.5, 9.5, 10.5, 9.5, 11.5], 3)[-1])
    (5, True)
    """

    def __init__(self, length: int = 14, input_values: Optional[List[Any]] = None,
                 input_indicator: Optional[Indicator] = None, input_modifier: InputModifierType = None,
                 input_sampling: SamplingPeriodType = None) -> None:
        super().__init__(input_modifier=input_modifier, input_sampling=input_sampling)
        self.length = length_of(length)
        self._stream = Stream(self.length)
        # The bars the stream is to hold, as it takes them.
        self._highs = array("f")
        self._lows = array("f")
        # Bars removed from the record that the stream still holds: a
        # removal is carried out by the next bar's revise where one bar
        # was removed, else by making the stream again from the record.
        self._removed = 0
        self.initialize(input_values, input_indicator)

    def _calculate_new_value(self) -> Any:
        high, low = _high_low(self.input_values[-1])
        self._highs.append(high)
        self._lows.append(low)
        # The stream takes the float32 prices the record holds, so that a
        # stream made again from the record is the same.
        high, low = self._highs[-1], self._lows[-1]
        if self._removed == 1:
            value = self._stream.revise(high, low)
        else:
            if self._removed:
                self._rebuild(len(self._highs) - 1)
            value = self._stream.update(high, low)
        self._removed = 0
        return value

    def _rebuild(self, bars: int) -> None:
        """The stream made again from the first bars of the record."""
        highs = np.frombuffer(self._highs, dtype=np.float32)[:bars]
        lows = np.frombuffer(self._lows, dtype=np.float32)[:bars]
        self._stream = Stream.from_history(highs, lows, self.length)

    def remove(self) -> None:
        # Whether the newest input took a bar (a None input takes none).
        took = len(self.input_values) > 0 and self.input_values[-1] is not None
        super().remove()
        if took:
            self._highs.pop()
            self._lows.pop()
            self._removed += 1

    def _remove_all_custom(self) -> None:
        self._stream.reset()
        self._highs = array("f")
        self._lows = array("f")
        self._removed = 0
