"""The search's strength: the built-in "mcts" opponent in one seat against three built-in
opponents of one kind, beside that kind in the same seat against the same three. Each seat gets
a quarter of the games; every game of a seat is a single-seat batch's (`SeatKestrix`), and the
search's moves of all of them are searched together. Reports the mean "rank" reward of each
with its 95 % interval (1.96 standard errors).

    python bench/search_strength.py [--opponent greedy] [--simulations 1000] [--games 400]
                                    [--threads N]
"""

from __future__ import annotations

import argparse
import math
import os
import time

import numpy as np

from kestrix_rl import PyKestrix
from kestrix_rl._vec import SeatKestrix
from kestrix_rl.search import Mcts

RANK = 2  # the modes' order in SeatKestrix.outcomes: score, win_share, rank


def seat_ranks(choose, opponent: str, seat: int, games: int) -> list[float]:
    """The rank rewards of `seat` in `games` games whose other seats `opponent` plays, where
    `choose(batch)` gives every game's action for that seat."""
    batch = SeatKestrix(games, opponents=(opponent,) * 3, seat=seat, reward_mode="rank", seed=seat)
    ended, outcomes = np.asarray(batch.ended), np.asarray(batch.outcomes)
    ranks: dict[int, float] = {}
    while len(ranks) < games:
        batch.step(np.asarray(choose(batch), np.int64))
        for i in np.flatnonzero(ended):
            ranks.setdefault(int(i), float(outcomes[i, RANK, seat]))
    return list(ranks.values())


def summary(ranks: list[float]) -> str:
    mean = math.fsum(ranks) / len(ranks)
    spread = math.sqrt(math.fsum((r - mean) ** 2 for r in ranks) / (len(ranks) - 1))
    half = 1.96 * spread / math.sqrt(len(ranks))
    return f"{mean:.3f} [{mean - half:.3f}, {mean + half:.3f}] over {len(ranks)} games"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--opponent", choices=("random", "greedy"), default="greedy")
    parser.add_argument("--simulations", type=int, default=Mcts.SIMULATIONS)
    parser.add_argument("--games", type=int, default=400, help="games in all, a quarter a seat")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    args = parser.parse_args()
    per_seat = max(1, args.games // 4)
    searcher = Mcts(args.simulations, threads=args.threads)

    def search_all(batch: SeatKestrix) -> list[int]:
        return searcher.choose(
            [PyKestrix.from_bytes(batch.get_state(i)) for i in range(batch.num_envs)])

    start = time.perf_counter()
    searched = [r for s in range(4) for r in seat_ranks(search_all, args.opponent, s, per_seat)]
    took = time.perf_counter() - start
    alone = [r for s in range(4)
             for r in seat_ranks(lambda b: b.choose(args.opponent), args.opponent, s, per_seat)]
    print(f"against three {args.opponent!r}, mean rank reward in one seat, seats rotated:")
    print(f"  {searcher.name:<12} {summary(searched)} ({took:.0f} s on {args.threads} threads)")
    print(f"  {args.opponent:<12} {summary(alone)}")


if __name__ == "__main__":
    main()
