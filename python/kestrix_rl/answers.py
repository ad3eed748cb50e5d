"""The one check of what a callable policy answers, for the seat environments' opponents and for
matches alike: an int, or an object with `__index__` (numpy's integers among them) but never a
bool, that the mover's mask marks. Needs only the standard library."""

from __future__ import annotations

import operator
import reprlib
from typing import Any, SupportsIndex, cast

from kestrix_rl._kestrix import PyKestrix

NUM_ACTIONS = PyKestrix.num_actions


def policy_name(policy: object) -> str:
    """`module:qualified_name` of a function or class, the repr of any other callable."""
    qualified = getattr(policy, "__qualname__", None)
    if not isinstance(qualified, str):
        return repr(policy)
    return f"{getattr(policy, '__module__', '?')}:{qualified}"


def answered_action(answer: object, mask: Any, who: str) -> int:
    """The action index `answer` gives, which `mask` (36400 entries, nonzero where legal) must
    mark; TypeError or ValueError beginning with `who` otherwise."""
    if isinstance(answer, bool):
        raise TypeError(f"{who} answered {answer}, a bool, not an action index")
    try:
        index = operator.index(cast(SupportsIndex, answer))
    except TypeError:
        raise TypeError(
            f"{who} answered {reprlib.repr(answer)} of type {type(answer).__name__}, "
            "not an action index"
        ) from None
    if not 0 <= index < NUM_ACTIONS:
        raise ValueError(f"{who} answered {index}, outside the action space 0..{NUM_ACTIONS - 1}")
    if not mask[index]:
        raise ValueError(f"{who} answered {index}, which its mask does not mark as legal")
    return index
