"""Resident memory of a batch per game, part by part, as Linux counts it (VmRSS).

    python bench/batch_memory.py [--num-envs 100000] [--threads 4] [--json FILE]

Each class is measured in a process of its own, stage after stage, every view of a stage held
through the stages after it, so that each line adds one part of the batch to the lines above:

- VecKestrix: constructed (the games, their cells in every frame and the rows that are always
  kept); three `step_random` calls with no view alive; a view of `legal_actions` and
  `legal_offsets` (the legal lists: each game's own and the compact list); a view of `planes`;
  a view of `action_mask`; three `step_random` calls with every view alive.
- SeatKestrix: constructed; 60 `step` calls of random actions with no view alive, which list
  every game's legal actions to check the actions and write the final planes of the episodes
  that end (most games end one in 60 turns of their learner); then the same views.

Every figure is the growth of the process's resident memory since just before the batch was
constructed, divided by the number of games; the time is that of the stage. Needs the installed
package (numpy for the SeatKestrix stages); run it outside the source tree.
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import time


def resident() -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS in /proc/self/status")


VIEWS = [("legal_actions and legal_offsets", ("legal_actions", "legal_offsets")),
         ("planes", ("planes",)), ("action_mask", ("action_mask",))]


def stages(make, play, played: str, again: bool):
    """The stages of one batch: made by make(), played by play(batch) with no view alive, each
    of VIEWS taken and held, and where `again`, played once more with every view alive."""
    held = []
    batch = None

    def construct():
        nonlocal batch
        batch = make()

    def hold(names):
        return lambda: held.extend(getattr(batch, name) for name in names)

    return ([("constructed", construct), (f"{played}, no view", lambda: play(batch))]
            + [(stage, hold(names)) for stage, names in VIEWS]
            + ([(f"{played}, every view", lambda: play(batch))] if again else []))


def vec_stages(n: int, threads: int):
    from kestrix_rl import VecKestrix

    def random_steps(batch):
        for _ in range(3):
            batch.step_random()

    return stages(lambda: VecKestrix(n, threads=threads, seed=1), random_steps, "3 step_random",
                  again=True)


def seat_stages(n: int, threads: int):
    import numpy as np
    from kestrix_rl._vec import SeatKestrix

    def steps(batch):
        for _ in range(60):
            batch.step(np.asarray(batch.choose("random")))

    return stages(lambda: SeatKestrix(n, threads=threads, seed=1), steps, "60 step", again=False)


def measure(cls: str, n: int, threads: int) -> list[dict]:
    stages = (vec_stages if cls == "VecKestrix" else seat_stages)(n, threads)
    start = resident()
    rows = []
    for name, stage in stages:
        began = time.perf_counter()
        stage()
        seconds = time.perf_counter() - began
        rows.append({"stage": name, "bytes_per_game": (resident() - start) / n,
                     "seconds": seconds})
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num-envs", type=int, default=100_000)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--measure", help=argparse.SUPPRESS)  # the child's class
    args = parser.parse_args()
    if args.measure:
        print(json.dumps(measure(args.measure, args.num_envs, args.threads)))
        return

    figures = {"num_envs": args.num_envs, "threads": args.threads}
    for cls in ("VecKestrix", "SeatKestrix"):
        child = subprocess.run(
            [sys.executable, __file__, "--measure", cls, "--num-envs", str(args.num_envs),
             "--threads", str(args.threads)], check=True, capture_output=True, text=True)
        figures[cls] = json.loads(child.stdout)
    print(f"{args.num_envs} games, {args.threads} threads: resident bytes per game after each "
          "stage, every view held from its stage on")
    for cls in ("VecKestrix", "SeatKestrix"):
        print(f"\n{cls}")
        last = 0.0
        for row in figures[cls]:
            added = row["bytes_per_game"] - last
            last = row["bytes_per_game"]
            print(f"  {row['stage']:<34} {row['bytes_per_game']:>8.0f}  ({added:+8.0f})  "
                  f"{row['seconds']:7.2f} s")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
