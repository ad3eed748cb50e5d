"""Turns per second of `step_random` on one thread in two or more installed builds, side by side.

    python bench/compare_builds.py PYTHON [PYTHON ...] [--num-envs 256] [--seconds 1] [--rounds 7]
                                   [--cpu N]

Each PYTHON is an interpreter with its own build of the package installed (a venv each, for
example one of the code before a change and one after). Round by round each of them, in turn,
runs one process that steps a batch of `--num-envs` games on one thread for `--seconds`, pinned
to CPU `--cpu` where the platform allows, so that a change in the machine's load affects every
build alike. Printed: each build's median, and the median over the rounds of its ratio to the
first build of the same round. Run it outside the source tree.
"""

from __future__ import annotations

import argparse
import statistics
import subprocess

CHILD = """
import sys, time
from kestrix_rl import VecKestrix
vec = VecKestrix(int(sys.argv[1]), threads=1, seed=1)
seconds = float(sys.argv[2])
for _ in range(20):
    vec.step_random()
calls, start = 0, time.perf_counter()
while time.perf_counter() - start < seconds:
    vec.step_random()
    calls += 1
print(calls * vec.num_envs / (time.perf_counter() - start))
"""


def rate(python: str, num_envs: int, seconds: float, cpu: int | None) -> float:
    command = [python, "-c", CHILD, str(num_envs), str(seconds)]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu), *command]
    return float(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pythons", nargs="+")
    parser.add_argument("--num-envs", type=int, default=256)
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpu", type=int, help="the CPU to pin every process to (Linux)")
    args = parser.parse_args()
    rounds = [[rate(p, args.num_envs, args.seconds, args.cpu) for p in args.pythons]
              for _ in range(args.rounds)]
    for k, python in enumerate(args.pythons):
        median = statistics.median(r[k] for r in rounds)
        ratio = statistics.median(r[k] / r[0] for r in rounds)
        print(f"{median:12,.0f} turns/s  {ratio:5.2f}x  {python}")


if __name__ == "__main__":
    main()
