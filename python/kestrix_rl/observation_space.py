"""The observation space of one agent, shared by the PettingZoo and the seat environments (needs
gymnasium and numpy)."""

from __future__ import annotations

import numpy
from gymnasium import spaces

from kestrix_rl._kestrix import PyKestrix

OBSERVATION_SHAPE = (12, 20, 20)
PIECES_SHAPE = (4, 21)


def observation_space(pieces: bool = False) -> spaces.Dict:
    """"observation" (12, 20, 20) and "action_mask" (36400,), int8 0/1; with `pieces`, also
    "pieces" (4, 21), the piece types each agent still holds."""
    keys: dict[str, spaces.Space[numpy.ndarray]] = {
        "observation": spaces.Box(0, 1, OBSERVATION_SHAPE, numpy.int8),
        "action_mask": spaces.Box(0, 1, (PyKestrix.num_actions,), numpy.int8),
    }
    if pieces:
        keys["pieces"] = spaces.Box(0, 1, PIECES_SHAPE, numpy.int8)
    return spaces.Dict(keys)
