"""TrainConfig: everything a training run is made of, kept in its directory as config.json so
that `--resume` goes on with the same settings."""

from __future__ import annotations

import dataclasses
import json
import os
from typing import Any

from kestrix_rl.train.self_play import PlaySettings

CONFIG_FILE = "config.json"
METRICS_FILE = "metrics.jsonl"


def default_workers(learner_threads: int) -> int:
    """The processors left once the learner's threads and the evaluator have theirs."""
    return max(1, (os.cpu_count() or 1) - learner_threads - 1)


@dataclasses.dataclass
class TrainConfig:
    """A training run in `out`.

    It stops after `minutes` of wall time or `iterations` learner iterations, whichever comes
    first (None: no limit). `workers` actors (processes of this machine, or Ray actors of the
    cluster at `address`) play `play.games` games each a round; the first `bootstrap` rounds
    are played by the random-rollout search, the others by the network's. Each iteration the
    learner adds a round's positions to a replay buffer of `replay_capacity` and takes enough
    steps of `batch_size` positions to sample each new position `replay_ratio` times, on
    `learner_threads` threads. The network has `channels` channels in `blocks` blocks. Every
    checkpoint that the evaluator is free for is evaluated against three of each of
    `eval_opponents` over `eval_games` games that start from `eval_openings` random plies."""

    out: str
    minutes: float | None = None
    iterations: int | None = None
    workers: int | None = None
    address: str | None = None
    seed: int = 0
    channels: int = 32
    blocks: int = 2
    play: PlaySettings = dataclasses.field(default_factory=PlaySettings)
    bootstrap: int = 12
    replay_capacity: int = 200_000
    replay_ratio: float = 4.0
    batch_size: int = 256
    lr: float = 1e-3
    weight_decay: float = 1e-4
    learner_threads: int = 2
    eval_games: int = 40
    eval_opponents: tuple[str, ...] = ("greedy", "mcts:100")
    eval_openings: int = 4

    def __post_init__(self) -> None:
        if self.workers is None:
            self.workers = default_workers(self.learner_threads)
        if isinstance(self.play, dict):
            self.play = PlaySettings(**self.play)
        self.eval_opponents = tuple(self.eval_opponents)

    def save(self) -> None:
        with open(os.path.join(self.out, CONFIG_FILE), "w") as file:
            json.dump(dataclasses.asdict(self), file, indent=2)
            file.write("\n")

    @classmethod
    def load(cls, out: str, **changes: Any) -> TrainConfig:
        """The config of the run in `out`, with `changes` (the limits of a resumed run)."""
        with open(os.path.join(out, CONFIG_FILE)) as file:
            saved = json.load(file)
        saved.update(out=out, **changes)
        return cls(**saved)
