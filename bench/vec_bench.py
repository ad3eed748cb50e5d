"""Turns per second of the batched environment against a Python loop over single games.

    python bench/vec_bench.py [--num-envs 256] [--seconds 1] [--rounds 5] [--threads N] [--steps K]
                              [--json FILE]

Every figure counts decisions: one turn is one agent to move choosing a legal action. Passes of
finished agents and restarts of ended games are part of the work but not counted as turns. The
policy is the same everywhere: a uniformly random legal action. In one run, side by side:

- the Python loop: num_envs `PyKestrix` games; for each, observe the agent to move, find the
  legal slots of its `action_mask` with numpy, pick one with `random`, `step` it, pass finished
  agents and reset an ended game. The mask is read as booleans: numpy finds the nonzero entries
  of a bool array several times faster than those of a uint8 array, and the loop compared with
  should be the fastest a user would write. The same loop reading the mask as uint8 is shown
  too, as the loop a user would write first, and the loop that reads no observation but the
  compact legal list of `legal_actions(game, agent)`;
- `VecKestrix.step_random`: the choice made in C++, with no view of the batch's arrays alive, as
  in a rollout that reads only the rewards; and on 1 thread with a view of the planes alive, as
  a policy that reads observations holds one: then every step writes the planes and the legal
  lists too; with `steps=K` (`--steps`, default 16), K turns a call; and on all cores beside an
  idle batch of as many threads in the same process, whose helpers sleep meanwhile;
- `VecKestrix.step` with a numpy policy over `legal_actions` / `legal_offsets`;

each batched mode with 1 thread and with all cores (`--threads`, default `os.cpu_count()`).
Next to them, as the ceilings that the machine allows at that moment, `--threads` processes
each stepping a batch of num_envs / threads games on 1 thread, all at once: the speedup of the
same work with no pool and no shared interpreter in it; and `--threads` processes each stepping
num_envs games on 1 thread: how far the machine itself scales this work when nothing is shared
and every core has a whole batch. On a shared machine other tenants take from them, and they
show how much. A thread may also run slower for a while after every core has been busy (on one
machine by 40 % for more than a second), and the single-thread modes follow the all-core ones of
the round before: then every scaling here comes out higher than against a thread alone.
Each mode runs for about `--seconds` after a warm-up. The modes take turns, round after round
(`--rounds`), so that a change in the machine's load affects all of them alike; every figure is
the median over the rounds, and every ratio the median of the ratios within a round. On Linux
the column "stolen" is the share of the machine's CPU time that a virtual machine's host gave to
other work while the mode ran: threads that wait for each other at every step feel it more than
independent processes do. Needs numpy and the installed package; run it outside the source tree.
"""

from __future__ import annotations

import argparse
import json
import multiprocessing
import os
import random
import statistics
import time

import numpy as np

from kestrix_rl import PyKestrix, VecKestrix, legal_actions


def python_loop(num_envs: int, seconds: float, seed: int, mask_dtype=np.bool_) -> float:
    """Turns per second of the loop an RL user writes around single games."""
    rng = random.Random(seed)
    games = [PyKestrix() for _ in range(num_envs)]

    def turn(game: PyKestrix) -> None:
        mask = np.frombuffer(game.observe(game.agent_selection).action_mask, dtype=mask_dtype)
        legal = np.flatnonzero(mask)
        game.step(int(legal[rng.randrange(len(legal))]))
        while not game.is_over and game.terminations[game.agent_selection]:
            game.step(None)
        if game.is_over:
            game.reset()

    return timed(lambda: [turn(game) for game in games], num_envs, seconds)


def python_legal_loop(num_envs: int, seconds: float, seed: int) -> float:
    """Turns per second of the same loop drawing from the compact legal list, with no mask."""
    rng = random.Random(seed)
    games = [PyKestrix() for _ in range(num_envs)]

    def turn(game: PyKestrix) -> None:
        legal = legal_actions(game, game.agent_selection)
        game.step(legal[rng.randrange(len(legal))])
        while not game.is_over and game.terminations[game.agent_selection]:
            game.step(None)
        if game.is_over:
            game.reset()

    return timed(lambda: [turn(game) for game in games], num_envs, seconds)


def random_steps(vec: VecKestrix, seconds: float) -> float:
    return timed(vec.step_random, vec.num_envs, seconds)


def several_random_steps(vec: VecKestrix, steps: int, seconds: float) -> float:
    return timed(lambda: vec.step_random(steps=steps), vec.num_envs * steps, seconds)


def random_steps_beside_idle(vec: VecKestrix, seconds: float) -> float:
    idle = VecKestrix(vec.num_envs, threads=vec.threads, seed=2)
    idle.step_random()
    time.sleep(0.01)  # long enough for its helpers to fall asleep
    rate = random_steps(vec, seconds)
    del idle
    return rate


def watched_random_steps(vec: VecKestrix, seconds: float) -> float:
    planes = vec.planes  # alive until the return: every step keeps the rows up to date
    rate = timed(vec.step_random, vec.num_envs, seconds)
    del planes
    return rate


def numpy_policy_steps(vec: VecKestrix, seconds: float, seed: int) -> float:
    """Turns per second of `step` with the choice made in numpy over the compact legal lists."""
    rng = np.random.default_rng(seed)
    offsets = np.asarray(vec.legal_offsets)  # a view: updated in place by every step

    def step() -> None:
        starts = offsets[:-1]
        picks = starts + (rng.random(vec.num_envs) * (offsets[1:] - starts)).astype(np.int64)
        vec.step(np.asarray(vec.legal_actions)[picks])

    return timed(step, vec.num_envs, seconds)


def independent_batches(num_envs: int, processes: int, seconds: float, target=None) -> float:
    """Turns per second of `processes` single-thread batches stepped side by side, each by
    target(num_envs, seconds, start, rates) (one_batch by default), which waits at the barrier
    `start` and puts its rate in `rates`."""
    context = multiprocessing.get_context("spawn")
    start = context.Barrier(processes)
    rates = context.Queue()
    workers = [context.Process(target=target or one_batch,
                               args=(max(num_envs // processes, 1), seconds, start, rates))
               for _ in range(processes)]
    for worker in workers:
        worker.start()
    total = sum(rates.get() for _ in workers)
    for worker in workers:
        worker.join()
    return total


def one_batch(num_envs: int, seconds: float, start, rates) -> None:
    vec = VecKestrix(num_envs, threads=1, seed=os.getpid())
    random_steps(vec, 0.05)
    start.wait()
    rates.put(random_steps(vec, seconds))


def cpu_ticks():
    """(stolen, all) CPU time of the machine so far in clock ticks, where Linux tells; else None."""
    try:
        with open("/proc/stat") as f:
            ticks = [int(field) for field in f.readline().split()[1:9]]
    except (OSError, ValueError):
        return None
    return ticks[7], sum(ticks)


def timed(call, turns_per_call: int, seconds: float) -> float:
    for _ in range(3):
        call()
    calls = 0
    start = time.perf_counter()
    while True:
        call()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return calls * turns_per_call / elapsed


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num-envs", type=int, default=256)
    parser.add_argument("--seconds", type=float, default=1.0, help="per measurement")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--steps", type=int, default=16, help="turns a call of step_random")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    n, secs, t, k = args.num_envs, args.seconds, args.threads, args.steps

    batches = {1: VecKestrix(n, threads=1, seed=1), t: VecKestrix(n, threads=t, seed=1)}
    modes = {
        "python_loop": lambda: python_loop(n, secs, 1),
        "python_loop_uint8": lambda: python_loop(n, secs, 1, np.uint8),
        "python_legal_loop": lambda: python_legal_loop(n, secs, 1),
        "step_random_1": lambda: random_steps(batches[1], secs),
        f"step_random_{t}": lambda: random_steps(batches[t], secs),
        f"step_random_idle_beside_{t}": lambda: random_steps_beside_idle(batches[t], secs),
        "step_random_k_1": lambda: several_random_steps(batches[1], k, secs),
        f"step_random_k_{t}": lambda: several_random_steps(batches[t], k, secs),
        "step_random_watched_1": lambda: watched_random_steps(batches[1], secs),
        "step_numpy_1": lambda: numpy_policy_steps(batches[1], secs, 2),
        f"step_numpy_{t}": lambda: numpy_policy_steps(batches[t], secs, 2),
        f"independent_{t}": lambda: independent_batches(n, t, secs),
        f"whole_batches_{t}": lambda: independent_batches(n * t, t, secs),
    }
    load_at_start = os.getloadavg()
    ticks = {name: [0, 0] for name in modes}  # stolen and all CPU ticks while the mode ran

    def run(name):
        before = cpu_ticks()
        rate = modes[name]()
        after = cpu_ticks()
        if before and after:
            ticks[name][0] += after[0] - before[0]
            ticks[name][1] += after[1] - before[1]
        return rate

    rounds = [{name: run(name) for name in modes} for _ in range(args.rounds)]

    def median(key) -> float:
        return statistics.median(key(r) for r in rounds)

    figures = {"num_envs": n, "threads": t, "cpu_count": os.cpu_count(), "rounds": rounds,
               "load_average_at_start": load_at_start, "load_average_at_end": os.getloadavg()}
    print(f"num_envs {n}, {t} threads for all cores ({os.cpu_count()} CPUs), {args.rounds} "
          f"rounds, load average {load_at_start[0]:.1f} at the start, "
          f"{figures['load_average_at_end'][0]:.1f} at the end")
    print(f"{'mode':36} {'turns/s':>12} {'x Python loop':>14} {'stolen':>7}")
    labels = {"python_loop": "Python loop over PyKestrix",
              "python_loop_uint8": "the same, mask read as uint8",
              "python_legal_loop": "the same, legal_actions, no mask",
              "step_random_1": "step_random, 1 thread",
              f"step_random_{t}": f"step_random, {t} threads",
              f"step_random_idle_beside_{t}": "the same, an idle batch beside",
              "step_random_k_1": f"step_random, steps={k}, 1 thread",
              f"step_random_k_{t}": f"step_random, steps={k}, {t} threads",
              "step_random_watched_1": "the same, planes watched, 1 thread",
              "step_numpy_1": "step + numpy policy, 1 thread",
              f"step_numpy_{t}": f"step + numpy policy, {t} threads",
              f"independent_{t}": f"{t} processes, {max(n // t, 1)} games each",
              f"whole_batches_{t}": f"{t} processes, {n} games each"}
    for name, label in labels.items():
        rate = median(lambda r: r[name])
        ratio = median(lambda r: r[name] / r["python_loop"])
        stolen, everything = ticks[name]
        share = stolen / everything if everything else 0.0
        figures[name] = rate
        figures[f"{name}_vs_python_loop"] = ratio
        figures[f"{name}_stolen"] = share
        print(f"{label:36} {rate:12,.0f} {ratio:14.1f} {share:7.0%}")
    for mode, top, base in (("step_random", f"step_random_{t}", "step_random_1"),
                            (f"step_random steps={k}", f"step_random_k_{t}", "step_random_k_1"),
                            ("step_numpy", f"step_numpy_{t}", "step_numpy_1"),
                            ("ceiling", f"independent_{t}", "step_random_1"),
                            ("machine", f"whole_batches_{t}", "step_random_1")):
        scaling = median(lambda r: r[top] / r[base])
        figures[f"{mode}_scaling"] = scaling
        print(f"scaling of {mode} from 1 to {t} threads: {scaling:.2f}x "
              f"({scaling / t:.2f} x threads)")
    for name, top, base in (
            ("all threads against the processes' ceiling", f"step_random_{t}", f"independent_{t}"),
            (f"the same with steps={k}", f"step_random_k_{t}", f"independent_{t}"),
            ("beside an idle batch against alone", f"step_random_idle_beside_{t}",
             f"step_random_{t}")):
        ratio = median(lambda r: r[top] / r[base])
        figures[f"{top}_vs_{base}"] = ratio
        print(f"{name}: {ratio:.2f}x")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)


if __name__ == "__main__":
    main()
