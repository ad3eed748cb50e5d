"""Examples: the positions that self-play records, as flat arrays that travel between processes
as a few buffers and join by concatenation."""

from __future__ import annotations

import dataclasses
from collections.abc import Sequence

import numpy

PLANES_SHAPE = (12, 20, 20)
PIECES_SHAPE = (4, 21)


@dataclasses.dataclass
class Examples:
    """N positions, each seen by its mover: `planes` uint8 (N, 12, 20, 20) and `pieces` uint8
    (N, 4, 21) as `kestrix_rl.net_inputs` gives them; the mover's legal actions `actions` uint16
    (M,), position n's at actions[offsets[n]:offsets[n + 1]] (`offsets` int64 (N + 1,)), with
    the search's visit shares `policy` float32 (M,) aligned with them; `values` float32 (N, 4),
    the game's final "rank" outcome in the mover's relative order. To replay the games: `game`
    int32 (N,) numbers them within the batch, `mover` int8 (N,) is the agent that moved and
    `played` uint16 (N,) what it played, in play order within each game."""

    planes: numpy.ndarray
    pieces: numpy.ndarray
    actions: numpy.ndarray
    offsets: numpy.ndarray
    policy: numpy.ndarray
    values: numpy.ndarray
    game: numpy.ndarray
    mover: numpy.ndarray
    played: numpy.ndarray

    def __len__(self) -> int:
        return len(self.planes)

    @property
    def games(self) -> int:
        """How many games the positions come from."""
        return len(numpy.unique(self.game))

    @classmethod
    def empty(cls) -> Examples:
        return cls(numpy.zeros((0, *PLANES_SHAPE), numpy.uint8),
                   numpy.zeros((0, *PIECES_SHAPE), numpy.uint8), numpy.zeros(0, numpy.uint16),
                   numpy.zeros(1, numpy.int64), numpy.zeros(0, numpy.float32),
                   numpy.zeros((0, 4), numpy.float32), numpy.zeros(0, numpy.int32),
                   numpy.zeros(0, numpy.int8), numpy.zeros(0, numpy.uint16))

    @classmethod
    def joined(cls, parts: Sequence[Examples]) -> Examples:
        """The positions of `parts` in order, their games numbered apart."""
        if not parts:
            return cls.empty()
        ends = numpy.cumsum([0] + [int(p.offsets[-1]) for p in parts])
        firsts = numpy.cumsum([0] + [int(p.game.max(initial=-1)) + 1 for p in parts])
        offsets = [parts[0].offsets[:1]] + [p.offsets[1:] + e for p, e in zip(parts, ends)]

        def cat(name: str) -> numpy.ndarray:
            return numpy.concatenate([getattr(p, name) for p in parts])

        return cls(cat("planes"), cat("pieces"), cat("actions"), numpy.concatenate(offsets),
                   cat("policy"), cat("values"),
                   numpy.concatenate([p.game + f for p, f in zip(parts, firsts)]),
                   cat("mover"), cat("played"))
