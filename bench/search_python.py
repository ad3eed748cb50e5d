"""The search's Python evaluator path: the cost per leaf outside the evaluator.

Searches 256 corpus mid-game roots (plies 30 to 50) at 64 simulations with an evaluator that
only hands back arrays made beforehand, timing the evaluator's own calls apart from the whole
search; the rest, per evaluated leaf, is what the search adds around a Python evaluator (tree
work, observations, masks, the call and the checks of the answer), in wall time and in the
process's CPU time (on one thread, the time it ran: less moved by other work on the machine
than the wall time, though not by the caches and cores they share). Also the random-rollout
search of the same roots, for comparison. With --kept every search is a call of one Searcher,
which keeps its threads, trees and the evaluator's rows, instead of a search() call, which makes
them anew. Run from outside the repository against an installed package:
  python bench/search_python.py [--threads N] [--kept] [--json FILE]
"""

import argparse
import json
import os
import pathlib
import statistics
import time

import numpy as np

from kestrix_rl import PyKestrix
from kestrix_rl.search import Searcher, search

CORPUS = pathlib.Path(__file__).with_name("corpus.bin")
STATE = 278


def mid_game_roots(count):
    data = CORPUS.read_bytes()
    games = (PyKestrix.from_bytes(data[i:i + STATE]) for i in range(0, len(data), STATE))
    mid = [game for game in games if 30 <= game.ply <= 50]
    return [mid[i * 7 % len(mid)] for i in range(count)]


def timed_search(roots, simulations, run):
    priors = np.ones((len(roots), 36400), np.float32)
    values = np.full((len(roots), 4), 0.5, np.float32)
    inside = 0.0
    leaves = 0

    def evaluator(planes, masks, movers):
        nonlocal inside, leaves
        start = time.perf_counter()
        count = len(movers)
        leaves += count
        answer = priors[:count], values[:count]
        inside += time.perf_counter() - start
        return answer

    start, cpu_start = time.perf_counter(), time.process_time()
    run(roots, simulations=simulations, evaluator=evaluator, seed=1)
    total, cpu = time.perf_counter() - start, time.process_time() - cpu_start
    return total, inside, leaves, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--roots", type=int, default=256)
    parser.add_argument("--simulations", type=int, default=64)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--kept", action="store_true")
    parser.add_argument("--json")
    args = parser.parse_args()
    roots = mid_game_roots(args.roots)
    if args.kept:
        run = Searcher(args.threads).search
    else:
        def run(*call_args, **kwargs):
            return search(*call_args, threads=args.threads, **kwargs)
    timed_search(roots, 4, run)  # warm-up
    runs = [timed_search(roots, args.simulations, run) for _ in range(5)]
    total, inside, leaves, cpu = sorted(runs)[len(runs) // 2]
    start = time.perf_counter()
    run(roots, simulations=args.simulations, seed=1)
    rollout = time.perf_counter() - start
    figures = {
        "roots": args.roots, "simulations": args.simulations, "threads": args.threads,
        "kept": args.kept, "load_average": round(os.getloadavg()[0], 1),
        "leaves": leaves,
        "search_s": round(total, 4), "evaluator_s": round(inside, 4),
        "us_per_leaf_outside_evaluator": round((total - inside) / leaves * 1e6, 3),
        "us_per_leaf_in_evaluator": round(inside / leaves * 1e6, 3),
        "cpu_us_per_leaf_outside_evaluator": round((cpu - inside) / leaves * 1e6, 3),
        "rollout_search_s": round(rollout, 4),
        "spread_us_per_leaf": round(statistics.pstdev(
            (t - i) / n * 1e6 for t, i, n, _ in runs), 3),
    }
    text = json.dumps(figures, indent=1)
    print(text)
    if args.json:
        pathlib.Path(args.json).write_text(text + "\n")


if __name__ == "__main__":
    main()
