"""The learning curve of examples/train_maskable_ppo.py's log: the win share against random
opponents by training steps and by wall time, as a PNG (needs matplotlib).

    python bench/sb3_plot.py bench/sb3_learning.jsonl docs/sb3_learning.png
"""

from __future__ import annotations

import argparse
import json

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

RANDOM_LEVEL = 0.25


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("log", help="the JSON lines that --log wrote")
    parser.add_argument("png")
    args = parser.parse_args()
    with open(args.log, encoding="utf-8") as lines:
        rows = [json.loads(line) for line in lines if line.strip()]
    share = [row["win_share"] for row in rows]
    interval = [row["half_width"] for row in rows]
    figure, axes = plt.subplots(1, 2, figsize=(10, 4), sharey=True)
    for axis, key, label in ((axes[0], "steps", "training steps"),
                             (axes[1], "seconds", "training wall time (s)")):
        axis.errorbar([row[key] for row in rows], share, yerr=interval, marker="o", ms=3,
                      capsize=2, label="MaskablePPO, KestrixPolicy")
        axis.axhline(RANDOM_LEVEL, color="grey", linestyle="--", label="random play")
        axis.set_xlabel(label)
        axis.grid(alpha=0.3)
    axes[0].xaxis.set_major_formatter(lambda steps, _: f"{steps / 1000:.0f}k")
    axes[0].set_ylabel("win share a game (95 % interval)")
    figure.suptitle(f"One seat against three random opponents, {rows[-1]['games']} games a point")
    axes[0].set_ylim(0, 1)
    axes[0].legend(loc="lower right")
    figure.tight_layout()
    figure.savefig(args.png, dpi=100)


if __name__ == "__main__":
    main()
