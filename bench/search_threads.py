"""The random-rollout search on n threads against the machine's own ceiling, in one run: one
process searching 16 roots a thread on n threads, beside n independent processes searching 16
roots each on one thread, both as a multiple of n times one thread of the same run.

    python bench/search_threads.py [--threads 8,13,15] [--simulations 128] [--kept]

The roots are mid-game positions: games of a batch after 20 random turns each. Each process
times one search() call, which starts its threads and trees; with --kept, a second call of a
Searcher that has made the same search once, whose threads and trees are ready. The n
processes are made ready first, and then all start their timed search at once, so that they
contend for the machine as the n threads do.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time

ROOTS_PER_THREAD = 16

# Prints "ready", waits for a line, then prints the simulations per second of one search of
# `roots` roots on `threads` threads.
CHILD = r"""
import sys, time
from kestrix_rl import VecKestrix
from kestrix_rl.search import Searcher, search
roots, threads, simulations, kept = map(int, sys.argv[1:5])
batch = VecKestrix(roots, seed=7)
batch.step_random(steps=20)
games = [batch.copy_game(i) for i in range(roots)]
if kept:
    searcher = Searcher(threads)
    searcher.search(games, simulations=simulations, seed=1)
    run = lambda: searcher.search(games, simulations=simulations, seed=1)
else:
    search(games[:threads], simulations=16, seed=0, threads=threads)
    run = lambda: search(games, simulations=simulations, seed=1, threads=threads)
print("ready", flush=True)
sys.stdin.readline()
start = time.perf_counter()
run()
print(roots * simulations / (time.perf_counter() - start))
"""

def rates(count: int, roots: int, threads: int, simulations: int, kept: bool) -> list[float]:
    """The rates of `count` processes that search at the same time."""
    command = [sys.executable, "-c", CHILD, str(roots), str(threads), str(simulations),
               str(int(kept))]
    processes = [subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True) for _ in range(count)]
    for process in processes:
        assert process.stdout.readline() == "ready\n"
    for process in processes:
        process.stdin.write("go\n")
        process.stdin.flush()
    return [float(process.communicate()[0]) for process in processes]


def rate(roots: int, threads: int, simulations: int, kept: bool) -> float:
    return rates(1, roots, threads, simulations, kept)[0]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", default="8,13,15", help="comma-separated thread counts")
    parser.add_argument("--simulations", type=int, default=128)
    parser.add_argument("--kept", action="store_true", help="time a kept Searcher's second call")
    args = parser.parse_args()
    sims, kept = args.simulations, args.kept
    print("threads  one thread/s  one process, n threads  n processes  share of the processes"
          "  load average")
    for n in (int(t) for t in args.threads.split(",")):
        one = rate(ROOTS_PER_THREAD, 1, sims, kept)
        processes = sum(rates(n, ROOTS_PER_THREAD, 1, sims, kept))
        pool = rate(ROOTS_PER_THREAD * n, n, sims, kept)
        one = (one + rate(ROOTS_PER_THREAD, 1, sims, kept)) / 2
        print(f"{n:7d}  {one:12,.0f}  {pool / one / n:18.2f} x n  {processes / one / n:7.2f} x n"
              f"  {pool / processes:12.2f}  {os.getloadavg()[0]:.1f}")
        time.sleep(1)


if __name__ == "__main__":
    main()
