"""The one check of integer arguments across the package and its batch and search modules: an
int, or an object with `__index__` (numpy's integers among them), but never a bool, in a range;
the C++ modules apply the same rule with the same texts."""

from __future__ import annotations

import operator
from typing import SupportsIndex, cast


def checked_int(value: object, name: str, low: int = 0, high: int | None = None) -> int:
    """`value` as an int in low..high (no upper bound when `high` is None); TypeError "NAME must
    be an int, not VALUE" or ValueError "NAME must be LOW..HIGH, not N" otherwise."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {value!r}")
    try:
        number = operator.index(cast(SupportsIndex, value))
    except TypeError:
        raise TypeError(f"{name} must be an int, not {value!r}") from None
    if number < low or (high is not None and number > high):
        bound = f"{low}..{high}" if high is not None else f"at least {low}"
        raise ValueError(f"{name} must be {bound}, not {number}")
    return number
