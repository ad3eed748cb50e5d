"""The trainer's actors' choice of inference: one actor's search, the network run by ONNX Runtime
against the same network run by PyTorch, both on one thread.

    python bench/train_inference.py [--games 16] [--simulations 64] [--channels 32] [--blocks 2]
                                    [--rounds 3]

A network of `KestrixNet(channels, blocks)` with seeded weights, exported to ONNX; the search of
`games` corpus positions (bench/corpus.bin, spread over its games) at once, `simulations` each,
with `kestrix_rl.onnx.OnnxNet` as its legal-list evaluator and with an evaluator that runs the
PyTorch module under `torch.inference_mode()`, alternated round after round. Reports the median
time a leaf of each, and the share of it inside the network.
"""

from __future__ import annotations

import argparse
import os
import statistics
import tempfile
import time
from typing import Any

import numpy as np
import torch

from kestrix_rl.net_inputs import padded
from kestrix_rl.nn import KestrixNet, export_onnx
from kestrix_rl.onnx import OnnxNet
from kestrix_rl.search import Searcher
from net_search_bench import CORPUS, corpus_games



class TorchEvaluator:
    """The legal-list evaluator of a PyTorch module, timed."""

    def __init__(self, net: KestrixNet) -> None:
        self.net, self.seconds = net.eval(), 0.0

    def evaluate_legal(self, planes: Any, pieces: Any, actions: Any, offsets: Any,
                       movers: Any) -> tuple[np.ndarray, np.ndarray]:
        start = time.perf_counter()
        listed, legal = padded(actions, offsets)
        with torch.inference_mode():
            logits, values = self.net(torch.from_numpy(planes.copy()),
                                      torch.from_numpy(pieces.copy()), torch.from_numpy(listed))
            legal_t = torch.from_numpy(legal)
            priors = torch.softmax(logits.masked_fill(~legal_t, -torch.inf), dim=1)
            found = priors[legal_t].numpy(), values.numpy()
        self.seconds += time.perf_counter() - start
        return found


class TimedOnnx:
    def __init__(self, net: OnnxNet) -> None:
        self.net, self.seconds = net, 0.0

    def evaluate_legal(self, *leaves: Any) -> tuple[Any, Any]:
        start = time.perf_counter()
        found = self.net.evaluate_legal(*leaves)
        self.seconds += time.perf_counter() - start
        return found


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=16)
    parser.add_argument("--simulations", type=int, default=64)
    parser.add_argument("--channels", type=int, default=32)
    parser.add_argument("--blocks", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(0)
    net = KestrixNet(args.channels, args.blocks)
    games = corpus_games(CORPUS, args.games)
    searcher = Searcher(1)
    leaves = args.games * (args.simulations + 1)
    found: dict[str, list[tuple[float, float]]] = {"ONNX Runtime": [], "PyTorch": []}
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "model.onnx")
        export_onnx(net, path)
        onnx_net = OnnxNet(path)
        for _ in range(args.rounds):
            for name, evaluator in (("ONNX Runtime", TimedOnnx(onnx_net)),
                                    ("PyTorch", TorchEvaluator(net))):
                start = time.perf_counter()
                searcher.search(games, simulations=args.simulations, evaluator=evaluator, seed=0)
                found[name].append((time.perf_counter() - start, evaluator.seconds))
    for name, rounds in found.items():
        total = statistics.median(t for t, _ in rounds)
        inside = statistics.median(n for _, n in rounds)
        print(f"{name:>12}: {1e6 * total / leaves:7.1f} us a leaf, {inside / total:.0%} of it "
              f"in the network ({args.games} games x {args.simulations} simulations)")


if __name__ == "__main__":
    main()
