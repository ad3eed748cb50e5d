"""The actors: `Actor` plays one round of self-play games; `LocalActors` runs them in processes
of this machine, `RayActors` as Ray actors of a cluster. Both take the network of each round as
an `OnnxNet`, which travels as its model's bytes (through Ray's object store, put once a round),
and give the same examples for the same round: actor i's games in round r are seeded from
(seed, r, i) alone."""

from __future__ import annotations

import concurrent.futures
import dataclasses
import multiprocessing
import time
from collections.abc import Callable
from types import SimpleNamespace
from typing import Any, Protocol

import numpy

from kestrix_rl.search import Searcher
from kestrix_rl.train.examples import Examples
from kestrix_rl.train.self_play import PlaySettings, play


@dataclasses.dataclass
class Played:
    """An actor's round: its `examples`, and where its `seconds` went: `search_seconds` in the
    search's calls, `net_seconds` of them in the network's."""

    examples: Examples
    seconds: float
    search_seconds: float
    net_seconds: float


class _Clock:
    """The seconds spent in the calls it wraps."""

    def __init__(self) -> None:
        self.seconds = 0.0

    def timed(self, call: Callable[..., Any]) -> Callable[..., Any]:
        def run(*arguments: Any, **options: Any) -> Any:
            start = time.perf_counter()
            try:
                return call(*arguments, **options)
            finally:
                self.seconds += time.perf_counter() - start

        return run


class Actor:
    """Actor `index` of a run seeded by `seed`, playing as `settings` say on one thread."""

    def __init__(self, settings: PlaySettings, seed: int, index: int) -> None:
        self.settings, self.seed, self.index = settings, seed, index
        self.searcher = Searcher(1)

    def play(self, net: Any, round_: int) -> Played:
        """Round `round_`'s games with the network `net` (an `OnnxNet`), or with the
        random-rollout search where `net` is None."""
        start = time.perf_counter()
        in_search, in_net = _Clock(), _Clock()
        evaluator: Any = "random_rollout"
        if net is not None:
            evaluator = SimpleNamespace(evaluate_legal=in_net.timed(net.evaluate_legal))
        searcher = SimpleNamespace(search=in_search.timed(self.searcher.search))
        seed = numpy.random.SeedSequence([self.seed, round_, self.index])
        examples = play(searcher, evaluator, self.settings, seed)  # type: ignore[arg-type]
        return Played(examples, time.perf_counter() - start, in_search.seconds, in_net.seconds)


class Pending(Protocol):
    def result(self) -> list[Played]:
        """Every actor's round, in actor order, once they have all played."""
        ...


class Actors(Protocol):
    count: int

    def submit(self, net: Any, round_: int) -> Pending:
        """Starts round `round_` on every actor with `net` (None: the random-rollout search)."""
        ...

    def close(self) -> None: ...


# The actor of each local process: the search keeps its trees and threads from round to round.
_actor: Actor | None = None


def _start_actor(settings: PlaySettings, seed: int) -> None:
    global _actor
    _actor = Actor(settings, seed, 0)


def _play_in_process(index: int, net: Any, round_: int) -> Played:
    assert _actor is not None
    _actor.index = index
    return _actor.play(net, round_)


class _Futures:
    def __init__(self, futures: list[concurrent.futures.Future[Played]]) -> None:
        self.futures = futures

    def result(self) -> list[Played]:
        return [future.result() for future in self.futures]


class LocalActors:
    """`count` actors in as many processes of this machine, started with the 'spawn' method, as
    ONNX Runtime is not safe across fork()."""

    def __init__(self, count: int, settings: PlaySettings, seed: int) -> None:
        self.count = count
        self._pool = concurrent.futures.ProcessPoolExecutor(
            count, mp_context=multiprocessing.get_context("spawn"), initializer=_start_actor,
            initargs=(settings, seed))

    def submit(self, net: Any, round_: int) -> Pending:
        return _Futures([self._pool.submit(_play_in_process, i, net, round_)
                         for i in range(self.count)])

    def close(self) -> None:
        self._pool.shutdown(wait=True, cancel_futures=True)
