"""A network's ONNX model run by kestrix_rl.onnx: inference per position, and the "net"
opponent's time a move in the seat environments.

    python bench/onnx_bench.py [--model PATH] [--threads 1] [--rounds 5] [--seconds 1]
                               [--corpus bench/corpus.bin] [--json FILE]

Without --model it exports `kestrix_rl.nn.KestrixNet()`, the network of the default size, with
`kestrix_rl.nn.export_onnx` (which needs the `torch` extra) to a temporary file; with it, the
measurements need only the `onnx` extra. In each round:

- inference: `OnnxNet.evaluate` of the corpus positions (bench/corpus.bin, the positions of 20
  seeded random games at which the mover places a piece) one at a time and in batches of 256,
  their inputs built beforehand; the time per position;
- the inputs: `kestrix_rl.net_inputs.inputs` of the same batches of games, per position;
- the single seat env with three "net" opponents, the learner's moves uniformly random: the time
  a net move spends choosing (`NetPolicy.choose_inputs`, its inputs built from the batch), and
  the env's step time per net move, the batch's own work and the learner's move included;
- the vector env of 64 games with three "net" opponents: its step time per net move.

Every figure is the median over the rounds. Run it outside the source tree.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import tempfile
import time
from collections.abc import Callable
from typing import Any

import numpy as np

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.net_inputs import inputs
from kestrix_rl.onnx import NetPolicy, OnnxNet
from kestrix_rl.seat import KestrixSeatEnv, KestrixSeatVectorEnv

STATE_SIZE = 278
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus.bin")
BATCH = 256


def corpus_games(path: str) -> list[PyKestrix]:
    with open(path, "rb") as f:
        data = f.read()
    return [PyKestrix.from_bytes(data[i:i + STATE_SIZE]) for i in range(0, len(data), STATE_SIZE)]


def exported_default_net(directory: str) -> str:
    from kestrix_rl.nn import KestrixNet, export_onnx

    path = os.path.join(directory, "kestrix_net.onnx")
    export_onnx(KestrixNet(), path)
    return path


def per_position(evaluate: Callable[[Any], Any], batches: list[Any], positions: int) -> float:
    """Microseconds a position of one pass of `evaluate` over `batches`."""
    start = time.perf_counter()
    for batch in batches:
        evaluate(batch)
    return (time.perf_counter() - start) / positions * 1e6


class TimedPolicy(NetPolicy):
    """A NetPolicy that adds up the time and the count of its choices."""

    def __init__(self, path: str, threads: int) -> None:
        super().__init__(path, threads=threads)
        self.seconds, self.moves = 0.0, 0

    def choose_inputs(self, net_inputs: Any) -> np.ndarray:
        start = time.perf_counter()
        chosen = super().choose_inputs(net_inputs)
        self.seconds += time.perf_counter() - start
        self.moves += len(chosen)
        return chosen


def seat_env(policy: TimedPolicy, seconds: float, seed: int) -> tuple[float, float]:
    """(microseconds a net move chooses, microseconds of env step a net move)."""
    env = KestrixSeatEnv(policies=policy, seat=0)
    rng = np.random.default_rng(seed)
    observation, _ = env.reset(seed=seed)
    policy.seconds, policy.moves = 0.0, 0
    inside = 0.0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        legal = np.flatnonzero(observation["action_mask"])
        action = int(legal[rng.integers(len(legal))])
        t0 = time.perf_counter()
        observation, _, terminated, _, _ = env.step(action)
        if terminated:
            observation, _ = env.reset()
        inside += time.perf_counter() - t0
    return policy.seconds / policy.moves * 1e6, inside / policy.moves * 1e6


def vector_env(policy: TimedPolicy, seconds: float, seed: int) -> float:
    """Microseconds of vector env step a net move, 64 games."""
    env = KestrixSeatVectorEnv(64, policies=policy, seat=0, copy=False)
    rng = np.random.default_rng(seed)
    observation, _ = env.reset(seed=seed)
    policy.seconds, policy.moves = 0.0, 0
    inside = 0.0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        masks = observation["action_mask"].view(np.bool_)
        actions = [int(rng.choice(np.flatnonzero(m))) for m in masks]
        t0 = time.perf_counter()
        observation, *_ = env.step(actions)
        inside += time.perf_counter() - t0
    return inside / policy.moves * 1e6


def one_round(net: OnnxNet, games: list[PyKestrix], policy: TimedPolicy, seconds: float,
              seed: int) -> dict[str, float]:
    ones = [inputs([g]) for g in games]
    groups = [games[i:i + BATCH] for i in range(0, len(games) - BATCH + 1, BATCH)]
    batched = [inputs(group) for group in groups]
    in_batches = len(groups) * BATCH
    choose, step = seat_env(policy, seconds, seed)
    return {
        "batch_1": per_position(net.evaluate, ones, len(ones)),
        f"batch_{BATCH}": per_position(net.evaluate, batched, in_batches),
        "inputs_1": per_position(inputs, [[g] for g in games], len(games)),
        f"inputs_{BATCH}": per_position(inputs, groups, in_batches),
        "seat_choose": choose,
        "seat_step": step,
        "vector_step": vector_env(policy, seconds, seed),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", help="the ONNX model (default: KestrixNet() exported)")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=1.0, help="per env measurement")
    parser.add_argument("--corpus", default=CORPUS)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        path = args.model or exported_default_net(directory)
        net = OnnxNet(path, threads=args.threads)
        policy = TimedPolicy(path, args.threads)
        games = corpus_games(args.corpus)
        size = os.path.getsize(path)
        net.evaluate(inputs(games[:BATCH]))  # the session's first run allocates its buffers
        rounds = [one_round(net, games, policy, args.seconds, k) for k in range(args.rounds)]
    figures: dict[str, Any] = {"model": args.model or "KestrixNet()", "bytes": size,
                               "threads": args.threads, "rounds": rounds}
    labels = {
        "batch_1": "evaluate, batch 1, per position",
        f"batch_{BATCH}": f"evaluate, batch {BATCH}, per position",
        "inputs_1": "inputs of 1 game, per position",
        f"inputs_{BATCH}": f"inputs of {BATCH} games, per position",
        "seat_choose": "seat env: a net move's choice",
        "seat_step": "seat env: step time a net move",
        "vector_step": "vector env, 64 games: step time a net move",
    }
    print(f"{figures['model']} ({size:,} bytes), {args.threads} thread(s), {args.rounds} rounds, "
          f"{len(games)} positions, load average {os.getloadavg()[0]:.1f}")
    for key, label in labels.items():
        figures[key] = statistics.median(r[key] for r in rounds)
        spread = (min(r[key] for r in rounds), max(r[key] for r in rounds))
        print(f"{label:44} {figures[key]:10.1f} us  ({spread[0]:.1f} to {spread[1]:.1f})")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)


if __name__ == "__main__":
    main()
