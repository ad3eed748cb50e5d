"""The check of an action index given to the environments."""

from __future__ import annotations

import operator
from typing import SupportsIndex, cast

from kestrix_rl._kestrix import PyKestrix

NUM_ACTIONS = PyKestrix.num_actions


def action_index(action: object) -> int:
    """`action` as an index of the action space; TypeError or ValueError naming it otherwise."""
    if isinstance(action, bool):
        raise TypeError(f"action {action!r} is a bool, not an action index")
    try:
        index = operator.index(cast(SupportsIndex, action))
    except TypeError:
        raise TypeError(
            f"action {action!r} of type {type(action).__name__} is not an action index"
        ) from None
    if not 0 <= index < NUM_ACTIONS:
        raise ValueError(f"action {index} is outside the action space 0..{NUM_ACTIONS - 1}")
    return index
