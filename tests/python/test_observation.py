"""observe and PyObservation: planes in agent-relative order and in the observer's frame, the
pieces and done bytes, and an action mask that marks exactly the slots step accepts."""

import random

import numpy as np
import pytest

from kestrix_rl._kestrix import PyKestrix
from conftest import (ALL_PIECES, GETTERS, INVALID_ACTION, NUM_SLOTS, PIECE_CELLS, as_array,
                      game_from, pieces_without, plane_cells, play_random, random_playthrough,
                      raises_exactly, to_frame)

LENGTHS = {"observation": 1600, "corners": 1600, "blocked": 1600, "pieces": 84, "done": 4,
           "action_mask": 36400}
SHAPES = {"observation": (4, 20, 20), "corners": (4, 20, 20), "blocked": (4, 20, 20),
          "pieces": (4, 21), "done": (4,), "action_mask": (91, 20, 20)}
ALL_SLOTS = frozenset(range(NUM_SLOTS))
# Orientations whose bounding box has an empty top-left square: they cannot cover an
# agent's start corner, so a new game marks slot o * 400 for the 58 others.
OPEN_TOP_LEFT = {5, 9, 12, 20, 21, 25, 26, 28, 31, 32, 33, 34, 35, 36, 40, 42, 46, 47, 50, 51,
                 54, 56, 58, 60, 64, 66, 73, 76, 79, 81, 84, 86, 87}


def ones(data):
    return np.flatnonzero(as_array(data)).tolist()


def planes(observation, name):
    return [plane_cells(getattr(observation, name), j) for j in range(4)]


def test_new_game_observation(game):
    observation = game.observe(0)
    assert observation.observation == bytes(1600)
    assert observation.blocked == bytes(1600)
    assert ones(observation.corners) == [0, 419, 1199, 1580]
    assert observation.pieces == b"\x01" * 84
    assert observation.done == bytes(4)
    assert ones(observation.action_mask) == [o * 400 for o in range(91) if o not in OPEN_TOP_LEFT]
    assert len(ones(observation.action_mask)) == 58


def test_new_game_looks_the_same_from_every_seat(game):
    first = [getattr(game.observe(0), name) for name in GETTERS]
    for agent in (1, 2, 3):
        assert [getattr(game.observe(agent), name) for name in GETTERS] == first


@pytest.mark.parametrize("name", GETTERS)
def test_getters_return_new_bytes_of_fixed_length(name):
    for game in (PyKestrix(), play_random(seed=4, steps=40), play_random(seed=4)):
        observation = game.observe(game.agent_selection)
        data = getattr(observation, name)
        assert type(data) is bytes
        assert len(data) == LENGTHS[name]
        assert set(data) <= {0, 1}
        assert getattr(observation, name) == data
        assert getattr(observation, name) is not data


@pytest.mark.parametrize("name", GETTERS)
def test_getters_wrap_as_arrays_without_copying(name):
    data = getattr(PyKestrix().observe(0), name)
    array = np.frombuffer(data, dtype=np.uint8).reshape(SHAPES[name])
    assert not array.flags.owndata
    assert not array.flags.writeable
    assert array.base is not None


def test_arrays_index_as_agent_row_col_and_orientation_row_col(game):
    observation = game.observe(0)
    corners = np.frombuffer(observation.corners, dtype=np.uint8).reshape(4, 20, 20)
    assert [tuple(index) for index in np.argwhere(corners)] == [
        (0, 0, 0), (1, 0, 19), (2, 19, 19), (3, 19, 0)]
    mask = np.frombuffer(observation.action_mask, dtype=np.uint8).reshape(91, 20, 20)
    assert mask[:, 1:, :].sum() == mask[:, :, 1:].sum() == 0
    assert mask[0, 0, 0] == 1 and mask[5, 0, 0] == 0


@pytest.mark.parametrize("agent", [4, 5, 2**32])
def test_unknown_agent(game, agent):
    game.step(0)
    before = game.to_bytes()
    with raises_exactly(ValueError, f"Unknown agent {agent}"):
        game.observe(agent)
    assert game.to_bytes() == before


# Agent 1 covers (0, 19) and (1, 18); the others one cell on their start corners.
FOUR_STARTS = dict(
    cells=({(0, 0)}, {(0, 19), (1, 18)}, {(19, 19)}, {(19, 0)}),
    remaining=(pieces_without("I1"), pieces_without("I2"), pieces_without("I1", "I5"),
               pieces_without("I1", "N")),
    last=(1, 2, 1, 1))
OCCUPIED = {(0, 0), (0, 19), (1, 18), (19, 19), (19, 0)}


def test_planes_seen_by_agent_0():
    observation = game_from(**FOUR_STARTS).observe(0)
    assert planes(observation, "observation") == [{(0, 0)}, {(0, 19), (1, 18)}, {(19, 19)}, {(19, 0)}]
    assert planes(observation, "corners") == [
        {(1, 1)}, {(0, 17), (2, 17), (2, 19)}, {(18, 18)}, {(18, 1)}]
    assert planes(observation, "blocked") == [
        OCCUPIED | {(0, 1), (1, 0)},
        OCCUPIED | {(0, 18), (1, 17), (1, 19), (2, 18)},
        OCCUPIED | {(18, 19), (19, 18)},
        OCCUPIED | {(18, 0), (19, 1)}]


def test_planes_seen_by_agent_1():
    observation = game_from(**FOUR_STARTS).observe(1)
    assert planes(observation, "observation") == [{(0, 0), (1, 1)}, {(0, 19)}, {(19, 19)}, {(19, 0)}]
    assert planes(observation, "corners")[0] == {(0, 2), (2, 0), (2, 2)}


@pytest.mark.parametrize("observer", [0, 1, 2, 3])
def test_every_observer_sees_the_same_board_turned_and_reordered(observer):
    game = play_random(seed=8, steps=30)
    board = game.observe(0)
    seen = game.observe(observer)
    for name in ("observation", "corners", "blocked"):
        for j in range(4):
            expected = {to_frame(observer, *cell) for cell in planes(board, name)[(observer + j) % 4]}
            assert planes(seen, name)[j] == expected
    pieces = as_array(board.pieces).reshape(4, 21)
    assert as_array(seen.pieces).reshape(4, 21).tolist() == np.roll(pieces, -observer, axis=0).tolist()
    assert list(seen.done) == [game.terminations[(observer + j) % 4] for j in range(4)]


@pytest.mark.parametrize("observer, plane, cell", [
    (0, 0, (2, 5)), (1, 3, (14, 2)), (2, 2, (17, 14)), (3, 1, (5, 17)),
])
def test_where_each_observer_sees_a_board_cell(observer, plane, cell):
    observation = game_from(cells=({(2, 5)}, (), (), ())).observe(observer)
    assert ones(observation.observation) == [400 * plane + 20 * cell[0] + cell[1]]


def test_agent_0s_first_cell_seen_by_agent_1(game):
    game.step(0)
    assert ones(game.observe(1).observation) == [1580]


def test_pieces_and_done_follow_the_relative_order():
    game = game_from(cells=({(0, 19)}, (), (), ()),
                     remaining=(pieces_without("I1"), ALL_PIECES, ALL_PIECES, pieces_without("I5")))
    rows = {agent: as_array(game.observe(agent).pieces).reshape(4, 21).tolist() for agent in range(4)}
    assert rows[0][0] == [0] + [1] * 20
    assert rows[0][3] == [1] * 20 + [0]
    assert rows[1][3] == rows[0][0] and rows[3][0] == rows[0][3]
    assert [game.observe(agent).done for agent in range(4)] == [
        b"\x00\x01\x00\x00", b"\x01\x00\x00\x00", b"\x00\x00\x00\x01", b"\x00\x00\x01\x00"]


def test_agent_whose_start_corner_is_taken():
    # Agent 0 holds agent 1's start corner; agent 1 has placed nothing.
    game = game_from(cells=({(0, 19), (5, 5)}, (), (), ()))
    observation = game.observe(0)
    assert planes(observation, "corners")[1] == set()
    assert planes(observation, "blocked")[1] == {(0, 19), (5, 5)}
    assert game.terminations[1] is True
    assert ones(game.observe(1).action_mask) == []


def test_finished_game_can_still_be_observed():
    game = play_random(seed=6)
    for agent in range(4):
        observation = game.observe(agent)
        assert observation.done == b"\x01" * 4
        assert ones(observation.action_mask) == []


def accepted(game, action):
    trial = game.copy()
    try:
        trial.step(action)
    except AssertionError as error:
        assert str(error) == INVALID_ACTION
        assert trial.to_bytes() == game.to_bytes()
        return False
    assert trial.ply == game.ply + 1
    return True


@pytest.mark.parametrize("seed", [21, 22])
def test_mask_marks_exactly_the_slots_step_accepts(seed):
    rng = random.Random(seed)
    for count, (game, slots) in enumerate(random_playthrough(seed)):
        if game.terminations[game.agent_selection]:
            continue
        marked = set(slots)
        assert all(accepted(game, action) for action in slots)
        # Every slot is tried now and then; otherwise a sample, weighted towards slots
        # beside the marked ones, where a frame or offset error would show.
        if count % 20 == 0:
            tried = ALL_SLOTS
        else:
            near = sorted({s + d for s in slots for d in (-21, -20, -1, 1, 20, 21, 400, -400)}
                          & ALL_SLOTS)
            tried = set(rng.sample(range(NUM_SLOTS), 150)) | set(rng.sample(near, min(150, len(near))))
        assert not any(accepted(game, action) for action in tried - marked)
        for agent in range(4):
            observation = game.observe(agent)
            assert (ones(observation.action_mask) == []) is (observation.done[0] == 1)


@pytest.mark.parametrize("seed", [31])
def test_planes_stay_consistent_during_play(seed):
    for game, _ in random_playthrough(seed):
        observation = game.observe(game.agent_selection)
        occupied, corners, blocked = (as_array(getattr(observation, name)).reshape(4, 400)
                                      for name in ("observation", "corners", "blocked"))
        union = occupied.max(axis=0)
        assert occupied.sum(axis=0).max() <= 1
        for j in range(4):
            assert (blocked[j] >= union).all()
            assert not (corners[j] & blocked[j]).any()
            held = as_array(observation.pieces)[21 * j:21 * (j + 1)]
            assert occupied[j].sum() == sum(PIECE_CELLS) - sum(np.array(PIECE_CELLS) * held)
