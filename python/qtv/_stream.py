"""qtv.Stream: the indicator for a live feed, one bar at a time."""

from __future__ import annotations

from typing import Any, Optional

from . import _core
from ._prices import length_of, prices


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

    Parameters
    ----------
    length : int, default 14
        The smoothing period and the number of window taps, a 32-bit
        integer, as for ``qtv.qtv``.

    Raises
    ------
    TypeError
        A length that is not an integer; a price that is not a real number.
    ValueError
        A length outside 32 bits; ``revise`` before any bar; a pickled
        state of another build, damaged, or whose fields are not those of
        any feed (checked whatever its checksum says).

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
    """

    def __init__(self, length: int = 14) -> None:
        super().__init__(length_of(length))

    @classmethod
    def from_history(cls, high: Any, low: Any, length: int = 14) -> "Stream":
        """The stream after the bars of a whole history, in one native pass.

        Parameters
        ----------
        high, low : array_like
            The history's prices, oldest bar first, of one length (any
            one-dimensional input ``qtv.qtv`` takes).
        length : int, default 14
            As for ``Stream``.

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
        started = _core.Stream._from_history(high_values, low_values, length_of(length))
        stream = cls.__new__(cls)
        stream.__setstate__(started)
        return stream

    def __reduce__(self) -> tuple:
        # The class and a subclass's attributes travel with the state, so
        # that a pickled subclass comes back as itself, as copy keeps it.
        attributes = getattr(self, "__dict__", None)
        if type(self) is Stream and not attributes:
            return (_restored, (self.__getstate__(),))
        return (_restored, (self.__getstate__(), type(self), attributes or None))

    def __copy__(self) -> "Stream":
        copy = type(self).__new__(type(self))
        copy.__setstate__(self)
        if getattr(self, "__dict__", None):
            copy.__dict__.update(self.__dict__)
        return copy

    def __deepcopy__(self, memo: dict) -> "Stream":
        import copy as copying

        twin = type(self).__new__(type(self))
        twin.__setstate__(self)
        memo[id(self)] = twin
        if getattr(self, "__dict__", None):
            twin.__dict__.update(copying.deepcopy(self.__dict__, memo))
        return twin

    def __repr__(self) -> str:
        return f"qtv.Stream(length={self.length}, bars={self.bars})"


def _restored(state: bytes, cls: type = None, attributes: Optional[dict] = None) -> Stream:
    """A Stream (or the subclass cls) from its pickled state."""
    cls = Stream if cls is None else cls
    if not (isinstance(cls, type) and issubclass(cls, Stream)):
        raise TypeError(f"a pickled qtv.Stream names {cls!r}, not a subclass of qtv.Stream")
    stream = cls.__new__(cls)
    stream.__setstate__(state)
    if attributes:
        stream.__dict__.update(attributes)
    return stream
