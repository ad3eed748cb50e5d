"""Turns per second of self-play on Ray actors against one process stepping the same batch.

    python bench/ray_bench.py [--num-envs 256] [--workers 1,2,4,8,15] [--call-seconds 0.25]
                              [--rounds 3] [--json FILE]

In one run, side by side, every worker stepping a batch of num_envs games on 1 thread with the
built-in random policy:

- one process: `Rollout(0, num_envs).run(steps)` in a process of its own, no Ray;
- N Ray actors: `SelfPlay(N, num_envs).run(steps)` on a local cluster of one node with a CPU for
  each worker count asked for; turns of every worker over the wall time of the call. Its ratio to
  one process is the speedup, and the speedup over N the scaling factor;
- N independent processes (multiprocessing), each running the same `Rollout` at once: the
  ceiling that the machine allows this work at that moment, with no Ray in it;
- the cost of a recorded trajectory: `Rollout(record=True)` against the same without, both in
  this process and back to back, as microseconds per turn.

`steps` is chosen from one process's speed so that each actor call steps for about
`--call-seconds` (an empty actor call costs about a millisecond). Every mode runs once per
round after a warm-up call, the modes taking turns, round after round, so that a change in the
machine's load affects all of them alike; every figure is the median over the rounds and every
ratio the median of the ratios within a round. The cluster listens on loopback only, reports no
usage statistics, has a bounded object store, and is shut down by this script's own handle.
Needs the `ray` extra; run it outside the source tree.
"""

from __future__ import annotations

import os

os.environ.update(RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER="0", RAY_USAGE_STATS_ENABLED="0",
                  RAY_USAGE_STATS_REPORT_URL="http://127.0.0.1:9/")

import argparse
import json
import math
import multiprocessing
import statistics
import time

import ray

from kestrix_rl.distributed import Rollout, SelfPlay

STORE_BYTES = 256 * 1024 * 1024


def in_this_process(num_envs: int, steps: int, record: bool = False) -> float:
    """Turns per second of one Rollout in this process, after a warm-up call."""
    rollout = Rollout(0, num_envs, record=record)
    rollout.run(steps)
    start = time.perf_counter()
    rollout.run(steps)
    return steps * num_envs / (time.perf_counter() - start)


def record_cost(num_envs: int, steps: int, pairs: int = 5) -> float:
    """Microseconds a turn that recording adds: the median over `pairs` of a recorded call and a
    plain one run back to back, each of 4 x `steps`."""
    costs = []
    for _ in range(pairs):
        plain = in_this_process(num_envs, 4 * steps)
        recorded = in_this_process(num_envs, 4 * steps, record=True)
        costs.append(1e6 / recorded - 1e6 / plain)
    return statistics.median(costs)


def on_ray(workers: int, num_envs: int, steps: int) -> float:
    """Turns per second of every actor together over the wall time of one call."""
    with SelfPlay(workers, num_envs, seed=workers) as play:
        play.run(steps)
        start = time.perf_counter()
        results = play.run(steps)
        elapsed = time.perf_counter() - start
    return sum(r.turns for r in results) / elapsed


def _process(num_envs: int, steps: int, worker: int, ready, go, out) -> None:
    rollout = Rollout(worker, num_envs)
    rollout.run(steps)
    ready.wait()
    go.wait()
    start = time.perf_counter()
    rollout.run(steps)
    out.put((start, time.perf_counter()))


def processes(workers: int, num_envs: int, steps: int) -> float:
    """Turns per second of `workers` processes stepping at once, each from its own warm-up,
    over the span from the first start to the last end."""
    context = multiprocessing.get_context("spawn")
    ready, go, out = context.Barrier(workers + 1), context.Event(), context.Queue()
    children = [context.Process(target=_process, args=(num_envs, steps, w, ready, go, out))
                for w in range(workers)]
    for child in children:
        child.start()
    ready.wait()
    go.set()
    spans = [out.get() for _ in children]
    for child in children:
        child.join()
    start, end = min(s for s, _ in spans), max(e for _, e in spans)
    return workers * steps * num_envs / (end - start)


def main() -> None:
    cores = os.cpu_count() or 1
    counts = sorted({*(2 ** k for k in range(cores.bit_length()) if 2 ** k <= cores), cores})
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--num-envs", type=int, default=256)
    parser.add_argument("--workers", default=",".join(map(str, counts)))
    parser.add_argument("--call-seconds", type=float, default=0.25)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--json")
    args = parser.parse_args()
    counts = [int(n) for n in args.workers.split(",")]

    rate = in_this_process(args.num_envs, 20)
    steps = max(1, math.ceil(args.call_seconds * rate / args.num_envs))
    print(f"{args.num_envs} games a worker, {steps} steps a call "
          f"(about {steps * args.num_envs / rate:.2f} s at {rate:,.0f} turns/s)")
    ray.init(address="local", num_cpus=max(counts), object_store_memory=STORE_BYTES,
             include_dashboard=False)
    rounds = []
    try:
        for k in range(args.rounds):
            row = {"one": processes(1, args.num_envs, steps)}
            row["record_us"] = record_cost(args.num_envs, steps)
            for n in counts:
                row[f"ray{n}"] = on_ray(n, args.num_envs, steps)
                row[f"proc{n}"] = row["one"] if n == 1 else processes(n, args.num_envs, steps)
            rounds.append(row)
            print(f"round {k + 1}: " + ", ".join(f"{key} {value:,.1f}" for key, value in row.items()))
    finally:
        ray.shutdown()

    def median(key: str) -> float:
        return statistics.median(r[key] for r in rounds)

    def ratio(key: str) -> float:
        return statistics.median(r[key] / r["one"] for r in rounds)

    print(f"\none process: {median('one'):,.0f} turns/s; a recorded trajectory costs "
          f"{median('record_us'):.2f} us a turn more")
    print("| workers | Ray actors, turns/s | speedup | scaling | processes, turns/s | speedup |")
    print("|---|---|---|---|---|---|")
    for n in counts:
        print(f"| {n} | {median(f'ray{n}'):,.0f} | {ratio(f'ray{n}'):.2f}x | "
              f"{ratio(f'ray{n}') / n:.2f} x workers | {median(f'proc{n}'):,.0f} | "
              f"{ratio(f'proc{n}'):.2f}x |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"num_envs": args.num_envs, "steps": steps, "rounds": rounds}, f, indent=1)


if __name__ == "__main__":
    main()
