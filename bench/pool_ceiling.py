"""One batch on many threads against as many independent processes, run after run.

    python bench/pool_ceiling.py [--num-envs 1024 256] [--threads N] [--steps 16] [--runs 5]
                                 [--seconds 1] [--package DIR ...]

Each run measures, side by side and one after the other, `VecKestrix.step_random(steps=K)` of
num_envs games on `--threads` threads (default `os.cpu_count()`), and as its ceiling `--threads`
processes that each step num_envs / threads games on one thread at the same time, and prints both
rates, their ratio and the load average. The pool runs in a fresh process every run, as a user's
program would start it: what a process's threads find at their start (the cores they land on,
the addresses of their arrays) then varies from run to run as it does for users. The last lines
give the median and the worst ratio of each size. `--package DIR` measures the pool of the
kestrix_rl found in DIR instead of the installed one (several: each in turn, beside the same
ceiling), to compare two builds in one run. Turns are counted as in vec_bench.py. On a machine
that runs other work the pool loses most: note the load, and repeat when it is high.
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import statistics
import sys
import time

CONTEXT = multiprocessing.get_context("spawn")


def rate(vec, steps: int, seconds: float) -> float:
    """Turns per second of step_random(steps=steps) on `vec` over about `seconds`."""
    calls = 0
    start = time.perf_counter()
    while True:
        vec.step_random(steps=steps)
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return calls * vec.num_envs * steps / elapsed


def pool(package, num_envs, threads, steps, seconds, rates) -> None:
    if package:
        sys.path.insert(0, package)
    from kestrix_rl import VecKestrix
    vec = VecKestrix(num_envs, threads=threads, seed=1)
    rate(vec, steps, 0.2)
    rates.put(rate(vec, steps, seconds))


def one_process(num_envs, steps, seconds, start, rates) -> None:
    from kestrix_rl import VecKestrix
    vec = VecKestrix(num_envs, threads=1, seed=os.getpid())
    rate(vec, steps, 0.05)
    start.wait()
    rates.put(rate(vec, steps, seconds))


def run_pool(package, num_envs, threads, steps, seconds) -> float:
    rates = CONTEXT.Queue()
    process = CONTEXT.Process(target=pool,
                              args=(package, num_envs, threads, steps, seconds, rates))
    process.start()
    result = rates.get()
    process.join()
    return result


def run_processes(num_envs, processes, steps, seconds) -> float:
    start, rates = CONTEXT.Barrier(processes), CONTEXT.Queue()
    workers = [CONTEXT.Process(target=one_process,
                               args=(max(num_envs // processes, 1), steps, seconds, start, rates))
               for _ in range(processes)]
    for worker in workers:
        worker.start()
    total = sum(rates.get() for _ in workers)
    for worker in workers:
        worker.join()
    return total


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num-envs", type=int, nargs="+", default=[1024, 256])
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--steps", type=int, default=16, help="turns a call of step_random")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=1.0, help="per measurement")
    parser.add_argument("--package", nargs="+", default=[""],
                        help="directories holding the kestrix_rl to measure ('' the installed)")
    args = parser.parse_args()
    t, k = args.threads, args.steps
    names = [package or "installed" for package in args.package]
    print(f"{t} threads against {t} processes, steps={k}, {args.runs} runs, "
          f"{os.cpu_count()} CPUs")
    for n in args.num_envs:
        ratios = {name: [] for name in names}
        print(f"{n} games: {'run':>3} {'processes':>10} " +
              " ".join(f"{name + ' threads':>22} {'ratio':>5}" for name in names) + "  load")
        for run in range(1, args.runs + 1):
            ceiling = run_processes(n, t, k, args.seconds)
            cells = []
            for name, package in zip(names, args.package):
                threads = run_pool(package, n, t, k, args.seconds)
                ratios[name].append(threads / ceiling)
                cells.append(f"{threads:22,.0f} {threads / ceiling:5.2f}")
            print(f"{'':{len(str(n)) + 7}} {run:3} {ceiling:10,.0f} " + " ".join(cells) +
                  f"  {os.getloadavg()[0]:.1f}", flush=True)
        for name in names:
            print(f"{n} games, {name}: median {statistics.median(ratios[name]):.2f}, "
                  f"worst {min(ratios[name]):.2f} of the processes' ceiling")


if __name__ == "__main__":
    main()
