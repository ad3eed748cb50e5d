"""What is wrong with a byte form, in words, for the tools that read saved states.

`PyKestrix.from_bytes` refuses a form with one message whatever the reason. `refusal` names the
first check of the engine's that the form fails, in the engine's order: its length, the version
byte, the agent to move, then each agent's last-piece code, cells and remaining pieces. The engine
accepts cells that two agents both cover, which no game ever reaches; `shared_cells` finds them.
The engine stays the judge of validity: these only explain it.
"""

from __future__ import annotations

from kestrix_rl.state_bytes import (
    ALL_PIECES,
    BLOCK_SIZE,
    IMAGE_SIZE,
    PIECE_CODES,
    STATE_SIZE,
    VERSION,
    image_number,
    read_cells,
)

BOARD_CELLS = 420  # cell numbers row * 21 + col of rows 0..19, guard column 20 included
GUARD_COLUMN = 20


def _off_board_cell(number: int) -> str | None:
    """The first set cell of a cell image that is not a board cell, described."""
    n = 0
    while number >> n:
        if number >> n & 1:
            row, col = divmod(n, 21)
            if n >= BOARD_CELLS:
                return f"cell number {n}, past the board's last row"
            if col == GUARD_COLUMN:
                return f"cell number {n}, the guard column 20 of row {row}"
        n += 1
    return None


def _block_refusal(data: bytes, agent: int) -> str | None:
    start = 1 + BLOCK_SIZE * agent + IMAGE_SIZE
    last = data[start + 4]
    if last != 0 and last not in PIECE_CODES:
        return f"agent {agent}'s last piece is byte {last}, neither 0 nor a piece code"
    off_board = _off_board_cell(image_number(data, agent))
    if off_board is not None:
        return f"agent {agent} covers {off_board}"
    remaining = int.from_bytes(data[start : start + 4], "little")
    if remaining > ALL_PIECES:
        return f"agent {agent}'s remaining pieces are {remaining:#x}, above {ALL_PIECES:#x}"
    return None


def refusal(data: bytes) -> str | None:
    """Why `PyKestrix.from_bytes` refuses `data`, or None for a form that it reads."""
    if len(data) != STATE_SIZE:
        size = f"{len(data)} byte" + ("" if len(data) == 1 else "s")
        return f"it has {size}, not {STATE_SIZE}"
    if data[0] != VERSION:
        return f"its version byte is {data[0]}, not {VERSION}"
    if data[STATE_SIZE - 1] > 3:
        return f"its agent to move (byte {STATE_SIZE - 1}) is {data[STATE_SIZE - 1]}, not 0 to 3"
    for agent in range(4):
        reason = _block_refusal(data, agent)
        if reason is not None:
            return reason
    return None


def shared_cells(data: bytes) -> dict[tuple[int, int], list[int]]:
    """Each board cell (row, col) that more than one agent covers in a form the engine reads,
    with those agents in seat order."""
    covering: dict[tuple[int, int], list[int]] = {}
    for agent in range(4):
        for cell in read_cells(data, agent):
            covering.setdefault(cell, []).append(agent)
    return {cell: agents for cell, agents in sorted(covering.items()) if len(agents) > 1}
