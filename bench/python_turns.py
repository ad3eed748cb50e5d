"""The Python turn loop of `python -m kestrix_rl bench`, on the games of the engine benchmarks.

    python bench/python_turns.py [--rounds 5] [--start-up-runs 15] [--corpus bench/corpus.bin]
                                 [--json FILE]

The installed benchmark picks with Python's own generator; this one picks with the generator of
bench/rng.h, number for number, so that it plays the positions of bench/corpus.bin and its
figures compare with the C++ ones position for position. It checks that it did.
"""

from __future__ import annotations

import argparse
import json
import os

from kestrix_rl import bench
from kestrix_rl.cli_checks import at_least_one, readable_file, writable_file

STATE_SIZE = 278
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus.bin")
_MASK64 = (1 << 64) - 1


class SplitMix64:
    """The generator of bench/rng.h."""

    def __init__(self, seed: int) -> None:
        self.state = seed & _MASK64

    def next(self) -> int:
        self.state = (self.state + 0x9E3779B97F4A7C15) & _MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK64
        return z ^ (z >> 31)

    def randrange(self, n: int) -> int:
        return self.next() % n


def corpus_check(path: str, states: list[bytes]) -> str:
    with open(path, "rb") as f:
        data = f.read()
    corpus = [data[i : i + STATE_SIZE] for i in range(0, len(data), STATE_SIZE)]
    if corpus == states:
        return f"identical to the {len(corpus)} positions of {path}"
    same = sum(a == b for a, b in zip(corpus, states))
    return (
        f"DIFFERENT from {path}: {same} of its {len(corpus)} positions match, "
        f"{len(states)} were played"
    )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--start-up-runs", type=int, default=15)
    parser.add_argument(
        "--corpus", default=CORPUS, help="the positions to play (default: %(default)s)"
    )
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE as JSON")
    args = parser.parse_args()
    at_least_one(parser, "--rounds", args.rounds)
    at_least_one(parser, "--start-up-runs", args.start_up_runs)
    readable_file(parser, "--corpus", args.corpus)
    if args.json is not None:
        writable_file(parser, "--json", args.json)

    states: list[bytes] = []
    figures = bench.measure(args.rounds, args.start_up_runs, SplitMix64, states)
    figures["corpus"] = corpus_check(args.corpus, states)
    print(bench.report(figures))
    print(f"Positions: {figures['corpus']}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)
    return 0 if figures["corpus"].startswith("identical") else 1


if __name__ == "__main__":
    raise SystemExit(main())
