"""The training loop: actors play a round while the learner fits the round before.

Round r is played with checkpoint r - 1 (checkpoint 0, the first network, for rounds 0 and 1),
or by the random-rollout search in the bootstrap rounds; learner iteration r adds round r's
positions to the buffer, trains, and writes checkpoint r + 1. So the actors play round r + 1
while the learner works on round r, and a run that resumes from checkpoint n plays round n with
checkpoint n - 1 again: with the same seeds, it makes the same checkpoints."""

from __future__ import annotations

import json
import math
import os
import time
from typing import Any

import numpy
import torch

from kestrix_rl.nn import KestrixNet
from kestrix_rl.onnx import MODEL_FILE, OnnxNet
from kestrix_rl.train import checkpoints
from kestrix_rl.train.actors import Actors, LocalActors, Played
from kestrix_rl.train.config import METRICS_FILE, TrainConfig
from kestrix_rl.train.evaluator import Evaluator
from kestrix_rl.train.examples import Examples
from kestrix_rl.train.learner import Learner, Losses
from kestrix_rl.train.replay import ReplayBuffer


def make_actors(config: TrainConfig) -> Actors:
    assert config.workers is not None
    if config.address is None:
        return LocalActors(config.workers, config.play, config.seed)
    from kestrix_rl.train.ray_actors import RayActors

    return RayActors(config.workers, config.play, config.seed, config.address)


def _started(config: TrainConfig, resume: bool) -> tuple[int, Learner, ReplayBuffer,
                                                         dict[str, Any]]:
    """The iteration a run starts from, with its learner, buffer and counters: a new run's
    checkpoint 0, or with `resume` the newest checkpoint of `config.out`."""
    found = checkpoints.latest(config.out)
    if resume:
        if found is None:
            raise FileNotFoundError(f"no checkpoint to resume from in {config.out!r}")
        return (found, *checkpoints.load(config.out, found, config.lr, config.weight_decay))
    if found is not None:
        raise FileExistsError(f"{config.out!r} holds a run already: pass --resume to go on "
                              "with it, or choose another directory")
    os.makedirs(config.out, exist_ok=True)
    config.save()
    torch.manual_seed(config.seed)
    learner = Learner(KestrixNet(config.channels, config.blocks), config.lr,
                      config.weight_decay)
    replay = ReplayBuffer(config.replay_capacity)
    counters = {"positions": 0, "games": 0, "seconds": 0.0}
    checkpoints.save(config.out, 0, learner, replay, counters)
    return 0, learner, replay, counters


def learn(learner: Learner, replay: ReplayBuffer, config: TrainConfig, new: int,
          iteration: int) -> tuple[Losses, int]:
    """The steps that sample each of the `new` positions `replay_ratio` times on average; the
    mean losses and the steps taken."""
    steps = max(1, math.ceil(config.replay_ratio * new / config.batch_size))
    rng = numpy.random.default_rng([config.seed, iteration])
    losses = [learner.step(replay.sample(rng, config.batch_size)) for _ in range(steps)]
    return Losses(*(float(numpy.mean(column)) for column in zip(*losses))), steps


class _Run:
    """The state of one call of `train`: its limits, clock, metrics file and progress bar. The
    metrics are appended a line at a time, each line whole once written."""

    def __init__(self, config: TrainConfig, seconds: float, show_progress: bool) -> None:
        self.config, self.seconds_before, self.started = config, seconds, time.monotonic()
        self.metrics = os.path.join(config.out, METRICS_FILE)
        self.bar = _bar(config) if show_progress else None
        self.strength: dict[str, float] = {}

    @property
    def seconds(self) -> float:
        """Training time: this call's wall time after that of the runs it resumes."""
        return self.seconds_before + time.monotonic() - self.started

    def more(self, iteration: int, last: float) -> bool:
        """Whether another round fits: its iteration within the limit, and the time it takes
        (that of the `last`) within the minutes."""
        config = self.config
        if config.iterations is not None and iteration >= config.iterations:
            return False
        return config.minutes is None or self.seconds + last <= config.minutes * 60

    def record(self, row: dict[str, Any]) -> None:
        with open(self.metrics, "a") as metrics:
            metrics.write(json.dumps(row) + "\n")
        if row["kind"] == "eval":
            self.strength[row["opponent"]] = row["mean_rank"]

    def show(self, row: dict[str, Any]) -> None:
        if self.bar is None:
            return
        shown = {"pos/s": f"{row['positions_per_second']:.0f}",
                 "loss": f"{row['policy_loss']:.3f}+{row['value_loss']:.3f}"}
        shown.update({name: f"{rank:.3f}" for name, rank in self.strength.items()})
        self.bar.set_postfix(shown, refresh=False)
        self.bar.update(1)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _bar(config: TrainConfig) -> Any:
    from tqdm import tqdm

    return tqdm(total=config.iterations, unit="it", desc="training", dynamic_ncols=True)


def train(config: TrainConfig, *, resume: bool = False, show_progress: bool = True) -> int:
    """Trains as `config` says (see the module's documentation), writing checkpoints, the
    metrics and the buffer into `config.out`; returns the last checkpoint's iteration."""
    torch.set_num_threads(config.learner_threads)
    iteration, learner, replay, counters = _started(config, resume)
    run = _Run(config, counters["seconds"], show_progress)
    if not run.more(iteration, 0.0):
        run.close()
        return iteration
    evaluator = Evaluator(config.eval_opponents, config.eval_games, config.eval_openings,
                          config.seed, run.record)
    actors = make_actors(config)
    try:
        pending = actors.submit(_net(config, iteration), iteration)
        last = 0.0
        while True:
            began = time.monotonic()
            ahead = (actors.submit(_net(config, iteration + 1), iteration + 1)
                     if run.more(iteration + 1, last) else None)
            played = pending.result()
            waited = time.monotonic() - began
            row = _iteration(config, iteration, learner, replay, played, counters)
            iteration += 1
            counters["seconds"] = run.seconds
            path = checkpoints.save(config.out, iteration, learner, replay, counters)
            last = time.monotonic() - began
            row.update(seconds=counters["seconds"], wait_seconds=waited, iteration_seconds=last,
                       positions_per_second=row["round_positions"] / last)
            run.record(row)
            evaluator.offer(os.path.join(path, MODEL_FILE), iteration, counters["seconds"])
            run.show(row)
            if ahead is None:
                break
            pending = ahead
        evaluator.close(os.path.join(path, MODEL_FILE), iteration, counters["seconds"])
    finally:
        evaluator.stop()
        actors.close()
        run.close()
    return iteration


def _net(config: TrainConfig, round_: int) -> OnnxNet | None:
    """The network that plays round `round_`: None in the bootstrap rounds."""
    if round_ < config.bootstrap:
        return None
    return OnnxNet(checkpoints.directory(config.out, max(round_ - 1, 0)))


def _iteration(config: TrainConfig, iteration: int, learner: Learner, replay: ReplayBuffer,
               played: list[Played], counters: dict[str, Any]) -> dict[str, Any]:
    """Learner iteration `iteration` on the actors' round: the metrics row it makes."""
    examples = Examples.joined([p.examples for p in played])
    replay.add(examples)
    start = time.monotonic()
    losses, steps = learn(learner, replay, config, len(examples), iteration)
    counters["positions"] += len(examples)
    counters["games"] += examples.games
    actor_seconds = sum(p.seconds for p in played)
    return {"kind": "iteration", "iteration": iteration + 1,
            "bootstrap": iteration < config.bootstrap, "round_positions": len(examples),
            "round_games": examples.games, "positions": counters["positions"],
            "games": counters["games"], "policy_loss": losses.policy,
            "value_loss": losses.value, "steps": steps,
            "learn_seconds": time.monotonic() - start,
            "actor_seconds": actor_seconds,
            "net_share": sum(p.net_seconds for p in played) / actor_seconds,
            "search_share": sum(p.search_seconds - p.net_seconds for p in played)
            / actor_seconds}
