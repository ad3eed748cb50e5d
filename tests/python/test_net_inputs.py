"""The network inputs: the same positions through every source (games, the environments'
observations, the batches) give the same rows, and the padded lists hold exactly the legal
actions."""

import numpy as np
import pytest
from kestrix_rl import pettingzoo
from kestrix_rl._kestrix import PyKestrix
from kestrix_rl._vec import SeatKestrix, VecKestrix, legal_actions
from kestrix_rl.net_inputs import from_masks, inputs, padded
from kestrix_rl.seat import KestrixSeatEnv


@pytest.fixture(scope="module")
def batch():
    """Games at many stages, a few of them with agents out of moves."""
    vec = VecKestrix(6, seed=3)
    for i, steps in enumerate((9, 20, 30, 45, 55)):
        one = VecKestrix(1, seed=i)
        one.step_random(steps=steps)
        vec.set_state(i + 1, one.get_state(0))
    return vec


def game_rows(games):
    """Each game's rows as the engine's own calls give them, one game at a time."""
    rows = []
    for game in games:
        seen = game.observe(game.agent_selection)
        planes = np.frombuffer(seen.observation + seen.corners + seen.blocked, np.uint8)
        pieces = np.frombuffer(seen.pieces, np.uint8).reshape(4, 21)
        rows.append((planes.reshape(12, 20, 20), pieces,
                     list(legal_actions(game, game.agent_selection))))
    return rows


def check(got, rows):
    assert got.planes.dtype == got.pieces.dtype == np.uint8 and got.actions.dtype == np.int64
    assert got.legal.shape == got.actions.shape == (len(rows), max(1, *(len(r[2]) for r in rows)))
    for i, (planes, pieces, legal) in enumerate(rows):
        assert np.array_equal(got.planes[i], planes) and np.array_equal(got.pieces[i], pieces)
        assert got.actions[i][got.legal[i]].tolist() == legal
        assert not got.actions[i][~got.legal[i]].any() and got.legal[i, :len(legal)].all()


def test_games_batches_and_observations_give_the_same_rows(batch):
    games = [batch.copy_game(i) for i in range(batch.num_envs)]
    rows = game_rows(games)
    check(inputs(games), rows)
    check(inputs(batch), rows)
    check(inputs(batch, rows=[4, 1]), [rows[4], rows[1]])
    check(inputs(games[2]), rows[2:3])
    observations = []
    for game in games:
        env = pettingzoo.raw_env(pieces=True)
        env._game = game
        observations.append(env.observe(pettingzoo.AGENTS[game.agent_selection]))
    check(inputs(observations[3]), rows[3:4])
    stacked = {key: np.stack([o[key] for o in observations]) for key in observations[0]}
    check(inputs(stacked), rows)


def test_the_seat_batch_and_env_show_the_learners_pieces():
    seat = SeatKestrix(3, seat=1, policies=("greedy", "random", "random"))
    seat.step(np.asarray([a[0] for a in np.split(np.asarray(seat.legal_actions),
                                                 np.asarray(seat.legal_offsets)[1:-1])]))
    check(inputs(seat), game_rows([PyKestrix.from_bytes(seat.get_state(i)) for i in range(3)]))
    env = KestrixSeatEnv(policies="greedy", pieces=True)
    observation, _ = env.reset(seed=5)
    for _ in range(4):
        observation, *_ = env.step(int(np.flatnonzero(observation["action_mask"])[0]))
    assert observation["pieces"].tobytes() == env.game().observe(env.seat).pieces
    assert observation["pieces"].sum() < 84


def test_padding_of_empty_and_selected_rows():
    actions, legal = padded(np.array([5, 9, 7], np.uint16), [0, 2, 2, 3], rows=[1, 2, 0])
    assert actions.tolist() == [[0, 0], [7, 0], [5, 9]]
    assert legal.tolist() == [[False, False], [True, False], [True, True]]
    actions, legal = from_masks(np.zeros((2, PyKestrix.num_actions), np.int8))
    assert actions.shape == legal.shape == (2, 1) and not legal.any()


@pytest.mark.parametrize("source, error, text", [
    ({"observation": np.zeros((12, 20, 20)), "action_mask": np.zeros(36400)}, ValueError,
     "has no 'pieces': make the environment with pieces=True"),
    (3, TypeError, ("inputs\\(\\) takes a PyKestrix, a sequence of them, an observation dict "
                    "or a batch, not int")),
    ([PyKestrix(), "game"], TypeError, "not list"),
])
def test_bad_sources_are_refused_naming_them(source, error, text):
    with pytest.raises(error, match=text):
        inputs(source)
