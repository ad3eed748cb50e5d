"""Learner turns per second of the single-seat vector environment against the single-seat
`gymnasium.Env` loop.

    python bench/seat_bench.py [--num-envs 64] [--opponent random] [--seconds 1] [--rounds 5]
                               [--threads N] [--json FILE]

One learner turn is one `step` of the learner: its placement and every opponent move up to its
next decision (or the end of the game and the start of the next). In one run, round by round:

- the single env: `gymnasium.make("kestrix_rl.seat:Kestrix-v0")`, Gymnasium's own wrappers
  included, reset whenever an episode ends;
- `KestrixSeatVectorEnv` with `num_envs` games on 1 thread, its observations copied (the
  default) and as views (`copy=False`), and on `--threads` threads with views.

The learner's policy is the same everywhere, a uniformly random legal action found with numpy in
the mask (read as booleans), but its time is left out: each figure counts only the time spent
inside `step` (and `reset` in the single env), so that the figures compare the environments and
not the policy. The whole loop's rate, policy included, is printed beside them. The modes take
turns round after round; every figure is the median over the rounds and every ratio the median
of the ratios within a round. Needs numpy and the installed package; run it outside the source
tree.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import time

import gymnasium
import numpy as np

from kestrix_rl.seat import KestrixSeatVectorEnv


def legal_pick(rng, mask):
    legal = np.flatnonzero(mask.view(np.bool_))
    return int(legal[rng.integers(len(legal))])


def single_env(opponent: str, seconds: float, seed: int) -> tuple[float, float]:
    """(turns per second inside the environment, turns per second of the whole loop)."""
    env = gymnasium.make("kestrix_rl.seat:Kestrix-v0", opponent=opponent)
    rng = np.random.default_rng(seed)
    observation, _ = env.reset(seed=seed)
    inside = 0
    turns = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        action = legal_pick(rng, observation["action_mask"])
        t0 = time.perf_counter_ns()
        observation, _, terminated, _, _ = env.step(action)
        if terminated:
            observation, _ = env.reset()
        inside += time.perf_counter_ns() - t0
        turns += 1
    return turns / (inside / 1e9), turns / (time.perf_counter() - start)


def vector_env(vec: KestrixSeatVectorEnv, seconds: float, seed: int) -> tuple[float, float]:
    rng = np.random.default_rng(seed)
    observations, _ = vec.reset(seed=seed)
    inside = 0
    turns = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        actions = np.array([legal_pick(rng, m) for m in observations["action_mask"]])
        t0 = time.perf_counter_ns()
        observations, _, _, _, _ = vec.step(actions)
        inside += time.perf_counter_ns() - t0
        turns += vec.num_envs
    return turns / (inside / 1e9), turns / (time.perf_counter() - start)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num-envs", type=int, default=64)
    parser.add_argument("--opponent", default="random", choices=("random", "greedy"))
    parser.add_argument("--seconds", type=float, default=1.0, help="per measurement")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    n, opp, secs, t = args.num_envs, args.opponent, args.seconds, args.threads

    vecs = {
        "vector_1": KestrixSeatVectorEnv(n, opponent=opp, threads=1),
        "vector_views_1": KestrixSeatVectorEnv(n, opponent=opp, threads=1, copy=False),
        f"vector_views_{t}": KestrixSeatVectorEnv(n, opponent=opp, threads=t, copy=False),
    }
    modes = {"single": lambda k: single_env(opp, secs, k)}
    for name, vec in vecs.items():
        modes[name] = lambda k, vec=vec: vector_env(vec, secs, k)
    rounds = [{name: mode(k) for name, mode in modes.items()} for k in range(args.rounds)]

    def median(key) -> float:
        return statistics.median(key(r) for r in rounds)

    labels = {
        "single": "single env (gymnasium.make)",
        "vector_1": f"vector env, {n} games, 1 thread",
        "vector_views_1": "the same, copy=False",
        f"vector_views_{t}": f"the same, {t} threads",
    }
    figures = {"num_envs": n, "opponent": opp, "threads": t, "rounds": rounds}
    print(f"{opp} opponents, {n} games, {args.rounds} rounds of {secs:g} s, load average "
          f"{os.getloadavg()[0]:.1f}")
    print(f"{'mode':36} {'in step/s':>11} {'x single':>9} {'loop/s':>10} {'x single':>9}")
    for name, label in labels.items():
        inside, loop = median(lambda r: r[name][0]), median(lambda r: r[name][1])
        ratio = median(lambda r: r[name][0] / r["single"][0])
        loop_ratio = median(lambda r: r[name][1] / r["single"][1])
        figures[name] = {"inside": inside, "loop": loop, "ratio": ratio, "loop_ratio": loop_ratio}
        print(f"{label:36} {inside:11,.0f} {ratio:9.1f} {loop:10,.0f} {loop_ratio:9.1f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)


if __name__ == "__main__":
    main()
