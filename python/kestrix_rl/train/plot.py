"""The plots of a training run: its losses and its strength against wall time, drawn from
`DIR/metrics.jsonl` into `DIR/loss.png` and `DIR/strength.png` (needs matplotlib, which the
`torch` extra installs)."""

from __future__ import annotations

import json
import os
from collections import defaultdict
from typing import Any

from kestrix_rl.train.config import METRICS_FILE


def read_metrics(out: str) -> list[dict[str, Any]]:
    """The rows of `out`'s metrics file, in the order written."""
    with open(os.path.join(out, METRICS_FILE)) as file:
        return [json.loads(line) for line in file if line.strip()]


def plot(out: str) -> list[str]:
    """Draws the run in `out`; returns the paths of the files written."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    rows = read_metrics(out)
    steps = [r for r in rows if r["kind"] == "iteration"]
    evals: dict[str, list[dict[str, Any]]] = defaultdict(list)
    for r in rows:
        if r["kind"] == "eval":
            evals[r["opponent"]].append(r)
    written = []

    figure, axes = pyplot.subplots(figsize=(7, 4))
    minutes = [r["seconds"] / 60 for r in steps]
    axes.plot(minutes, [r["policy_loss"] for r in steps], label="policy cross-entropy")
    axes.plot(minutes, [r["value_loss"] for r in steps], label="value squared error")
    axes.set(xlabel="training time (minutes)", ylabel="loss", title="Losses")
    axes.legend()
    written.append(_saved(figure, os.path.join(out, "loss.png")))

    figure, axes = pyplot.subplots(figsize=(7, 4))
    for opponent, found in sorted(evals.items()):
        found.sort(key=lambda r: r["seconds"])
        axes.errorbar([r["seconds"] / 60 for r in found], [r["mean_rank"] for r in found],
                      yerr=[r["half_width"] for r in found], capsize=2, marker=".",
                      label=f"against three {opponent}")
    axes.axhline(0.5, color="grey", linewidth=0.8, linestyle="--")
    axes.set(xlabel="training time (minutes)", ylabel="mean rank (95 % interval)",
             title="Strength of the network's one-pass policy", ylim=(0, 1))
    axes.legend()
    written.append(_saved(figure, os.path.join(out, "strength.png")))
    return written


def _saved(figure: Any, path: str) -> str:
    from matplotlib import pyplot

    figure.tight_layout()
    figure.savefig(path, dpi=100)
    pyplot.close(figure)
    return path
