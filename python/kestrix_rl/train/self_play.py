"""One actor's self-play: a batch of games played to their end by the batched search, every
searched position recorded as a training example."""

from __future__ import annotations

import dataclasses
from typing import Any

import numpy

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.net_inputs import observed
from kestrix_rl.replays import pass_finished
from kestrix_rl.search import Searcher
from kestrix_rl.train.examples import Examples


@dataclasses.dataclass(frozen=True)
class PlaySettings:
    """How the actors play: `games` at once, each move a search of `simulations` simulations
    (the random-rollout evaluator's `rollout_simulations` in the bootstrap rounds), Dirichlet
    noise of `dirichlet_alpha` at `dirichlet_weight` in the root's priors, and the move drawn
    from the visit counts for the first `sampled_plies` plies of a game, the most visited one
    after them."""

    games: int = 16
    simulations: int = 64
    rollout_simulations: int = 200
    c_puct: float = 1.25
    dirichlet_alpha: float = 0.1
    dirichlet_weight: float = 0.25
    sampled_plies: int = 24


@dataclasses.dataclass
class _Game:
    game: PyKestrix
    positions: list[tuple[Any, ...]] = dataclasses.field(default_factory=list)


def play(searcher: Searcher, evaluator: Any, settings: PlaySettings,
         seed: numpy.random.SeedSequence) -> Examples:
    """`settings.games` games from the empty board played by `searcher` with `evaluator` (an
    `OnnxNet`, or "random_rollout" with `settings.rollout_simulations`), the searches seeded
    from `seed` in turn: the same arguments play the same games."""
    rollout = isinstance(evaluator, str)
    simulations = settings.rollout_simulations if rollout else settings.simulations
    seeds = numpy.random.default_rng(seed)
    games = [_Game(PyKestrix()) for _ in range(settings.games)]
    finished: list[_Game] = []
    plies = 0
    while games:
        for g in games:
            pass_finished(g.game)
        finished += [g for g in games if g.game.is_over]
        games = [g for g in games if not g.game.is_over]
        if not games:
            break
        planes, pieces = observed([g.game for g in games])
        results = searcher.search(
            [g.game for g in games], simulations=simulations, evaluator=evaluator,
            c_puct=settings.c_puct, dirichlet_alpha=settings.dirichlet_alpha,
            dirichlet_weight=settings.dirichlet_weight,
            temperature=1.0 if plies < settings.sampled_plies else 0.0,
            seed=int(seeds.integers(2**63)))
        for row, (g, result) in enumerate(zip(games, results)):
            g.positions.append((planes[row], pieces[row], result.actions, result.counts,
                                result.mover, result.action))
            g.game.step(result.action)
        plies += 1
    return _examples(finished)


def _examples(games: list[_Game]) -> Examples:
    rows = [(n, position) for n, g in enumerate(games) for position in g.positions]
    if not rows:
        return Examples.empty()
    outcomes = {n: numpy.asarray(g.game.outcome("rank"), numpy.float32)
                for n, g in enumerate(games)}
    lengths = [len(position[2]) for _, position in rows]
    counts = [numpy.asarray(position[3], numpy.float32) for _, position in rows]
    return Examples(
        planes=numpy.stack([position[0] for _, position in rows]),
        pieces=numpy.stack([position[1] for _, position in rows]),
        actions=numpy.concatenate([numpy.asarray(p[2], numpy.uint16) for _, p in rows]),
        offsets=numpy.concatenate([[0], numpy.cumsum(lengths)]).astype(numpy.int64),
        policy=numpy.concatenate([c / c.sum() for c in counts]),
        values=numpy.stack([numpy.roll(outcomes[n], -p[4]) for n, p in rows]),
        game=numpy.asarray([n for n, _ in rows], numpy.int32),
        mover=numpy.asarray([p[4] for _, p in rows], numpy.int8),
        played=numpy.asarray([p[5] for _, p in rows], numpy.uint16))
