"""The expert-iteration trainer on a tiny network: its examples replay their games, its learner
fits them, a resumed run makes the same checkpoints as one that never stopped, the command line
trains and plots, and Ray's actors play what the local ones play, a lost one restarted."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest
import torch

from kestrix_rl import PyKestrix
from kestrix_rl.net_inputs import inputs
from kestrix_rl.nn import KestrixNet, export_onnx
from kestrix_rl.onnx import OnnxNet
from kestrix_rl.search import Searcher
from kestrix_rl.train import PlaySettings, TrainConfig, train
from kestrix_rl.train.actors import Actor
from kestrix_rl.train.learner import Learner
from kestrix_rl.train.replay import ReplayBuffer
from kestrix_rl.train.self_play import play

TINY = PlaySettings(games=2, simulations=4, rollout_simulations=8, sampled_plies=8)


def tiny_config(out, **changes):
    settings = {"out": str(out), "workers": 2, "channels": 4, "blocks": 1, "play": TINY,
                "batch_size": 32, "learner_threads": 1, "eval_games": 2,
                "eval_opponents": ("greedy",)}
    return TrainConfig(**{**settings, **changes})


@pytest.fixture(scope="module")
def tiny_net(tmp_path_factory):
    torch.manual_seed(0)
    path = tmp_path_factory.mktemp("net") / "model.onnx"
    export_onnx(KestrixNet(4, 1), path)
    return OnnxNet(path)


@pytest.fixture(scope="module")
def examples(tiny_net):
    return play(Searcher(1), tiny_net, TINY, np.random.SeedSequence(1))


def test_the_examples_are_the_positions_of_their_games_replayed(examples):
    assert examples.games == TINY.games
    for number in range(examples.games):
        rows = np.flatnonzero(examples.game == number)
        game = PyKestrix()
        for row in rows:
            while game.terminations[game.agent_selection]:
                game.step(None)
            seen = inputs(game)
            start, end = examples.offsets[row], examples.offsets[row + 1]
            assert game.agent_selection == examples.mover[row]
            assert np.array_equal(seen.planes[0], examples.planes[row])
            assert np.array_equal(seen.pieces[0], examples.pieces[row])
            assert np.array_equal(seen.actions[0], examples.actions[start:end])
            assert examples.played[row] in examples.actions[start:end]
            assert examples.policy[start:end].sum() == pytest.approx(1)
            game.step(int(examples.played[row]))
        while not game.is_over:
            game.step(None)
        outcome = np.asarray(game.outcome("rank"), np.float32)
        for row in rows:
            assert np.array_equal(examples.values[row], np.roll(outcome, -examples.mover[row]))


def test_the_same_seed_plays_the_same_games_and_the_bootstrap_plays_without_a_network(
        tiny_net, examples):
    again = play(Searcher(1), tiny_net, TINY, np.random.SeedSequence(1))
    assert np.array_equal(again.played, examples.played)
    assert np.array_equal(again.policy, examples.policy)
    rollout = Actor(TINY, 0, 0).play(None, 0)
    assert rollout.net_seconds == 0 and len(rollout.examples) > 0


def test_the_learner_fits_the_examples_and_the_buffer_keeps_the_newest(examples, tmp_path):
    buffer = ReplayBuffer(len(examples) + 10)
    buffer.add(examples)
    buffer.add(examples)
    assert buffer.size == len(examples) + 10 and buffer.added == 2 * len(examples)
    buffer.save(tmp_path / "replay.npz")
    loaded = ReplayBuffer.load(tmp_path / "replay.npz")
    batch, again = (b.sample(np.random.default_rng(3), 16) for b in (buffer, loaded))
    for a, b in zip(batch, again):
        assert np.array_equal(a, b)
    assert np.allclose(batch.policy.sum(axis=1), 1) and not batch.policy[~batch.legal].any()

    torch.manual_seed(0)
    learner = Learner(KestrixNet(8, 1), lr=3e-3)
    rng = np.random.default_rng(0)
    first = learner.step(buffer.sample(rng, 64))
    for _ in range(40):
        last = learner.step(buffer.sample(rng, 64))
    assert last.policy < first.policy and last.value < first.value


def checkpoint_state(out, iteration):
    path = os.path.join(out, "checkpoints", f"{iteration:06d}", "learner.pt")
    return torch.load(path, weights_only=True)["learner"]["net"]


def test_a_resumed_run_makes_the_checkpoints_of_one_that_never_stopped(tmp_path):
    whole, halves = tmp_path / "whole", tmp_path / "halves"
    assert train(tiny_config(whole, iterations=3, bootstrap=1), show_progress=False) == 3
    assert train(tiny_config(halves, iterations=2, bootstrap=1), show_progress=False) == 2
    with pytest.raises(FileExistsError, match="--resume"):
        train(tiny_config(halves, iterations=3, bootstrap=1), show_progress=False)
    resumed = TrainConfig.load(str(halves), iterations=3)
    assert train(resumed, resume=True, show_progress=False) == 3
    for name, tensor in checkpoint_state(whole, 3).items():
        assert torch.equal(tensor, checkpoint_state(halves, 3)[name]), name

    rows = [json.loads(line) for line in (whole / "metrics.jsonl").read_text().splitlines()]
    steps = [r for r in rows if r["kind"] == "iteration"]
    assert [r["iteration"] for r in steps] == [1, 2, 3]
    assert [r["bootstrap"] for r in steps] == [True, False, False]
    assert steps[0]["net_share"] == 0 and 0 < steps[1]["net_share"] < 1
    assert any(r["kind"] == "eval" and r["iteration"] == 3 for r in rows)


def kestrix(*arguments, timeout=300):
    return subprocess.run([sys.executable, "-m", "kestrix_rl", *arguments], check=False,
                          capture_output=True, text=True, timeout=timeout)


def test_the_command_line_trains_resumes_and_plots(tmp_path):
    out = tmp_path / "run"
    command = ["train", "--out", str(out), "--iterations", "1", "--workers", "1", "--channels",
               "4", "--blocks", "1", "--simulations", "2", "--games", "1", "--eval-games", "1",
               "--learner-threads", "1", "--quiet"]
    done = kestrix(*command)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().endswith(os.path.join("checkpoints", "000001"))
    refused = kestrix(*command)
    assert refused.returncode == 2 and "--resume" in refused.stderr

    resumed = kestrix("train", "--out", str(out), "--iterations", "2", "--resume", "--quiet")
    assert resumed.returncode == 0, resumed.stderr
    assert resumed.stdout.strip().endswith(os.path.join("checkpoints", "000002"))
    config = json.loads((out / "config.json").read_text())
    assert config["channels"] == 4 and config["iterations"] == 1
    plotted = kestrix("plot", str(out))
    assert plotted.returncode == 0, plotted.stderr
    for name in ("loss.png", "strength.png"):
        assert (out / name).read_bytes().startswith(b"\x89PNG")
    missing = kestrix("plot", str(tmp_path))
    assert missing.returncode == 2 and "no metrics to plot" in missing.stderr


def test_ray_actors_play_what_local_actors_play_and_a_lost_one_is_restarted(tiny_net):
    ray = pytest.importorskip("ray")
    from kestrix_rl.train.ray_actors import RayActors

    local = [Actor(TINY, 7, i).play(tiny_net, 2).examples for i in range(2)]
    actors = RayActors(2, TINY, 7, "local")
    try:
        pending = actors.submit(tiny_net, 2)
        ray.kill(actors.actors[1], no_restart=False)
        for played, expected in zip(pending.result(), local):
            assert np.array_equal(played.examples.played, expected.played)
            assert np.array_equal(played.examples.policy, expected.policy)
    finally:
        actors.close()
    assert not ray.is_initialized()
