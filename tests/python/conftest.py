"""Helpers shared by the Python tests.

Positions are built as byte forms from plain data (cells, remaining pieces, last pieces, the
agent to move) and read with `PyKestrix.from_bytes`, so a test states the position it needs
instead of playing towards it. Cells are (row, col) pairs on the board; agent frames are the
board turned so that the observing agent's start corner is the top-left cell.
"""

import contextlib
import random
import signal
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

from kestrix_rl._kestrix import PyKestrix

PIECE_NAMES = ("I1", "I2", "V3", "I3", "T4", "O", "L4", "I4", "Z4", "F", "X",
               "P", "W", "Z5", "Y", "L5", "U", "T5", "V5", "N", "I5")
PIECE = {name: index for index, name in enumerate(PIECE_NAMES)}
# The byte that stands for each piece type in the byte form, in piece index order.
CODES = (1, 2, 3, 9, 10, 16, 22, 28, 34, 35, 41, 47, 53, 59, 65, 71, 77, 83, 89, 95, 101)
PIECE_CELLS = (1, 2, 3, 3, 4, 4, 4, 4, 4) + (5,) * 12
ALL_PIECES = 0x1FFFFF

MODES = ("score", "win_share", "rank")
GETTERS = ("observation", "corners", "blocked", "pieces", "done", "action_mask")
NUM_SLOTS = 36400

STATE_LEN = 278
BLOCK_LEN = 69
NEW_GAME_STATE = b"\x01" + (bytes(64) + b"\xff\xff\x1f\x00" + b"\x00") * 4 + b"\x00"

INVALID_ACTION = "Invalid action: Action index not available"
BAD_STATE = "Not a game state written by to_bytes() of this version"

# Orientation indices of the small pieces used to build placements by hand.
I1, I2_FLAT, I2_UPRIGHT, O = 0, 1, 2, 13


def slot(orientation, row, col):
    """The action index of an orientation with its bounding-box corner at (row, col)."""
    return orientation * 400 + row * 20 + col


def pieces_without(*names):
    return ALL_PIECES & ~sum(1 << PIECE[name] for name in names)


def pieces_of(*names):
    return sum(1 << PIECE[name] for name in names)


def image_bit(cell_number):
    """(byte, mask) of a cell number in the 64-byte cell image: four little-endian 128-bit
    groups, the group of cells 384..511 first and the group of cells 0..127 last."""
    return (3 - cell_number // 128) * 16 + (cell_number % 128) // 8, 1 << (cell_number % 8)


def cell_image(cells):
    image = bytearray(64)
    for row, col in cells:
        byte, mask = image_bit(row * 21 + col)
        image[byte] |= mask
    return bytes(image)


def state_bytes(cells=((), (), (), ()), remaining=(ALL_PIECES,) * 4, last=(0,) * 4, current=0):
    """The byte form of a position: version 1, four agent blocks (cell image, remaining mask
    as little-endian u32, last piece code), then the agent to move."""
    form = bytearray(b"\x01")
    for agent in range(4):
        form += cell_image(cells[agent])
        form += struct.pack("<I", remaining[agent])
        form.append(last[agent])
    form.append(current)
    return bytes(form)


def game_from(**position):
    return PyKestrix.from_bytes(state_bytes(**position))


def agent_cells(game, agent):
    """The board cells of one agent, read back from the game's byte form."""
    block = game.to_bytes()[1 + BLOCK_LEN * agent:][:64]
    cells = set()
    for row in range(20):
        for col in range(20):
            byte, mask = image_bit(row * 21 + col)
            if block[byte] & mask:
                cells.add((row, col))
    return cells


def remaining_of(game, agent):
    """The remaining-pieces mask of one agent, read back from the game's byte form."""
    return struct.unpack_from("<I", game.to_bytes(), 1 + BLOCK_LEN * agent + 64)[0]


def to_frame(observer, row, col):
    """Where the observer sees board cell (row, col)."""
    return ((row, col), (19 - col, row), (19 - row, 19 - col), (col, 19 - row))[observer]


def plane_cells(plane_bytes, j):
    """The (row, col) cells set in the 400-byte plane of relative agent j."""
    return {divmod(i, 20) for i in np.flatnonzero(as_array(plane_bytes)[400 * j:400 * (j + 1)])}


def as_array(data):
    return np.frombuffer(data, dtype=np.uint8)


def legal_slots(game, agent=None):
    """The slots marked in an agent's action mask (the agent to move by default)."""
    if agent is None:
        agent = game.agent_selection
    return np.flatnonzero(as_array(game.observe(agent).action_mask)).tolist()


def random_playthrough(seed):
    """Plays one game to its end with legal moves drawn from random.Random(seed).

    Yields (game, legal slots of the agent to move) before every step and once more at the end;
    the game is stepped when the consumer asks for the next item, so it must not be changed
    in between."""
    rng = random.Random(seed)
    game = PyKestrix()
    while not game.is_over:
        slots = legal_slots(game)
        yield game, slots
        game.step(rng.choice(slots) if slots else None)
    yield game, []


def play_random(seed, steps=None):
    """A game after `steps` random steps of random_playthrough(seed), or at its end."""
    for count, (game, _) in enumerate(random_playthrough(seed)):
        if count == steps:
            break
    return game


def snapshot(game):
    """The answer of every read-only query of a game, for comparing two games."""
    return (
        game.to_bytes(), game.ply, game.agent_selection, game.agents, game.scores,
        game.rewards, game.terminations, game.is_over,
        tuple(game.outcome(mode) for mode in MODES),
        tuple(tuple(getattr(game.observe(agent), name) for name in GETTERS) for agent in range(4)),
    )


def interrupted(script, args, ready, delay):
    """Runs `script` with `args` in a Python process of its own, sends it SIGINT `delay` seconds
    after it prints the line `ready`, and returns (exit status, its output, its errors, the
    time.monotonic() of the signal)."""
    child = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == ready + "\n", child.communicate(timeout=60)[1]
        time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return child.returncode, out, err, sent


@contextlib.contextmanager
def raises_exactly(exc_type, message=None, note=None):
    """Expects an exception of exactly this type, with this text (when given) and with
    exactly the given note, or no note at all."""
    with pytest.raises(exc_type) as info:
        yield info
    assert type(info.value) is exc_type
    if message is not None:
        assert str(info.value) == message
    assert getattr(info.value, "__notes__", []) == ([note] if note else [])


@pytest.fixture
def game():
    return PyKestrix()


@pytest.fixture(scope="session")
def net_model(tmp_path_factory):
    """The path of a small network model of the ONNX contract (tests/python/onnx_models.py)."""
    onnx_models = pytest.importorskip("onnx_models")
    pytest.importorskip("onnxruntime")
    path = tmp_path_factory.mktemp("net") / "net.onnx"
    onnx_models.write(path)
    return path


@pytest.fixture
def opened():
    """A game in which every agent has placed I1 on its start corner; agent 0 to move."""
    game = PyKestrix()
    for _ in range(4):
        game.step(0)
    return game


class Boom(Exception):
    """An error of the test's own, raised from inside a conversion."""


class Index:
    """Converts through __index__ to `result`; an exception given as `result` is raised anew on
    every conversion, so that notes never pile up on one exception object."""

    def __init__(self, result):
        self.result = result

    def __index__(self):
        if isinstance(self.result, BaseException):
            raise type(self.result)(*self.result.args)
        return self.result


class Reentrant:
    """An index of 0 whose conversion first runs `call` on the game: the one way for a single
    thread to meet a borrow that is still held."""

    def __init__(self, game, call):
        self.game, self.call = game, call

    def __index__(self):
        self.call(self.game)
        return 0
