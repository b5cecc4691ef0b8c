"""qtv.Stream: the indicator for a live feed, one bar at a time."""

from __future__ import annotations

import operator
from typing import Any, Iterator, Optional

import numpy as np

from . import _core
from ._prices import DTYPES, dtype_of, length_of, lookback, prices

# The methods a stream that keeps its values wraps, set on the instance
# (never pickled or copied: they are made again for each instance).
_KEEPING = ("update", "revise")


def _keep_of(keep: Any) -> int:
    if keep is None:
        return 0
    if isinstance(keep, (bool, np.bool_)):
        raise TypeError("keep must be None or an integer, not a bool")
    try:
        count = operator.index(keep)
    except TypeError:
        raise TypeError(f"keep must be None or an integer, not {type(keep).__name__}") from None
    if count < 0:
        raise ValueError(f"keep must not be negative, not {count}")
    return count


class Stream(_core.Stream):
    """The indicator for a live feed, one bar at a time.

    ``update(high, low)`` takes the newest bar's prices (rounded to float32,
    as a host's float array holds them; None, pandas' NA or NaN a missing
    one; any real number, beyond the float range an infinity) and returns
    the value that ``qtv.qtv`` over the whole history so far gives that bar,
    bit for bit, or None where it gives NaN.  ``revise(high, low)`` replaces
    the newest bar's prices, for a bar still forming, and returns its value
    as update would have: after any revisions the values are those of the
    history with each bar's last prices.  ``reset()`` goes back to no bars.

    An update or a revision costs O(1) whatever the length, and allocates
    nothing: from length 32 on the window is decided by a rigorous bound
    from running sums, as the whole-history call's certified window does,
    and summed literally (O(length)) only where the bound leaves the float
    open.  ``copy.copy``, ``copy.deepcopy`` and ``pickle`` (every protocol)
    keep the whole state (and a subclass, with its attributes), so that the
    copy continues with the same bits.

    ``len(stream)`` is the bars taken; ``extend(high, low)`` takes arrays
    of bars at once and returns their values (one native pass without the
    GIL, the same bits and the same state as updates one by one).  With
    ``keep=N`` the stream keeps the values of its last N bars:
    ``stream.values`` (oldest first, NaN where no value) and
    ``stream[-1]``, ``stream[i]`` (bar i of the feed, while it is kept;
    None where no value, as update gives it).

    Parameters
    ----------
    length : int, default 14
        The smoothing period and the number of window taps, a 32-bit
        integer, as for ``qtv.qtv``.
    keep : int, optional
        How many of the newest values to keep (none by default).
    dtype : float32 or float64, optional
        The dtype of the arrays ``extend`` and ``values`` give: float32 by
        default, float64 the same values widened.  update and revise give
        Python floats, which hold either exactly.

    Raises
    ------
    TypeError
        A length or keep that is not an integer; a price that is not a
        real number; a dtype other than float32 or float64.
    ValueError
        A length outside 32 bits, a negative keep; ``revise`` before any
        bar; a pickled state of another build, damaged, or whose fields are
        not those of any feed (checked whatever its checksum says).

    Examples
    --------
    >>> import qtv
    >>> stream = qtv.Stream(length=3)
    >>> [stream.update(h, h - 1.5) for h in [10, 11, 12, 11, 13]]
    [None, None, None, 0.37037035822868347, 0.3302469253540039]
    >>> stream.revise(13.5, 12.0)          # the newest bar, its prices changed
    0.3719135820865631
    >>> stream
    qtv.Stream(length=3, bars=5)
    >>> import pickle
    >>> pickle.loads(pickle.dumps(stream)).update(14, 12.5) == stream.update(14, 12.5)
    True
    >>> kept = qtv.Stream(length=3, keep=2)
    >>> kept.extend([10, 11, 12, 11, 13], [8.5, 9.5, 10.5, 9.5, 11.5])
    array([       nan,        nan,        nan, 0.37037036, 0.33024693], dtype=float32)
    >>> len(kept), kept[-1], kept.values
    (5, 0.3302469253540039, array([0.37037036, 0.33024693], dtype=float32))
    """

    # A stream keeps no values and gives float32 arrays unless asked:
    # class attributes, so that a plain stream has none of its own to
    # pickle.
    _keep = 0
    _kept: Optional[np.ndarray] = None
    _dtype = DTYPES[0]

    def __init__(self, length: int = 14, *, keep: Optional[int] = None, dtype: Any = None) -> None:
        super().__init__(length_of(length))
        self._configure(_keep_of(keep), dtype_of(dtype))

    def _configure(self, keep: int, dtype: np.dtype, kept: Optional[np.ndarray] = None) -> None:
        if dtype != DTYPES[0]:
            self._dtype = dtype
        if keep:
            self._keep = keep
            # Bar i's value in slot i % keep, NaN where none; the doubles
            # hold the floats exactly.
            self._kept = np.full(keep, np.nan) if kept is None else kept
            self._arm()

    def _arm(self) -> None:
        """The instance's own update and revise, which keep each value."""
        if self._keep:
            self.__dict__["update"] = self._update_kept
            self.__dict__["revise"] = self._revise_kept

    def _attributes(self) -> dict:
        """What travels with the state: the instance's attributes, without
        the methods _arm makes."""
        return {k: v for k, v in getattr(self, "__dict__", {}).items() if k not in _KEEPING}

    def _update_kept(self, high: Any, low: Any) -> Optional[float]:
        value = type(self).update(self, high, low)
        self._kept[(self.bars - 1) % self._keep] = np.nan if value is None else value
        return value

    def _revise_kept(self, high: Any, low: Any) -> Optional[float]:
        value = type(self).revise(self, high, low)
        self._kept[(self.bars - 1) % self._keep] = np.nan if value is None else value
        return value

    def extend(self, high: Any, low: Any) -> np.ndarray:
        """Takes the bars of arrays of prices and returns their values.

        One native pass without the GIL: the same bits, and the same state
        after, as ``update`` bar by bar; a stream without bars takes them
        as the whole-history call computes them (a large history's state
        is made from it on a second thread meanwhile).

        Parameters
        ----------
        high, low : array_like
            The new bars' prices, oldest first, of one length (any
            one-dimensional input ``qtv.qtv`` takes).

        Returns
        -------
        numpy.ndarray
            One value a bar, of the stream's dtype, NaN where update gives
            None.

        Raises
        ------
        ValueError
            high and low of other lengths.
        TypeError
            Prices that are not real numbers.
        MemoryError
            A new feed's state that cannot be allocated (the stream then
            holds none of the bars).

        Examples
        --------
        >>> import qtv
        >>> stream = qtv.Stream(length=3)
        >>> stream.extend([10, 11, 12], [8.5, 9.5, 10.5])
        array([nan, nan, nan], dtype=float32)
        >>> stream.extend([11, 13], [9.5, 11.5])
        array([0.37037036, 0.33024693], dtype=float32)
        >>> len(stream)
        5
        """
        high_values = prices(high, "high")
        low_values = prices(low, "low")
        if high_values.shape[0] != low_values.shape[0]:
            raise ValueError(f"high has {high_values.shape[0]} bars, low {low_values.shape[0]}")
        bars = high_values.shape[0]
        first = self.bars
        values = np.empty(bars, dtype=np.float32)
        _core.extend(self, high_values, low_values, values)
        if self._keep:
            # The newest keep of them, each in its bar's slot.
            since = max(first, first + bars - self._keep)
            self._kept[np.arange(since, first + bars) % self._keep] = values[since - first:]
        return values if self._dtype == values.dtype else values.astype(self._dtype)

    def __len__(self) -> int:
        return self.bars

    @property
    def values(self) -> np.ndarray:
        """The kept values, oldest first: those of the last ``min(len(self),
        keep)`` bars, NaN where no value (an empty array where none are
        kept)."""
        count = min(self.bars, self._keep)
        if not count:
            return np.empty(0, dtype=self._dtype)
        return self._kept[np.arange(self.bars - count, self.bars) % self._keep].astype(self._dtype)

    def __getitem__(self, index: Any) -> Optional[float]:
        try:
            bar = operator.index(index)
        except TypeError:
            raise TypeError(f"a stream is indexed by bar, an integer, not {type(index).__name__}") from None
        bars = self.bars
        if bar < 0:
            bar += bars
        if not 0 <= bar < bars:
            raise IndexError(f"bar {index} is not among the stream's {bars} bars")
        if not self._keep:
            raise IndexError("the stream keeps no values: Stream(length, keep=N) keeps the last N")
        if bar < bars - min(bars, self._keep):
            raise IndexError(f"bar {index} is no longer kept (the stream keeps {self._keep} values)")
        if bar < lookback(self.length):
            return None
        return float(self._kept[bar % self._keep])

    def __iter__(self) -> Iterator[Optional[float]]:
        # The kept values, oldest first, as indexing gives them.
        bars = self.bars
        return (self[bar] for bar in range(bars - min(bars, self._keep), bars))

    @property
    def keep(self) -> int:
        """How many of the newest values the stream keeps."""
        return self._keep

    @property
    def dtype(self) -> np.dtype:
        """The dtype of the arrays extend and values give."""
        return self._dtype

    @classmethod
    def from_history(cls, high: Any, low: Any, length: int = 14, *, keep: Optional[int] = None,
                     dtype: Any = None) -> "Stream":
        """The stream after the bars of a whole history, in one native pass.

        Parameters
        ----------
        high, low : array_like
            The history's prices, oldest bar first, of one length (any
            one-dimensional input ``qtv.qtv`` takes).
        length : int, default 14
            As for ``Stream``.
        keep, dtype : optional
            As for ``Stream``; the kept values are the history's last.

        Returns
        -------
        Stream
            An instance of this class in the state of one fed those bars one
            by one with ``update``, byte for byte.

        Raises
        ------
        ValueError
            high and low of other lengths, or a length outside 32 bits.
        TypeError
            Prices that are not real numbers, or a length that is not an
            integer.

        Examples
        --------
        >>> import qtv
        >>> started = qtv.Stream.from_history([10, 11, 12, 11], [8.5, 9.5, 10.5, 9.5], length=3)
        >>> started.update(13, 11.5)
        0.3302469253540039
        """
        high_values = prices(high, "high")
        low_values = prices(low, "low")
        if high_values.shape[0] != low_values.shape[0]:
            raise ValueError(f"high has {high_values.shape[0]} bars, low {low_values.shape[0]}")
        keep, dtype = _keep_of(keep), dtype_of(dtype)
        length = length_of(length)
        started = _core.Stream._from_history(high_values, low_values, length)
        stream = cls.__new__(cls)
        stream.__setstate__(started)
        kept = None
        if keep:
            bars = high_values.shape[0]
            values = _core.compute_new(high_values, low_values, length)
            kept = np.full(keep, np.nan)
            since = max(0, bars - keep)
            kept[np.arange(since, bars) % keep] = values[since:]
        stream._configure(keep, dtype, kept)
        return stream

    def __reduce__(self) -> tuple:
        # The class and a subclass's attributes (the kept values among
        # them) travel with the state, so that a pickled subclass comes
        # back as itself, as copy keeps it.
        attributes = self._attributes()
        if type(self) is Stream and not attributes:
            return (_restored, (self.__getstate__(),))
        return (_restored, (self.__getstate__(), type(self), attributes or None))

    def __copy__(self) -> "Stream":
        copy = type(self).__new__(type(self))
        copy.__setstate__(self)
        attributes = self._attributes()
        if attributes:
            copy.__dict__.update(attributes)
        if self._keep:
            # The copy continues on its own: its kept values too.
            copy._kept = self._kept.copy()
        copy._arm()
        return copy

    def __deepcopy__(self, memo: dict) -> "Stream":
        import copy as copying

        twin = type(self).__new__(type(self))
        twin.__setstate__(self)
        memo[id(self)] = twin
        attributes = self._attributes()
        if attributes:
            twin.__dict__.update(copying.deepcopy(attributes, memo))
        twin._arm()
        return twin

    def __repr__(self) -> str:
        kept = f", keep={self._keep}" if self._keep else ""
        return f"qtv.Stream(length={self.length}, bars={self.bars}{kept})"


def _restored(state: bytes, cls: type = None, attributes: Optional[dict] = None) -> Stream:
    """A Stream (or the subclass cls) from its pickled state."""
    cls = Stream if cls is None else cls
    if not (isinstance(cls, type) and issubclass(cls, Stream)):
        raise TypeError(f"a pickled qtv.Stream names {cls!r}, not a subclass of qtv.Stream")
    stream = cls.__new__(cls)
    stream.__setstate__(state)
    if attributes:
        stream.__dict__.update(attributes)
        if stream._keep and (not isinstance(stream._kept, np.ndarray) or stream._kept.shape != (stream._keep,)):
            raise ValueError("a pickled qtv.Stream keeps values that are not its keep's")
    stream._arm()
    return stream
