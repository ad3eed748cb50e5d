"""The 91 orientations of the action grid (its first axis) with their pieces and shapes.

The shapes are read from the engine rather than written down twice: in a probe position where
agent 0 holds all 21 pieces and covers one central cell, every orientation has a legal placement
(its top row's leftmost cell on the diagonal corner below and to the right of that cell). Playing
the first such placement of each orientation on a copy and reading the cells it added from the
byte form gives the shape; the piece it used is the bit that left the remaining-pieces mask.
"""

from __future__ import annotations

import functools
from typing import NamedTuple

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.state_bytes import ALL_PIECES, AgentBlock, Position, read_position, write_position

ORIENTATIONS = 91
GRID_PLANE = 400
_CENTRE = (10, 10)


class Orientation(NamedTuple):
    index: int
    piece: str
    number: int
    """The orientation's number among those of its piece, from 0."""
    cells: tuple[tuple[int, int], ...]
    """The covered cells (row, col) relative to the top-left corner of the bounding box."""

    @property
    def height(self) -> int:
        return 1 + max(row for row, _ in self.cells)

    @property
    def width(self) -> int:
        return 1 + max(col for _, col in self.cells)

    def rows(self) -> str:
        """The shape as rows of X (covered) and . (free), top row first, joined by "/"."""
        cells = set(self.cells)
        return "/".join(
            "".join("X" if (row, col) in cells else "." for col in range(self.width))
            for row in range(self.height)
        )


def _probe() -> PyKestrix:
    own = AgentBlock(frozenset({_CENTRE}))
    empty = AgentBlock(frozenset())
    return PyKestrix.from_bytes(write_position(Position((own, empty, empty, empty))))


@functools.cache
def orientations() -> tuple[Orientation, ...]:
    """The orientations in action-grid order."""
    probe = _probe()
    mask = probe.observe(0).action_mask
    found: list[Orientation] = []
    for index in range(ORIENTATIONS):
        slot = mask.find(1, GRID_PLANE * index, GRID_PLANE * (index + 1))
        game = probe.copy()
        game.step(slot)
        played = read_position(game.to_bytes()).agents[0]
        top, left = divmod(slot - GRID_PLANE * index, 20)
        cells = sorted((row - top, col - left) for row, col in played.cells - {_CENTRE})
        piece = PyKestrix.piece_names[(ALL_PIECES ^ played.remaining).bit_length() - 1]
        number = sum(1 for o in found if o.piece == piece)
        found.append(Orientation(index, piece, number, tuple(cells)))
    return tuple(found)


def placement_cells(slot: int) -> list[tuple[int, int]]:
    """The cells (row, col) that the action index `slot` covers, in the frame it is read in."""
    index, square = divmod(slot, GRID_PLANE)
    top, left = divmod(square, 20)
    return [(top + row, left + col) for row, col in orientations()[index].cells]
