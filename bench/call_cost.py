"""The cost of one call of the batch members whose arguments are bound, in two or more builds.

    python bench/call_cost.py PYTHON [PYTHON ...] [--rounds 7] [--cpu N]

Each PYTHON is an interpreter with its own build of the package installed (for example one of
the code before a change and one after). Round by round each of them, in turn, runs one process
that times each call on a batch of one game with `timeit` (the minimum of 7 repeats, pinned to
CPU `--cpu` where the platform allows); printed: the minimum over the rounds of each call in
each build, in nanoseconds. `step` replays a game that step_random played, the batch reset
before each repeat. Run it outside the source tree.
"""

from __future__ import annotations

import argparse
import json
import subprocess

CHILD = """
import json, timeit
import numpy as np
from kestrix_rl._vec import SeatKestrix, VecKestrix

def best(statement, setup=lambda: None, number=2000):
    times = []
    for _ in range(7):
        setup()
        times.append(timeit.timeit(statement, number=number) / number * 1e9)
    return min(times)

vec = VecKestrix(1, seed=1)
turns = []
for _ in range(2000):
    vec.step_random()
    turns.append(np.asarray(vec.actions).copy())
replay = iter(())

def rewind():
    global replay
    vec.reset()
    replay = iter(turns)

seat = SeatKestrix(1, seed=1)
print(json.dumps({
    "VecKestrix.step(actions)": best(lambda: vec.step(next(replay)), rewind),
    "VecKestrix.step_random()": best(vec.step_random),
    "VecKestrix.step_random(steps=1)": best(lambda: vec.step_random(steps=1)),
    "VecKestrix.reset()": best(vec.reset),
    "SeatKestrix.reset(seed=1)": best(lambda: seat.reset(seed=1)),
}))
"""


def costs(python: str, cpu: int | None) -> dict[str, float]:
    command = [python, "-c", CHILD]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu), *command]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return dict(json.loads(out))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pythons", nargs="+")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpu", type=int, default=None)
    args = parser.parse_args()
    best: list[dict[str, float]] = [{} for _ in args.pythons]
    for _ in range(args.rounds):
        for k, python in enumerate(args.pythons):
            for call, ns in costs(python, args.cpu).items():
                best[k][call] = min(ns, best[k].get(call, ns))
    width = max(len(call) for call in best[0])
    print(f"{'call':<{width}}" + "".join(f"{f'build {k + 1} (ns)':>16}" for k in range(len(best))))
    for call in best[0]:
        print(f"{call:<{width}}" + "".join(f"{b[call]:>16.0f}" for b in best))


if __name__ == "__main__":
    main()
