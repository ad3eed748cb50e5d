"""The "net-mcts:N" policy's time a move against "mcts:N", on one thread.

    python bench/net_search_bench.py [--model PATH] [--simulations 50 200] [--positions 40]
                                     [--rounds 3] [--corpus bench/corpus.bin] [--json FILE]

Without --model it writes, with `onnx.helper` (the `onnx` package, no PyTorch), a model of the
default network's shape: `kestrix_rl.nn.KestrixNet()`'s 32 channels in two residual blocks of
3x3 convolutions over the 12 planes, the pieces added at every cell, a value head of 64 hidden
units, seeded random weights. Its policy head computes the 91 orientations' logits at every
cell and gathers the listed ones, where the exported network computes the listed ones only:
about 1.2 million multiply-adds a position beside the torso's 16 million.

In each round, for every one of `positions` corpus positions (bench/corpus.bin, spread over its
games) and each N: the time of `NetMcts(N, model, threads=1).choose([game])` and of
`Mcts(N, threads=1).choose([game])`, one move; and the time a move when all the positions are
asked about in one call (their searches side by side, the network run once a wave for all).
Every figure is the median over the positions of the median over the rounds.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import tempfile
import time
from typing import Any

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.onnx import NetMcts
from kestrix_rl.search import Mcts

STATE_SIZE = 278
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus.bin")
CHANNELS, BLOCKS, HIDDEN, ORIENTATIONS = 32, 2, 64, 91


def corpus_games(path: str, count: int) -> list[PyKestrix]:
    with open(path, "rb") as f:
        data = f.read()
    games = [PyKestrix.from_bytes(data[i:i + STATE_SIZE]) for i in range(0, len(data), STATE_SIZE)]
    return games[:: max(1, len(games) // count)][:count]


def default_size_model(path: str, seed: int = 0) -> None:
    """Writes a model of the ONNX contract in the default network's shape to `path`."""
    rng = np.random.default_rng(seed)

    def weight(name: str, *shape: int, fan_in: int) -> Any:
        array = (rng.standard_normal(shape) / np.sqrt(fan_in)).astype(np.float32)
        return numpy_helper.from_array(array, name)

    const = [weight("stem_w", CHANNELS, 12, 3, 3, fan_in=108),
             weight("stem_b", CHANNELS, fan_in=1e4), weight("cells", 1, CHANNELS, 20, 20, fan_in=1e4),
             weight("pieces_w", 84, CHANNELS, fan_in=84),
             weight("orient_w", ORIENTATIONS, CHANNELS, 1, 1, fan_in=CHANNELS),
             weight("orient_b", ORIENTATIONS, fan_in=1e4),
             weight("v1_w", CHANNELS + 84, HIDDEN, fan_in=CHANNELS + 84),
             weight("v1_b", HIDDEN, fan_in=1e4), weight("v2_w", HIDDEN, 4, fan_in=HIDDEN),
             weight("v2_b", 4, fan_in=1e4),
             numpy_helper.from_array(np.array([0, -1], np.int64), "flat"),
             numpy_helper.from_array(np.array([0, -1, 1, 1], np.int64), "column")]
    node = helper.make_node
    nodes = [node("Cast", ["planes"], ["p"], to=TensorProto.FLOAT),
             node("Cast", ["pieces"], ["q3"], to=TensorProto.FLOAT),
             node("Reshape", ["q3", "flat"], ["q"]),
             node("Conv", ["p", "stem_w", "stem_b"], ["s0"], pads=[1, 1, 1, 1]),
             node("Add", ["s0", "cells"], ["s1"]),
             node("MatMul", ["q", "pieces_w"], ["qs"]),
             node("Reshape", ["qs", "column"], ["qs4"]),
             node("Add", ["s1", "qs4"], ["s2"]),
             node("Relu", ["s2"], ["x0"])]
    for b in range(BLOCKS):
        const += [weight(f"c{b}a_w", CHANNELS, CHANNELS, 3, 3, fan_in=9 * CHANNELS),
                  weight(f"c{b}a_b", CHANNELS, fan_in=1e4),
                  weight(f"c{b}b_w", CHANNELS, CHANNELS, 3, 3, fan_in=9 * CHANNELS),
                  weight(f"c{b}b_b", CHANNELS, fan_in=1e4)]
        nodes += [node("Conv", [f"x{b}", f"c{b}a_w", f"c{b}a_b"], [f"h{b}"], pads=[1, 1, 1, 1]),
                  node("Relu", [f"h{b}"], [f"r{b}"]),
                  node("Conv", [f"r{b}", f"c{b}b_w", f"c{b}b_b"], [f"g{b}"], pads=[1, 1, 1, 1]),
                  node("Add", [f"x{b}", f"g{b}"], [f"y{b}"]),
                  node("Relu", [f"y{b}"], [f"x{b + 1}"])]
    x = f"x{BLOCKS}"
    nodes += [node("Conv", [x, "orient_w", "orient_b"], ["grid"]),
              node("Reshape", ["grid", "flat"], ["grid_flat"]),
              node("GatherElements", ["grid_flat", "actions"], ["logits"], axis=1),
              node("ReduceMean", [x], ["pooled"], axes=[2, 3], keepdims=0),
              node("Concat", ["pooled", "q"], ["vin"], axis=1),
              node("MatMul", ["vin", "v1_w"], ["v1m"]), node("Add", ["v1m", "v1_b"], ["v1a"]),
              node("Relu", ["v1a"], ["v1"]),
              node("MatMul", ["v1", "v2_w"], ["v2m"]), node("Add", ["v2m", "v2_b"], ["values"])]
    inputs = [helper.make_tensor_value_info("planes", TensorProto.UINT8, ["B", 12, 20, 20]),
              helper.make_tensor_value_info("pieces", TensorProto.UINT8, ["B", 4, 21]),
              helper.make_tensor_value_info("actions", TensorProto.INT64, ["B", "L"])]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["B", "L"]),
               helper.make_tensor_value_info("values", TensorProto.FLOAT, ["B", 4])]
    model = helper.make_model(helper.make_graph(nodes, "kestrix_net", inputs, outputs, const),
                              opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    helper.set_model_props(model, {"kestrix_rl.format": "1"})
    onnx.save(model, path)


def timed(choose: Any, games: list[PyKestrix]) -> float:
    start = time.perf_counter()
    choose(games)
    return time.perf_counter() - start


def one_round(model: str, games: list[PyKestrix], counts: list[int]) -> dict[str, list[float]]:
    """Per position and per move, in ms: each policy's single moves, and its moves in one call."""
    found: dict[str, list[float]] = {}
    for n in counts:
        for name, policy in ((f"net-mcts:{n}", NetMcts(n, model, threads=1)),
                             (f"mcts:{n}", Mcts(n, threads=1))):
            found[name] = [1e3 * timed(policy.choose, [game]) for game in games]
            found[f"{name} together"] = [1e3 * timed(policy.choose, games) / len(games)]
    return found


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model")
    parser.add_argument("--simulations", type=int, nargs="+", default=[50, 200])
    parser.add_argument("--positions", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--corpus", default=CORPUS)
    parser.add_argument("--json")
    args = parser.parse_args()
    games = corpus_games(args.corpus, args.positions)
    with tempfile.TemporaryDirectory() as directory:
        model = args.model or os.path.join(directory, "default_size.onnx")
        if args.model is None:
            default_size_model(model)
        rounds = [one_round(model, games, args.simulations) for _ in range(args.rounds)]
    results = {}
    for name in rounds[0]:
        per_position = [statistics.median(r[name][i] for r in rounds)
                        for i in range(len(rounds[0][name]))]
        results[name] = {"median_ms": statistics.median(per_position),
                         "min_ms": min(per_position), "max_ms": max(per_position)}
        print(f"{name:>24}: {results[name]['median_ms']:9.2f} ms a move "
              f"({results[name]['min_ms']:.2f} to {results[name]['max_ms']:.2f})")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"positions": len(games), "rounds": args.rounds, "results": results}, f,
                      indent=1)


if __name__ == "__main__":
    main()
