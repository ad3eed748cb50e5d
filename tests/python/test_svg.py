"""board_svg: the cells of a known position in their seat colours, in the board's frame and in an
agent's, the legal cells marked for that agent, and output that notebooks show."""

import xml.etree.ElementTree as ET

import pytest

from kestrix_rl import BoardSvg, PyKestrix, board_svg
from kestrix_rl.svg import FREE_FILL, SEAT_FILL
from conftest import game_from

SVG = "{http://www.w3.org/2000/svg}"
# Each seat on its start corner, seat 3 also on the cell above its corner.
CORNERS = ({(0, 0)}, {(0, 19)}, {(19, 19)}, {(19, 0), (18, 0)})


def parse(picture):
    root = ET.fromstring(str(picture))
    assert root.tag == SVG + "svg"
    fills = {(int(r.get("data-row")), int(r.get("data-col"))): r.get("fill")
             for r in root.iter(SVG + "rect") if r.get("data-row") is not None}
    dots = {(int(c.get("data-row")), int(c.get("data-col"))): c.get("fill")
            for c in root.iter(SVG + "circle") if c.get("class") == "legal"}
    return fills, dots


def coloured(fills):
    return {cell: SEAT_FILL.index(fill) for cell, fill in fills.items() if fill != FREE_FILL}


@pytest.mark.parametrize("frame, expected", [
    (None, {(0, 0): 0, (0, 19): 1, (19, 19): 2, (19, 0): 3, (18, 0): 3}),
    # Agent 3 sees board cell (row, col) at (col, 19 - row).
    (3, {(0, 19): 0, (19, 19): 1, (19, 0): 2, (0, 0): 3, (0, 1): 3}),
], ids=["board", "agent-3"])
def test_cells_in_seat_colours(frame, expected):
    fills, dots = parse(board_svg(game_from(cells=CORNERS), agent_frame=frame))
    assert len(fills) == 400
    assert coloured(fills) == expected
    assert set(fills.values()) == {FREE_FILL, *SEAT_FILL}
    assert (frame is None) == (not dots)


@pytest.mark.parametrize("agent", range(4))
def test_new_game_marks_the_cells_a_first_piece_reaches(agent):
    # Every cell within four steps of the start corner is on some piece covering the corner.
    _, dots = parse(board_svg(PyKestrix(), agent_frame=agent))
    assert set(dots) == {(row, col) for row in range(5) for col in range(5) if row + col <= 4}
    assert set(dots.values()) == {SEAT_FILL[agent]}


def test_marks_are_the_agents_legal_cells_in_its_frame():
    game = game_from(cells=CORNERS, remaining=(0x1FFFFE,) * 4, last=(1,) * 4, current=1)
    _, dots = parse(board_svg(game, agent_frame=1))
    # Agent 1 sees its corner cell at (0, 0), so its pieces grow from (1, 1) and never touch
    # (0, 1) or (1, 0): every cell up to four steps from (1, 1) but those.
    reach = {(row, col) for row in range(6) for col in range(6) if abs(row - 1) + abs(col - 1) <= 4}
    assert set(dots) == reach - {(0, 0), (0, 1), (1, 0)}


def test_picture_for_notebooks():
    picture = board_svg(PyKestrix())
    assert isinstance(picture, BoardSvg)
    assert picture._repr_svg_() == str(picture)
    assert "<title>Board after 0 placements, agent 0 to move</title>" in str(picture)


@pytest.mark.parametrize("frame, error", [(4, ValueError), (-1, ValueError), ("1", TypeError),
                                          (True, TypeError), (1.0, TypeError)])
def test_bad_agent_frame_is_named(frame, error):
    with pytest.raises(error, match=f"not {frame!r}"):
        board_svg(PyKestrix(), agent_frame=frame)
