"""The 278-byte form of a game, read and written in Python for the pictures and tools.

Layout (all numbers little-endian): byte 0 the version 1; four blocks of 69 bytes, one per agent,
at 1 + 69 * agent; byte 277 the agent to move. A block is a 64-byte cell image, then the
remaining-pieces mask (u32, bit i = piece i of `PyKestrix.piece_names` still held), then the code
of the last piece placed (0 for none). The cell image is four 16-byte groups, each a 128-bit
number, the group of cells 384..511 first and the group of cells 0..127 last; cell
row * 21 + col is board cell (row, col), column 20 being a guard column that is never set.

Only the engine judges whether a byte form is valid (`PyKestrix.from_bytes`); these helpers read
and write the fields of forms that it wrote or will check.
"""

from __future__ import annotations

from typing import NamedTuple

STATE_SIZE = 278
BLOCK_SIZE = 69
IMAGE_SIZE = 64
VERSION = 1
ALL_PIECES = (1 << 21) - 1
# The code byte of each piece type as the last piece placed, in `PyKestrix.piece_names` order.
PIECE_CODES = (1, 2, 3, 9, 10, 16, 22, 28, 34, 35, 41, 47, 53, 59, 65, 71, 77, 83, 89, 95, 101)


class AgentBlock(NamedTuple):
    cells: frozenset[tuple[int, int]]
    remaining: int = ALL_PIECES
    last_piece_code: int = 0


class Position(NamedTuple):
    agents: tuple[AgentBlock, AgentBlock, AgentBlock, AgentBlock]
    current: int = 0


def image_number(data: bytes, agent: int) -> int:
    """One agent's cell image in a byte form as one 512-bit number whose bit n is cell n."""
    start = 1 + BLOCK_SIZE * agent
    groups = [data[start + 16 * g : start + 16 * g + 16] for g in range(4)]
    return int.from_bytes(b"".join(reversed(groups)), "little")


def _image_bytes(number: int) -> bytes:
    flat = number.to_bytes(IMAGE_SIZE, "little")
    return b"".join(reversed([flat[16 * g : 16 * g + 16] for g in range(4)]))


def read_cells(data: bytes, agent: int) -> frozenset[tuple[int, int]]:
    """The board cells (row, col) of one agent in a byte form."""
    number = image_number(data, agent)
    return frozenset(divmod(n, 21) for n in range(420) if number >> n & 1)


def read_position(data: bytes) -> Position:
    blocks = []
    for agent in range(4):
        start = 1 + BLOCK_SIZE * agent + IMAGE_SIZE
        remaining = int.from_bytes(data[start : start + 4], "little")
        blocks.append(AgentBlock(read_cells(data, agent), remaining, data[start + 4]))
    return Position(tuple(blocks), data[STATE_SIZE - 1])


def write_position(position: Position) -> bytes:
    form = bytearray([VERSION])
    for block in position.agents:
        number = sum(1 << (row * 21 + col) for row, col in block.cells)
        form += _image_bytes(number)
        form += block.remaining.to_bytes(4, "little")
        form.append(block.last_piece_code)
    form.append(position.current)
    return bytes(form)
