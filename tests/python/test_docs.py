"""The examples of every public docstring, run as they stand, so that
help() and the package say the same."""

from __future__ import annotations

import doctest

import pytest

import qtv
import qtv.dask
import qtv.pandas
import qtv.polars
import qtv.talipp

DOCUMENTED = {
    "qtv.qtv": qtv.qtv,
    "qtv.lookback": qtv.lookback,
    "qtv.Stream": qtv.Stream,
    "qtv.Stream.from_history": qtv.Stream.from_history,
    "qtv.Stream.extend": qtv.Stream.extend,
    "qtv.Stream.update": qtv.Stream.update,
    "qtv.Stream.revise": qtv.Stream.revise,
    "qtv.Stream.reset": qtv.Stream.reset,
    "qtv.pandas.qtv": qtv.pandas.qtv,
    "qtv.polars.qtv": qtv.polars.qtv,
    "qtv.dask.qtv": qtv.dask.qtv,
    "qtv.pandas.Accessor": qtv.pandas.Accessor,
    "qtv.polars.FrameNamespace": qtv.polars.FrameNamespace,
    "qtv.polars.LazyFrameNamespace": qtv.polars.LazyFrameNamespace,
    "qtv.polars.ExprNamespace": qtv.polars.ExprNamespace,
    "qtv.talipp.QTV": qtv.talipp.QTV,
}


@pytest.mark.parametrize("name", list(DOCUMENTED))
def test_docstring_sections_and_examples(name):
    documented = DOCUMENTED[name]
    text = documented.__doc__ or ""
    sections = {"qtv.Stream": ["Parameters", "Raises", "Examples"], "qtv.Stream.reset": ["Examples"]}.get(
        name, ["Parameters", "Returns", "Raises", "Examples"])
    for section in sections:
        assert f"\n{section}\n" in text.replace("    ", ""), (name, section)
    tests = doctest.DocTestParser().get_doctest(text, {}, name, None, 0)
    assert tests.examples, name
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    runner.run(tests)
    assert runner.failures == 0, name
