"""The strength of a checkpoint: matches of its network, playing "net", against three of an
opponent, seats rotated, from random openings (one game from the empty board is the same game
every time between deterministic players)."""

from __future__ import annotations

import math
from typing import Any

from kestrix_rl.match import match
from kestrix_rl.onnx import NetPolicy
from kestrix_rl.policies import built_in


def rating(mean_rank: float) -> float:
    """The Elo difference to the opponent that a mean rank against three of it means, as the
    score of a two-player game: 0 at 0.5 (held to 1..99 % so that it stays finite)."""
    score = min(max(mean_rank, 0.01), 0.99)
    return 400.0 * math.log10(score / (1.0 - score))


def evaluate(model: str, opponents: tuple[str, ...], games: int, openings: int,
             seed: int) -> list[dict[str, Any]]:
    """For each opponent, the network's mean rank in `games` games against three of it, its 95 %
    half-width, and its `rating`. Every player runs on one thread, beside the actors."""
    net = NetPolicy(model)
    rows = []
    for opponent in opponents:
        seats = [built_in(opponent, seed + s, threads=1) or opponent for s in range(3)]
        rank = match([net, *seats], games=games, seed=seed,
                     openings=openings)[0].rewards["rank"]
        rows.append({"opponent": opponent, "mean_rank": rank.mean,
                     "half_width": rank.half_width, "rating": rating(rank.mean)})
    return rows
