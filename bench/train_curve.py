"""A training run's strength curve at a match's precision: every k-th checkpoint's "net" against
three of an opponent, more games than the trainer's own evaluation plays.

    python bench/train_curve.py DIR [--opponent greedy] [--games 400] [--every 5] [--seed 1]
                                    [--json FILE]

For checkpoints 0, k, 2k, ... and the last of DIR/checkpoints: the mean "rank" reward of the
checkpoint's network in a match against three of the opponent (`games` games from 4 random
plies, seats rotated, seeded by `seed`), beside the checkpoint's training time from
DIR/metrics.jsonl. The seed differs from the one the figures of bench/README.md are taken with,
so that the checkpoint picked on this curve is measured on other games.
"""

from __future__ import annotations

import argparse
import json
import os

from kestrix_rl.match import match
from kestrix_rl.onnx import NetPolicy


def training_seconds(out: str) -> dict[int, float]:
    with open(os.path.join(out, "metrics.jsonl")) as f:
        rows = [json.loads(line) for line in f]
    return {r["iteration"]: r["seconds"] for r in rows if r["kind"] == "iteration"}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--opponent", default="greedy")
    parser.add_argument("--games", type=int, default=400)
    parser.add_argument("--every", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--json")
    args = parser.parse_args()
    seconds = training_seconds(args.out)
    last = max(seconds)
    found = []
    for iteration in sorted({*range(0, last + 1, args.every), last}):
        net = NetPolicy(os.path.join(args.out, "checkpoints", f"{iteration:06d}"))
        rank = match([net, *[args.opponent] * 3], games=args.games, seed=args.seed,
                     openings=4)[0].rewards["rank"]
        row = {"iteration": iteration, "minutes": seconds.get(iteration, 0.0) / 60,
               "mean_rank": rank.mean, "half_width": rank.half_width}
        found.append(row)
        print(f"checkpoint {iteration:4d} at {row['minutes']:5.1f} min: rank {rank.mean:.3f} "
              f"+- {rank.half_width:.3f}", flush=True)
    if args.json:
        with open(args.json, "w") as f:
            f.writelines(json.dumps(row) + "\n" for row in found)


if __name__ == "__main__":
    main()
