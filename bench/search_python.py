"""The search's Python evaluator path: the cost per leaf outside the evaluator, in both forms.

Searches 256 corpus mid-game roots (plies 30 to 50) at 64 simulations with a trivial evaluator
(uniform priors, zero values) that only hands back arrays made beforehand, timing the
evaluator's own calls apart from the whole search; the rest, per evaluated leaf, is what the
search adds around a Python evaluator (tree work, observations, masks or lists, the call and
the checks of the answer), in wall time and in the process's CPU time (on one thread, the time
it ran: less moved by other work on the machine than the wall time, though not by the caches
and cores they share). The mask form (a callable given 36400-entry masks, answering priors of
that width) and the legal-list form (evaluate_legal, given each leaf's legal list and answering
a prior per entry) search the same trees, their runs alternating. Also the random-rollout
search of the same roots, for comparison. With --kept every search is a call of one Searcher,
which keeps its threads, trees and the evaluator's rows, instead of a search() call, which makes
them anew. Run from outside the repository against an installed package:
  python bench/search_python.py [--threads N] [--kept] [--runs 5] [--json FILE]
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


class Answers:
    """The trivial evaluator in either form, its own time and the leaves it was shown counted."""

    def __init__(self, count):
        self.priors = np.ones((count, 36400), np.float32)
        self.flat = np.ones(count * 64, np.float32)
        self.values = np.zeros((count, 4), np.float32)
        self.inside = 0.0
        self.leaves = 0

    def masks(self, planes, masks, movers):
        start = time.perf_counter()
        count = len(movers)
        self.leaves += count
        answer = self.priors[:count], self.values[:count]
        self.inside += time.perf_counter() - start
        return answer

    def evaluate_legal(self, planes, pieces, actions, offsets, movers):
        start = time.perf_counter()
        count = len(movers)
        self.leaves += count
        if len(actions) > len(self.flat):
            self.flat = np.ones(2 * len(actions), np.float32)
        answer = self.flat[:len(actions)], self.values[:count]
        self.inside += time.perf_counter() - start
        return answer


class Legal:
    """Answers in the legal-list form only: the object the search is given."""

    def __init__(self, answers):
        self.evaluate_legal = answers.evaluate_legal


def timed_search(roots, simulations, run, form):
    answers = Answers(len(roots))
    evaluator = answers.masks if form == "mask" else Legal(answers)
    start, cpu_start = time.perf_counter(), time.process_time()
    run(roots, simulations=simulations, evaluator=evaluator, seed=1)
    total, cpu = time.perf_counter() - start, time.process_time() - cpu_start
    return total, answers.inside, answers.leaves, cpu


def figures_of(runs):
    total, inside, leaves, cpu = sorted(runs)[len(runs) // 2]
    return {
        "leaves": leaves,
        "search_s": round(total, 4), "evaluator_s": round(inside, 4),
        "us_per_leaf_outside_evaluator": round((total - inside) / leaves * 1e6, 3),
        "us_per_leaf_in_evaluator": round(inside / leaves * 1e6, 3),
        "cpu_us_per_leaf_outside_evaluator": round((cpu - inside) / leaves * 1e6, 3),
        "spread_us_per_leaf": round(statistics.pstdev(
            (t - i) / n * 1e6 for t, i, n, _ in runs), 3),
    }


FORMS = ("mask", "legal")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--roots", type=int, default=256)
    parser.add_argument("--simulations", type=int, default=64)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--kept", action="store_true")
    parser.add_argument("--json")
    args = parser.parse_args()
    roots = mid_game_roots(args.roots)
    if args.kept:
        run = Searcher(args.threads).search
    else:
        def run(*call_args, **kwargs):
            return search(*call_args, threads=args.threads, **kwargs)
    for form in FORMS:
        timed_search(roots, 4, run, form)  # warm-up
    runs = {form: [] for form in FORMS}
    for _ in range(args.runs):
        for form in FORMS:
            runs[form].append(timed_search(roots, args.simulations, run, form))
    start = time.perf_counter()
    run(roots, simulations=args.simulations, seed=1)
    rollout = time.perf_counter() - start
    figures = {
        "roots": args.roots, "simulations": args.simulations, "threads": args.threads,
        "kept": args.kept, "load_average": round(os.getloadavg()[0], 1),
        **{form: figures_of(runs[form]) for form in FORMS},
        "rollout_search_s": round(rollout, 4),
    }
    text = json.dumps(figures, indent=1)
    print(text)
    if args.json:
        pathlib.Path(args.json).write_text(text + "\n")


if __name__ == "__main__":
    main()
