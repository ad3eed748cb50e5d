"""board_rgb: the board as an RGB image whose cells carry board_svg's fills, on its grid."""

import xml.etree.ElementTree as ET

import numpy as np

from kestrix_rl import board_svg
from kestrix_rl.raster import SIDE, board_rgb, rgb
from kestrix_rl.svg import BACKGROUND, CELL, GRID, MARGIN
from conftest import game_from

SVG = "{http://www.w3.org/2000/svg}"
# Each seat on its start corner, seat 3 also on the cell above its corner.
CORNERS = ({(0, 0)}, {(0, 19)}, {(19, 19)}, {(19, 0), (18, 0)})


def svg_fills(game):
    root = ET.fromstring(str(board_svg(game)))
    return {(int(r.get("data-row")), int(r.get("data-col"))): r.get("fill")
            for r in root.iter(SVG + "rect") if r.get("data-row") is not None}


def test_cells_carry_the_svg_fills_inside_the_grid():
    game = game_from(cells=CORNERS)
    image = board_rgb(game)
    assert image.shape == (SIDE, SIDE, 3) == (520, 520, 3) and image.dtype == np.uint8
    assert SIDE % 2 == 0  # video encoders want even sides

    for (row, col), fill in svg_fills(game).items():
        top, left = MARGIN + row * CELL, MARGIN + col * CELL
        inside = image[top + 1 : top + CELL, left + 1 : left + CELL].reshape(-1, 3)
        assert (inside == rgb(fill)).all(), (row, col)
        # The cell's edges are grid lines, on all four sides.
        for edge in (image[top, left : left + CELL + 1], image[top + CELL, left : left + CELL + 1],
                     image[top : top + CELL + 1, left], image[top : top + CELL + 1, left + CELL]):
            assert (edge == rgb(GRID)).all(), (row, col)

    end = MARGIN + 20 * CELL
    frame = np.ones((SIDE, SIDE), bool)
    frame[MARGIN : end + 1, MARGIN : end + 1] = False
    assert (image[frame] == rgb(BACKGROUND)).all()

