"""The trained network's strength and time: matches of a player against three of an opponent,
and the player's time a move alone on one thread.

    python bench/net_strength.py [--pairs net,greedy net,random net-mcts:200,mcts:1000]
                                 [--games 400] [--openings 4] [--threads N] [--json FILE]

Each pair PLAYER,OPPONENT is a match of `kestrix_rl.match` between PLAYER and three OPPONENTs
(each made apart, seeded apart), `games` games, seats rotated, each game from `openings` random
plies; its searches and its network run on `threads` threads (all the processors by default).
It reports PLAYER's mean "rank" reward with its 95 % interval and the match's wall time. Then,
for every policy named, its time a move on one thread: the median over 40 corpus positions
(bench/corpus.bin, spread over its games) of `choose([game])`, each position timed thrice.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import time

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.match import match
from kestrix_rl.policies import built_in
from net_search_bench import CORPUS, corpus_games



def strength(player: str, opponent: str, games: int, openings: int,
             threads: int) -> dict[str, float]:
    seats = [built_in(player, 0, threads)] + [built_in(opponent, 1 + s, threads)
                                              for s in range(3)]
    start = time.perf_counter()
    rank = match(seats, games=games, seed=0, openings=openings)[0].rewards["rank"]
    return {"mean_rank": rank.mean, "half_width": rank.half_width,
            "seconds": time.perf_counter() - start}


def move_time(name: str, games: list[PyKestrix]) -> float:
    """The median ms a move of `name` on one thread over `games`, each timed thrice."""
    policy = built_in(name, 0, 1)
    times = []
    for game in games:
        runs = []
        for _ in range(3):
            start = time.perf_counter()
            policy.choose([game])  # type: ignore[union-attr]
            runs.append(time.perf_counter() - start)
        times.append(statistics.median(runs))
    return 1e3 * statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", nargs="+",
                        default=["net,greedy", "net,random", "net-mcts:200,mcts:1000"])
    parser.add_argument("--games", type=int, default=400)
    parser.add_argument("--openings", type=int, default=4)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--json")
    args = parser.parse_args()
    found: dict[str, object] = {}
    for pair in args.pairs:
        player, opponent = pair.split(",")
        found[pair] = result = strength(player, opponent, args.games, args.openings, args.threads)
        print(f"{player} against three {opponent}: rank {result['mean_rank']:.3f} +- "
              f"{result['half_width']:.3f}, {args.games} games in {result['seconds']:.0f} s",
              flush=True)
    games = corpus_games(CORPUS, 40)
    names = sorted({name for pair in args.pairs for name in pair.split(",")} - {"random",
                                                                                "greedy"})
    for name in names:
        found[f"{name} ms a move"] = ms = move_time(name, games)
        print(f"{name}: {ms:.2f} ms a move on one thread", flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(found, f, indent=1)


if __name__ == "__main__":
    main()
