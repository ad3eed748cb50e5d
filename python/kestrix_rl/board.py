"""Who covers each cell of a game's board, in the board's frame or an agent's, and the board as
the coloured text that `PyKestrix.render` prints, as a Python string, or as plain text for
output that is no terminal."""

from __future__ import annotations

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.state_bytes import read_cells

SIZE = 20
# Background colours of seats 0..3 (blue, yellow, red, green) as ECMA-48 sequences.
SEAT_SGR = ("\x1b[44m", "\x1b[43m", "\x1b[41m", "\x1b[42m")
RESET_SGR = "\x1b[0m"

Owners = list[list[int | None]]


def to_frame(agent: int, row: int, col: int) -> tuple[int, int]:
    """Where `agent` sees board cell (row, col): the board turned `agent` quarter turns
    counter-clockwise, so that its own start corner is the top-left cell."""
    if agent == 0:
        return row, col
    if agent == 1:
        return SIZE - 1 - col, row
    if agent == 2:
        return SIZE - 1 - row, SIZE - 1 - col
    return col, SIZE - 1 - row


def cell_owners(game: PyKestrix, agent_frame: int | None = None) -> Owners:
    """`owners[row][col]` is the seat covering that cell, None for a free cell, in the board's frame
    or, when `agent_frame` is given, in that agent's frame. A cell that a restored state gives to
    two seats goes to the lower one, as in `render`."""
    data = game.to_bytes()
    owners: Owners = [[None] * SIZE for _ in range(SIZE)]
    for seat in reversed(range(4)):
        for row, col in read_cells(data, seat):
            if agent_frame is not None:
                row, col = to_frame(agent_frame, row, col)
            owners[row][col] = seat
    return owners


def board_text(game: PyKestrix, colour: bool = True) -> str:
    """The text `render` prints (without its final line feed): a header of column numbers, then
    the 20 rows between separator lines, a covered cell as an "x" on its seat's colour; without
    `colour`, as its seat's number instead, in the same columns."""
    header = "  | " + " | ".join(f"{col:2d}" for col in range(SIZE)) + " |"
    separator = "-" * len(header)
    glyphs = [f"{sgr}x{RESET_SGR}" for sgr in SEAT_SGR] if colour else ["0", "1", "2", "3"]
    lines = [header, separator]
    for row, seats in enumerate(cell_owners(game)):
        cells = "".join("|  . " if seat is None else f"|  {glyphs[seat]} " for seat in seats)
        lines.append(f"{row:2d}{cells}|")
        lines.append(separator)
    return "\n".join(lines[:-1])
