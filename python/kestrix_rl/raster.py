"""The board as an RGB image in numpy, for video recorders and `render_mode="rgb_array"`.

The picture is `board_svg`'s without its row and column numbers: the same colours and the same
geometry, pixel for pixel, with the board unturned.
"""

from __future__ import annotations

import numpy

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.board import SIZE
from kestrix_rl.svg import BACKGROUND, CELL, FREE_FILL, GRID, MARGIN, SEAT_FILL

SIDE = 2 * MARGIN + SIZE * CELL


def rgb(colour: str) -> tuple[int, int, int]:
    """The red, green and blue of a colour written "#rrggbb"."""
    return int(colour[1:3], 16), int(colour[3:5], 16), int(colour[5:7], 16)


# Entry s is the fill of a cell covered by seat s; entry 4 that of a free cell.
_PALETTE = numpy.array([rgb(fill) for fill in (*SEAT_FILL, FREE_FILL)], numpy.uint8)
_LINES = MARGIN + CELL * numpy.arange(SIZE + 1)


def owner_grid(game: PyKestrix) -> numpy.ndarray:
    """(20, 20) int: the seat covering each board cell, 4 for a free cell. A cell that a restored
    state gives to two seats goes to the lower one, as in `render`."""
    # Agent 0's frame is the board's, and its relative agent j is seat j.
    covered = numpy.frombuffer(game.observe(0).observation, numpy.uint8).reshape(4, SIZE, SIZE)
    owners = numpy.full((SIZE, SIZE), 4)
    for seat in reversed(range(4)):
        owners[covered[seat] != 0] = seat
    return owners


def board_rgb(game: PyKestrix) -> numpy.ndarray:
    """A new (SIDE, SIDE, 3) uint8 image: a white frame around the 20 by 20 cells, each CELL
    pixels wide in its seat's colour (or the free colour), with one-pixel grid lines on the
    cells' edges, where `board_svg` strokes them."""
    image = numpy.empty((SIDE, SIDE, 3), numpy.uint8)
    image[:] = rgb(BACKGROUND)
    cells = _PALETTE[owner_grid(game)].repeat(CELL, axis=0).repeat(CELL, axis=1)
    end = MARGIN + SIZE * CELL
    image[MARGIN:end, MARGIN:end] = cells
    image[_LINES, MARGIN : end + 1] = rgb(GRID)
    image[MARGIN : end + 1, _LINES] = rgb(GRID)
    return image
