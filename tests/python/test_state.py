"""The byte form, from_bytes, copying, deep copying and pickling of games."""

import copy
import copyreg
import pickle
import subprocess
import sys

import pytest

from kestrix_rl._kestrix import PyKestrix
from conftest import (ALL_PIECES, BAD_STATE, BLOCK_LEN, NEW_GAME_STATE, STATE_LEN, game_from,
                      image_bit, legal_slots, pieces_of, pieces_without, play_random, raises_exactly,
                      snapshot, state_bytes)

# Games reached by play: the start, a few positions on the way and a finished game.
PLAYED = [(0, 0), (1, 13), (1, 50), (2, 77), (3, None)]
PLAYED_IDS = [f"seed{seed}-{'end' if steps is None else f'step{steps}'}" for seed, steps in PLAYED]


@pytest.fixture(params=PLAYED, ids=PLAYED_IDS)
def played(request):
    return play_random(*request.param)


def with_byte(form, offset, value):
    changed = bytearray(form)
    changed[offset] = value
    return bytes(changed)


def with_cell_bit(form, agent, cell_number):
    byte, mask = image_bit(cell_number)
    offset = 1 + BLOCK_LEN * agent + byte
    return with_byte(form, offset, form[offset] | mask)


def test_new_game_byte_form(game):
    data = game.to_bytes()
    assert type(data) is bytes
    assert data == NEW_GAME_STATE
    assert len(data) == STATE_LEN
    assert game.__getstate__() == data


def test_byte_form_after_the_first_placement(game):
    game.step(0)
    data = game.to_bytes()
    assert data[49] == 0x01
    assert data[1:49] == bytes(48) and data[50:65] == bytes(15)
    assert data[65:69] == b"\xfe\xff\x1f\x00"
    assert data[69] == 1
    assert data[70:277] == NEW_GAME_STATE[70:277]
    assert data[277] == 1


def test_byte_form_of_the_far_corner():
    data = game_from(cells=((), (), {(19, 19)}, ())).to_bytes()
    block = data[1 + 2 * BLOCK_LEN:][:64]
    assert block == bytes(4) + b"\x04" + bytes(59)


def test_byte_form_round_trip_of_played_games(played):
    restored = PyKestrix.from_bytes(played.to_bytes())
    assert type(restored) is PyKestrix
    assert snapshot(restored) == snapshot(played)


def refused_forms():
    yield "empty", b""
    yield "length-1", b"\x01"
    yield "length-277", NEW_GAME_STATE[:-1]
    yield "length-279", NEW_GAME_STATE + b"\x00"
    yield "version-0", with_byte(NEW_GAME_STATE, 0, 0)
    yield "version-2", with_byte(NEW_GAME_STATE, 0, 2)
    yield "current-agent-4", with_byte(NEW_GAME_STATE, 277, 4)
    yield "current-agent-255", with_byte(NEW_GAME_STATE, 277, 255)
    for code in (4, 8, 11, 102, 255):
        yield f"last-piece-{code}", state_bytes(last=(0, 0, code, 0))
    yield "guard-cell-20", with_cell_bit(NEW_GAME_STATE, 0, 20)
    yield "guard-cell-419", with_cell_bit(NEW_GAME_STATE, 3, 419)
    yield "cell-420", with_cell_bit(NEW_GAME_STATE, 1, 420)
    yield "cell-511", with_cell_bit(NEW_GAME_STATE, 2, 511)
    yield "remaining-bit-21", state_bytes(remaining=(ALL_PIECES, 0x200000, ALL_PIECES, ALL_PIECES))
    yield "remaining-bit-31", state_bytes(remaining=(ALL_PIECES, ALL_PIECES, ALL_PIECES, 1 << 31))


REFUSED = list(refused_forms())


@pytest.mark.parametrize("data", [data for _, data in REFUSED], ids=[name for name, _ in REFUSED])
def test_refused_byte_forms(opened, data):
    before = snapshot(opened)
    with raises_exactly(ValueError, BAD_STATE):
        PyKestrix.from_bytes(data)
    with raises_exactly(ValueError, BAD_STATE):
        opened.from_bytes(data)
    with raises_exactly(ValueError, BAD_STATE):
        opened.__setstate__(data)
    assert snapshot(opened) == before


@pytest.mark.parametrize("position", [
    dict(last=(101, 0, 0, 0)),
    dict(last=(0, 0, 0, 1)),
    dict(cells=({(3, 3)}, {(3, 3)}, (), ())),
    dict(cells=({(0, 0), (0, 1)}, (), (), ()), remaining=(pieces_without("I5"),) + (ALL_PIECES,) * 3),
    dict(current=3),
], ids=["last-piece-I5", "last-piece-still-held", "cell-claimed-twice", "cells-unlike-pieces",
        "agent-3-to-move"])
def test_accepted_byte_forms_are_written_back_unchanged(position):
    data = state_bytes(**position)
    assert PyKestrix.from_bytes(data).to_bytes() == data


def test_reading_rebuilds_the_finished_flags_and_the_ply():
    # Agent 0 holds the start corners of agents 1 and 3; agent 2 has placed everything.
    data = state_bytes(cells=({(0, 19), (19, 0), (0, 0)}, (), (), ()),
                       remaining=(pieces_without("I1", "I2"), pieces_of("I1"), 0, ALL_PIECES),
                       last=(2, 0, 1, 0), current=1)
    game = PyKestrix.from_bytes(data)
    assert game.terminations == [False, True, True, True]
    assert game.rewards == [None, -1, 20, -89]
    assert game.ply == 2 + 20 + 21 + 0
    assert game.agent_selection == 1


def test_from_bytes_on_an_instance_leaves_it_alone(opened):
    before = snapshot(opened)
    other = play_random(seed=9, steps=20)
    made = opened.from_bytes(other.to_bytes())
    assert made is not opened and made is not other
    assert snapshot(made) == snapshot(other)
    assert snapshot(opened) == before


def test_byte_parameters_accept_bytes_subclasses(game):
    class Data(bytes):
        pass

    other = play_random(seed=9, steps=20)
    assert PyKestrix.from_bytes(Data(other.to_bytes())).to_bytes() == other.to_bytes()
    game.__setstate__(Data(other.to_bytes()))
    assert game.to_bytes() == other.to_bytes()


@pytest.mark.parametrize("value, message", [
    (bytearray(NEW_GAME_STATE), "'bytearray' object is not an instance of 'bytes'"),
    (memoryview(NEW_GAME_STATE), "'memoryview' object is not an instance of 'bytes'"),
    (None, "'None' is not an instance of 'bytes'"),
    (NEW_GAME_STATE.decode("latin-1"), "'str' object is not an instance of 'bytes'"),
    (list(NEW_GAME_STATE), "'list' object is not an instance of 'bytes'"),
    (PyKestrix(), "'PyKestrix' object is not an instance of 'bytes'"),
], ids=["bytearray", "memoryview", "None", "str", "list", "game"])
def test_byte_parameters_refuse_other_objects(opened, value, message):
    before = snapshot(opened)
    with raises_exactly(TypeError, message, note="while processing 'data'"):
        PyKestrix.from_bytes(value)
    with raises_exactly(TypeError, message, note="while processing 'data'"):
        opened.from_bytes(value)
    with raises_exactly(TypeError, message, note="while processing 'state'"):
        opened.__setstate__(value)
    assert snapshot(opened) == before


def test_setstate_replaces_the_whole_game(played):
    finished = play_random(seed=3)
    target = finished.copy()
    assert target.__setstate__(played.to_bytes()) is None
    assert snapshot(target) == snapshot(played)
    target.__setstate__(NEW_GAME_STATE)
    assert snapshot(target) == snapshot(PyKestrix())


COPIES = {
    "copy-method": lambda g: g.copy(),
    "copy-dunder": lambda g: g.__copy__(),
    "deepcopy-dunder": lambda g: g.__deepcopy__({}),
    "copy-module": copy.copy,
    "deepcopy-module": copy.deepcopy,
    "pickle": lambda g: pickle.loads(pickle.dumps(g)),
}


@pytest.mark.parametrize("make_copy", COPIES.values(), ids=COPIES.keys())
def test_copies_answer_the_same_and_are_independent(played, make_copy):
    twin = make_copy(played)
    assert type(twin) is PyKestrix
    assert twin is not played
    assert snapshot(twin) == snapshot(played)
    before = snapshot(played)
    slots = legal_slots(twin)
    twin.step(slots[0] if slots else None)
    assert snapshot(played) == before
    after = snapshot(twin)
    played.reset()
    assert snapshot(twin) == after


def test_deepcopy_keeps_one_copy_of_a_game_held_twice(opened):
    first, second = copy.deepcopy([opened, opened])
    assert first is second
    assert first is not opened
    assert first.to_bytes() == opened.to_bytes()


@pytest.mark.parametrize("protocol", range(2, pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_holds_the_byte_form(opened, protocol):
    constructor, args, state, *rest = opened.__reduce_ex__(protocol)
    assert constructor is copyreg.__newobj__
    assert args == (PyKestrix,)
    assert state == opened.to_bytes()
    data = pickle.dumps(opened, protocol)
    assert b"kestrix_rl._kestrix" in data and b"PyKestrix" in data
    # Protocol 2 has no opcode for bytes and writes them through a codec call instead.
    assert protocol == 2 or opened.to_bytes() in data
    assert pickle.loads(data).to_bytes() == opened.to_bytes()


def test_unpickling_a_state_of_another_version_is_refused(opened):
    data = opened.to_bytes()
    pickled = pickle.dumps(opened)
    tampered = pickled.replace(data, with_byte(data, 0, 2))
    assert tampered != pickled
    with raises_exactly(ValueError, BAD_STATE):
        pickle.loads(tampered)


def test_from_bytes_as_the_first_call_of_a_process():
    data = play_random(seed=10, steps=25).to_bytes()
    script = (
        "import sys\n"
        "from kestrix_rl._kestrix import PyKestrix\n"
        "game = PyKestrix.from_bytes(bytes.fromhex(sys.argv[1]))\n"
        "mask = game.observe(game.agent_selection).action_mask\n"
        "print(game.to_bytes().hex(), mask.count(1))\n"
    )
    result = subprocess.run([sys.executable, "-c", script, data.hex()], capture_output=True,
                            text=True, check=True, cwd="/")
    written, marked = result.stdout.split()
    game = PyKestrix.from_bytes(data)
    assert written == data.hex()
    assert int(marked) == game.observe(game.agent_selection).action_mask.count(1)
