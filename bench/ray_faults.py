"""Self-play on a two-node Ray cluster that loses a worker and then a node in the middle of runs.

    python bench/ray_faults.py [--cpus 4] [--num-envs 64] [--run-seconds 3] [--kill-after 1]
                               [--json FILE]

A head and a second node of `--cpus` CPUs each on this machine; `SelfPlay` of `--cpus` workers,
half on each node, every worker stepping `--num-envs` games with the built-in random policy.
Four runs of the same steps, chosen so that an unbroken run lasts about `--run-seconds`:

- unbroken: all workers on both nodes;
- worker killed: `--kill-after` seconds into the run, SIGKILL of one worker's process on the head;
- node killed: as long into the run, SIGKILL of the second node's raylet, whose workers die with it;
- after: the same workers, all on the head now.

For each: the wall time of `run`, when the kill came and when the driver made the first lost
worker anew (the time its loss took to be reported, and the start of its replay), the restarts
of every worker, and whether every worker's games, rewards and episodes are those of the same
runs stepped by one `Rollout` a worker in this process.
The cluster listens on loopback only, reports no usage statistics, has bounded object stores and
is shut down by this script's own handle. Needs the `ray` extra; run it outside the source tree.
"""

from __future__ import annotations

import os

os.environ.update(RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER="0", RAY_USAGE_STATS_ENABLED="0",
                  RAY_USAGE_STATS_REPORT_URL="http://127.0.0.1:9/")

import argparse
import json
import math
import signal
import threading
import time

import ray
from ray._private import ray_constants
from ray.cluster_utils import Cluster

from kestrix_rl.distributed import Rollout, SelfPlay, WorkerResult

STORE_BYTES = 200 * 1024 * 1024


def timed_run(play: SelfPlay, steps: int, kill: int | None,
              after: float) -> tuple[list[WorkerResult], float, list[float]]:
    """One run, with process `kill` SIGKILLed `after` seconds into it: (results, wall seconds,
    and the seconds into the run of the kill and of the first worker made anew, as far as
    they came)."""
    marks: list[float] = []

    def kill_later() -> None:
        time.sleep(after)
        before = list(play.workers)
        marks.append(time.perf_counter() - start)
        os.kill(kill, signal.SIGKILL)
        while all(a is b for a, b in zip(play.workers, before)):
            if time.perf_counter() - start > 600:
                return
            time.sleep(0.001)
        marks.append(time.perf_counter() - start)

    killer = threading.Thread(target=kill_later)
    start = time.perf_counter()
    if kill is not None:
        killer.start()
    results = play.run(steps)
    elapsed = time.perf_counter() - start
    if kill is not None:
        killer.join()
    return results, elapsed, marks


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cpus", type=int, default=4)
    parser.add_argument("--num-envs", type=int, default=64)
    parser.add_argument("--run-seconds", type=float, default=3.0)
    parser.add_argument("--kill-after", type=float, default=1.0)
    parser.add_argument("--json")
    args = parser.parse_args()

    probe = Rollout(0, args.num_envs)
    start = time.perf_counter()
    probe.run(200)
    rate = 200 / (time.perf_counter() - start)
    steps = max(1, math.ceil(args.run_seconds * rate))
    print(f"{args.cpus} workers of {args.num_envs} games, {steps} steps a run")

    node_args = dict(num_cpus=args.cpus, object_store_memory=STORE_BYTES)
    cluster = Cluster(initialize_head=True, head_node_args=dict(node_args, include_dashboard=False))
    rows = []
    try:
        second = cluster.add_node(**node_args)
        raylet = second.all_processes[ray_constants.PROCESS_TYPE_RAYLET][0].process.pid
        ray.init(address=cluster.address)
        head = cluster.head_node.node_id
        with SelfPlay(args.cpus, args.num_envs, seed=1) as play:
            on_head = next(i for i, node in enumerate(play.nodes) if node == head)
            plan = [("unbroken", None), ("worker killed", play.pids[on_head]),
                    ("node killed", raylet), ("after", None)]
            runs = []
            for name, victim in plan:
                results, elapsed, marks = timed_run(play, steps, victim, args.kill_after)
                runs.append(results)
                rows.append({"run": name, "seconds": elapsed, "marks": marks,
                             "restarts": [r.restarts for r in results],
                             "on_head": sum(r.node == head for r in results)})
    finally:
        ray.shutdown()
        cluster.shutdown()

    alone = [Rollout(i, args.num_envs, seed=1) for i in range(args.cpus)]
    for row, results in zip(rows, runs):
        local = [rollout.run(steps) for rollout in alone]
        row["as_alone"] = all(
            r.states.tobytes() == l.states.tobytes() and r.rewards.tobytes() == l.rewards.tobytes()
            and r.episodes == l.episodes for r, l in zip(results, local))

    print("| run | wall s | killed at s | first restart at s | restarts by worker "
          "| workers on the head | as stepped alone |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        marks = [f"{mark:.2f}" for mark in row["marks"]] + ["", ""]
        print(f"| {row['run']} | {row['seconds']:.2f} | {marks[0]} | {marks[1]} | "
              f"{row['restarts']} | {row['on_head']} of {args.cpus} | {row['as_alone']} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"steps": steps, "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
