"""Pictures of the board as SVG, for notebooks and documents."""

from __future__ import annotations

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.board import SIZE, cell_owners
from kestrix_rl.catalogue import placement_cells
from kestrix_rl.integers import checked_int

CELL = 24
MARGIN = 20
SEAT_FILL = ("#3a6fd8", "#f0c419", "#d9433b", "#3c9f4e")
FREE_FILL = "#f5f3ee"
BACKGROUND = "#ffffff"
GRID = "#c8c4ba"
LABEL = "#6b675e"


class BoardSvg:
    """An SVG document of the board. Jupyter shows it as a picture (`_repr_svg_`); `str()` is
    the document's text, ready to write to a .svg file."""

    __slots__ = ("text",)

    def __init__(self, text: str) -> None:
        self.text = text

    def _repr_svg_(self) -> str:
        return self.text

    def __str__(self) -> str:
        return self.text


def _legal_cells(game: PyKestrix, agent: int) -> set[tuple[int, int]]:
    mask = game.observe(agent).action_mask
    cells: set[tuple[int, int]] = set()
    slot = mask.find(1)
    while slot != -1:
        cells.update(placement_cells(slot))
        slot = mask.find(1, slot + 1)
    return cells


def board_svg(game: PyKestrix, *, agent_frame: int | None = None) -> BoardSvg:
    """The board with every covered cell in its seat's colour (0 blue, 1 yellow, 2 red,
    3 green) and the row and column numbers along the edges.

    With `agent_frame=None` the board is drawn unturned, as `render` shows it. With an agent
    index it is drawn in that agent's frame (turned so that the agent's start corner is top left,
    as its observation planes and action indices read the board), and every free cell that one
    of that agent's legal placements would cover carries a dot of its colour; pass
    `game.agent_selection` to see the options of the agent to move.

    Every cell is a `rect` with `data-row` and `data-col` (in the frame drawn) and its colour as
    `fill`; each dot is a `circle` of class "legal" with the same two attributes.
    """
    frame = None if agent_frame is None else checked_int(agent_frame, "agent_frame", 0, 3)
    owners = cell_owners(game, frame)
    side = 2 * MARGIN + SIZE * CELL
    title = f"Board after {game.ply} placements, agent {game.agent_selection} to move"
    if frame is not None:
        title += f", in the frame of agent {frame}"
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{side}" height="{side}" '
        f'viewBox="0 0 {side} {side}" font-family="sans-serif" font-size="10">',
        f"<title>{title}</title>",
        f'<rect width="{side}" height="{side}" fill="{BACKGROUND}"/>',
    ]
    for i in range(SIZE):
        centre = MARGIN + i * CELL + CELL // 2
        parts.append(
            f'<text x="{centre}" y="{MARGIN - 6}" text-anchor="middle" fill="{LABEL}">{i}</text>'
        )
        parts.append(
            f'<text x="{MARGIN - 4}" y="{centre + 3}" text-anchor="end" fill="{LABEL}">{i}</text>'
        )
    parts.append(f'<g stroke="{GRID}" stroke-width="1">')
    for row, seats in enumerate(owners):
        for col, seat in enumerate(seats):
            fill = FREE_FILL if seat is None else SEAT_FILL[seat]
            parts.append(
                f'<rect data-row="{row}" data-col="{col}" x="{MARGIN + col * CELL}" '
                f'y="{MARGIN + row * CELL}" width="{CELL}" height="{CELL}" fill="{fill}"/>'
            )
    parts.append("</g>")
    if frame is not None:
        for row, col in sorted(_legal_cells(game, frame)):
            parts.append(
                f'<circle class="legal" data-row="{row}" data-col="{col}" '
                f'cx="{MARGIN + col * CELL + CELL // 2}" cy="{MARGIN + row * CELL + CELL // 2}" '
                f'r="{CELL // 5}" fill="{SEAT_FILL[frame]}"/>'
            )
    parts.append("</svg>")
    return BoardSvg("\n".join(parts) + "\n")
