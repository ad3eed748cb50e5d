"""kestrix_rl.league: the pool of the newest checkpoints, read again at each draw; seeded draws
at every reset of the seat env and at every episode of each game of the vector env; and the
refusals of what is no league."""

import re

import numpy as np
import pytest

onnx_models = pytest.importorskip("onnx_models")
pytest.importorskip("onnxruntime")

from kestrix_rl.league import League  # noqa: E402
from kestrix_rl.seat import KestrixSeatEnv, KestrixSeatVectorEnv  # noqa: E402


def first_legal(mask):
    return int(np.flatnonzero(mask)[0])


def checkpoint(directory, number, seed):
    """Writes checkpoint `number` as the trainer does, DIRECTORY/NNNNNN/model.onnx."""
    path = directory / f"{number:06d}"
    path.mkdir()
    onnx_models.write(path / "model.onnx", seed=seed)
    return path


class Recording(League):
    """A league that keeps the names of the networks it draws."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.drawn = []

    def draw(self, count):
        nets = super().draw(count)
        self.drawn.extend(net.name for net in nets)
        return nets


def test_the_pool_is_the_newest_checkpoints_read_again_at_each_draw(tmp_path):
    for number in (1, 2, 3):
        checkpoint(tmp_path, number, seed=number)
    (tmp_path / "notes.txt").write_text("not a checkpoint")
    (tmp_path / "000009").mkdir()  # a checkpoint being written: no model.onnx yet
    onnx_models.write(tmp_path / "loose.onnx", seed=7)
    league = League(tmp_path, size=3, seed=1)
    assert league.pool() == [str(tmp_path / name) for name in ("000002", "000003", "loose.onnx")]
    drawn = {net.name for net in league.draw(60)}
    assert drawn == {f"net:{path}" for path in (tmp_path / "000002" / "model.onnx",
                                                tmp_path / "000003" / "model.onnx",
                                                tmp_path / "loose.onnx")}
    checkpoint(tmp_path, 4, seed=4)
    assert league.pool()[-1] == str(tmp_path / "loose.onnx")
    (tmp_path / "loose.onnx").unlink()
    assert league.pool() == [str(tmp_path / name) for name in ("000002", "000003", "000004")]
    assert f"net:{tmp_path / '000004' / 'model.onnx'}" in {n.name for n in league.draw(60)}


def test_the_seat_env_draws_its_opponents_at_every_reset_seeded(tmp_path):
    for number in (1, 2, 3):
        checkpoint(tmp_path, number, seed=number)
    league = Recording(tmp_path, size=3, seed=0)
    env = KestrixSeatEnv(policies=league, seat=2)
    # The seats before the learner's played at construction: the first reset keeps their draw.
    observation, _ = env.reset()
    assert len(league.drawn) == 3
    episodes = []
    for seed in (5, 6, 7, 5):
        observation, _ = env.reset(seed=seed)
        names = [p.name for p in env.policies]
        assert names == league.drawn[-3:]
        # The networks drawn play the seats before the learner's, as "net:PATH" would.
        twin = KestrixSeatEnv(policies=env.policies, seat=2)
        twin.reset(seed=seed)
        assert twin.game().to_bytes() == env.game().to_bytes()
        episodes.append((names, env.game().to_bytes()))
    assert episodes[0] == episodes[3]
    assert len(set(league.drawn)) == 3
    done = False
    while not done:
        observation, _, done, *_ = env.step(first_legal(observation["action_mask"]))
    env.reset()
    assert len(league.drawn) == 3 * 6


def test_the_vector_env_draws_for_every_game_at_each_of_its_episodes(tmp_path):
    for number in (1, 2):
        checkpoint(tmp_path, number, seed=number)
    league = Recording(tmp_path, size=2, seed=3)
    env = KestrixSeatVectorEnv(4, policies=league, seat=0)
    assert len(league.drawn) == 12
    masks = env.reset(seed=2)[0]["action_mask"]
    assert len(league.drawn) == 24
    episodes = 0
    while episodes < 6:
        observations, _, ended, _, _ = env.step([first_legal(m) for m in masks])
        masks = observations["action_mask"]
        episodes += int(ended.sum())
        assert len(league.drawn) == 24 + 3 * episodes
    assert set(league.drawn) == {f"net:{tmp_path / n / 'model.onnx'}" for n in ("000001",
                                                                                 "000002")}


def test_a_league_of_the_newest_checkpoint_plays_as_that_network(tmp_path):
    checkpoint(tmp_path, 1, seed=1)
    newest = checkpoint(tmp_path, 2, seed=2)
    runs = []
    for policies in (League(tmp_path, size=1), f"net:{newest}"):
        env = KestrixSeatVectorEnv(3, policies=policies, seat=1)
        masks = env.reset(seed=4)[0]["action_mask"]
        for _ in range(30):
            masks = env.step([first_legal(m) for m in masks])[0]["action_mask"]
        runs.append([env.game(i).to_bytes() for i in range(3)])
    assert runs[0] == runs[1]


def test_a_broken_checkpoint_fails_the_reset_and_changes_nothing(tmp_path):
    checkpoint(tmp_path, 1, seed=1)
    env = KestrixSeatEnv(policies=League(tmp_path, seed=2), seat=3)
    observation, _ = env.reset(seed=1)
    before = (env.game().to_bytes(), env.policies)
    broken = tmp_path / "000002"
    broken.mkdir()
    (broken / "model.onnx").write_bytes(b"not a model")
    with pytest.raises(ValueError, match=re.escape(f"{str(broken / 'model.onnx')!r} is not")):
        env.reset(seed=2)
    assert (env.game().to_bytes(), env.policies) == before


@pytest.mark.parametrize("make, error, text", [
    (lambda d: League(d / "missing"), FileNotFoundError, "is not a directory of checkpoints"),
    (lambda d: KestrixSeatEnv(policies=League(d)), FileNotFoundError, "no checkpoint in"),
    (lambda d: League([]), TypeError, "a non-empty sequence of model paths"),
    (lambda d: League(7), TypeError, "a directory of checkpoints or a non-empty sequence"),
    (lambda d: League(d, size=0), ValueError, "size must be at least 1, not 0"),
    (lambda d: League(d, seed=-1), ValueError, "seed must be 0..18446744073709551615"),
])
def test_what_is_no_league_is_refused_naming_why(tmp_path, make, error, text):
    with pytest.raises(error, match=re.escape(text)):
        make(tmp_path)
