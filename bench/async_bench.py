"""Turns per second of VecKestrix played by send/recv against the synchronous step loop.

    python bench/async_bench.py [--num-envs 1024] [--threads N] [--groups 4] [--seconds 1]
                                [--rounds 5]

Both loops play the same games with the same policy: a uniformly random legal action drawn in
numpy from the compact legal lists, after the policy's own time, a busy wait of `cost` seconds
for every game it chooses for (standing in for a network's forward pass, which holds the
caller's core). In one run, side by side, each the median over the rounds:

- `step`: the policy chooses for every game, then one `step` plays them all;
- `send/recv`: every game is sent once, then the loop receives num_envs / groups games at a
  time, chooses for them and sends them again, so the workers play some games while the policy
  chooses for others;

first with no policy time (the loops' own cost), then with a policy that takes as long a game
as a step takes (measured in the same round, from the first loop's turns per second). With no
policy time, `processes` is the ceiling the machine allows for the same work: `--threads`
processes, each running the `step` loop on num_envs / threads games with one thread, all at
once. The async form runs `--threads` workers beside the caller's thread. Needs numpy and the
installed package; run it outside the source tree.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time

import numpy as np

from kestrix_rl import VecKestrix
from vec_bench import independent_batches, timed


def busy(seconds: float) -> None:
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass


def choose(rng, legal, offsets, cost: float):
    """The policy: `cost` seconds a game, then a random legal action of every game listed."""
    offsets = np.asarray(offsets)
    starts = offsets[:-1]
    if cost:
        busy(cost * len(starts))
    picks = starts + (rng.random(len(starts)) * (offsets[1:] - starts)).astype(np.int64)
    return np.asarray(legal)[picks]


def stepped(vec: VecKestrix, cost: float, seconds: float) -> float:
    rng = np.random.default_rng(1)
    offsets = np.asarray(vec.legal_offsets)  # a view: the lists are kept by every step

    def call() -> None:
        vec.step(choose(rng, vec.legal_actions, offsets, cost))

    return timed(call, vec.num_envs, seconds)


def sent(vec: VecKestrix, cost: float, groups: int, seconds: float) -> float:
    rng = np.random.default_rng(1)
    size = max(vec.num_envs // groups, 1)
    vec.send(choose(rng, vec.legal_actions, vec.legal_offsets, cost), np.arange(vec.num_envs))

    def call() -> None:
        ids, legal, offsets = vec.recv(size)
        vec.send(choose(rng, legal, offsets, cost), np.asarray(ids))

    rate = timed(call, size, seconds)
    vec.recv()
    return rate


def one_loop(num_envs: int, seconds: float, start, rates) -> None:
    vec = VecKestrix(num_envs, threads=1, seed=os.getpid())
    stepped(vec, 0.0, 0.05)
    start.wait()
    rates.put(stepped(vec, 0.0, seconds))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num-envs", type=int, default=1024)
    parser.add_argument("--threads", type=int, default=max((os.cpu_count() or 2) - 1, 1))
    parser.add_argument("--groups", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    n, t, secs = args.num_envs, args.threads, args.seconds
    sync_vec = VecKestrix(n, threads=t, seed=0)
    async_vec = VecKestrix(n, threads=t, seed=0)
    rows: dict[str, list[float]] = {}
    for _ in range(args.rounds):
        free_step = stepped(sync_vec, 0.0, secs)
        cost = 1.0 / free_step  # a step's time a game
        figures = {
            "step, no policy time": free_step,
            "send/recv, no policy time": sent(async_vec, 0.0, args.groups, secs),
            "processes, no policy time": independent_batches(n, t, secs, one_loop),
            "step, policy as long as a step": stepped(sync_vec, cost, secs),
            "send/recv, policy as long as a step": sent(async_vec, cost, args.groups, secs),
        }
        for name, rate in figures.items():
            rows.setdefault(name, []).append(rate)
        rows.setdefault("send/recv / processes, no policy time", []).append(
            figures["send/recv, no policy time"] / figures["processes, no policy time"])
        rows.setdefault("send/recv / step, policy as long as a step", []).append(
            figures["send/recv, policy as long as a step"]
            / figures["step, policy as long as a step"])
    print(f"{n} games, {t} threads, {args.groups} groups; medians of {args.rounds} rounds")
    for name, values in rows.items():
        value = statistics.median(values)
        text = f"{value:.2f}x" if " / " in name else f"{value:,.0f} turns/s"
        print(f"  {name:45} {text}")


if __name__ == "__main__":
    main()
