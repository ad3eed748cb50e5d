"""The evaluator: one process beside the actors that evaluates the newest checkpoint whenever it
is free, so that the learner never waits for a match."""

from __future__ import annotations

import concurrent.futures
import multiprocessing
from collections.abc import Callable
from typing import Any

from kestrix_rl.train.evaluate import evaluate

Record = Callable[[dict[str, Any]], None]


class Evaluator:
    """Evaluates checkpoints against `opponents` (see `evaluate`), handing each result row to
    `record` with the checkpoint's iteration and training time."""

    def __init__(self, opponents: tuple[str, ...], games: int, openings: int, seed: int,
                 record: Record) -> None:
        self.opponents, self.games, self.openings, self.seed = opponents, games, openings, seed
        self.record = record
        self._pool = concurrent.futures.ProcessPoolExecutor(
            1, mp_context=multiprocessing.get_context("spawn"))
        self._running: tuple[concurrent.futures.Future[Any], int, float] | None = None
        self.evaluated = -1

    def offer(self, model: str, iteration: int, seconds: float) -> None:
        """Evaluates checkpoint `iteration` (its model at `model`, made after `seconds` of
        training) unless an evaluation is running."""
        self.poll()
        if self._running is None and self.opponents:
            future = self._pool.submit(evaluate, model, self.opponents, self.games,
                                       self.openings, self.seed + iteration)
            self._running = (future, iteration, seconds)

    def poll(self, wait: bool = False) -> None:
        """Records the running evaluation if it has ended (or once it ends, with `wait`)."""
        if self._running is None:
            return
        future, iteration, seconds = self._running
        if not wait and not future.done():
            return
        self._running = None
        self.evaluated = iteration
        for row in future.result():
            self.record({"kind": "eval", "iteration": iteration, "seconds": seconds, **row})

    def close(self, model: str, iteration: int, seconds: float) -> None:
        """Waits for the running evaluation, evaluates the last checkpoint if it was not, and
        stops the process."""
        self.poll(wait=True)
        if self.evaluated != iteration:
            self.offer(model, iteration, seconds)
            self.poll(wait=True)
        self.stop()

    def stop(self) -> None:
        """Stops the process once the running evaluation, if any, has ended, and records
        nothing more."""
        self._running = None
        self._pool.shutdown(wait=False, cancel_futures=True)
