"""What a search allocates on the Python side, per call: `search()`, which makes its threads,
trees and the evaluator's rows for each call, beside a kept `Searcher` that has held a search as
large; with the random rollouts, a mask-form evaluator ("python") and a legal-list one
("legal"). tracemalloc counts the Python objects, numpy's arrays (the evaluator's rows) and the
bytearray of the legal lists; the trees are C++ and `search_bench` counts them. Run from outside the repository against an
installed package:

    python bench/search_alloc.py [--roots 256] [--simulations 64]
"""

import argparse
import json
import tracemalloc

import numpy as np

from kestrix_rl.search import Searcher, search
from search_python import Answers, Legal, mid_game_roots


def traced_peak(call):
    """The most bytes traced at once during call(), above what was traced before it."""
    call()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    call()
    peak = tracemalloc.get_traced_memory()[1] - before
    tracemalloc.stop()
    return peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--roots", type=int, default=256)
    parser.add_argument("--simulations", type=int, default=64)
    args = parser.parse_args()
    roots = mid_game_roots(args.roots)
    priors = np.ones((len(roots), 36400), np.float32)
    values = np.full((len(roots), 4), 0.5, np.float32)

    def evaluator(planes, masks, movers):
        return priors[:len(movers)], values[:len(movers)]

    kept = Searcher()
    figures = {"roots": args.roots, "simulations": args.simulations}
    legal = Legal(Answers(len(roots)))
    for name, chosen in (("rollout", "random_rollout"), ("python", evaluator), ("legal", legal)):
        kwargs = dict(simulations=args.simulations, evaluator=chosen, seed=1)
        figures[f"{name}_search_bytes"] = traced_peak(lambda: search(roots, **kwargs))
        figures[f"{name}_searcher_bytes"] = traced_peak(lambda: kept.search(roots, **kwargs))
    print(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
