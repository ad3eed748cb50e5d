"""Time per step of our PettingZoo environment beside PettingZoo's own tic-tac-toe, in one run.

Both are driven by the same loop: for the selected agent, `last()`, then a random legal action
drawn from the observation's action mask with `action_space(agent).sample(mask)` (None for a
done agent), then `step`; a finished game is reset. The drawing is also timed on its own: it is
Gymnasium's work, and its cost grows with the size of the mask (36400 entries here, 9 there).
Ours is also driven by the faster path its documentation gives, drawing from the legal list in
`infos[agent]["legal_actions"]` (of `env(legal_actions=True)`) with `random.Random`. Rounds of
all alternate, so that a change in the machine's load shows in each; the median round of each is
reported.

    python bench/pettingzoo_bench.py [--steps N] [--rounds R]

Needs the `pettingzoo` extra and pygame, which PettingZoo's tic-tac-toe imports.
"""

from __future__ import annotations

import argparse
import random
import statistics
import time
from collections.abc import Callable

from pettingzoo.classic import tictactoe_v3

from kestrix_rl import pettingzoo as kestrix_pettingzoo


def round_times(make: Callable[[], object], steps: int, seed: int,
                from_list: bool = False) -> tuple[float, float]:
    """(seconds per step, of which seconds drawing the action) over `steps` steps; the action
    drawn from the mask, or `from_list` from the info's legal list."""
    clock = time.perf_counter
    rng = random.Random(seed)
    env = make()
    env.reset(seed=seed)
    done = 0
    drawing = 0.0
    start = clock()
    while done < steps:
        for agent in env.agent_iter():
            observation, _, terminated, truncated, info = env.last()
            if terminated or truncated:
                action = None
            elif from_list:
                before = clock()
                legal = info["legal_actions"]
                action = legal[rng.randrange(len(legal))]
                drawing += clock() - before
            else:
                before = clock()
                action = env.action_space(agent).sample(observation["action_mask"])
                drawing += clock() - before
            env.step(action)
            done += 1
        env.reset()
    return (clock() - start) / done, drawing / done


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--steps", type=int, default=5000, help="steps per round (default 5000)")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of each (default 9)")
    args = parser.parse_args()

    envs = {"kestrix_v0": kestrix_pettingzoo.env, "tictactoe_v3": tictactoe_v3.env}
    rounds: dict[str, list[tuple[float, float]]] = {name: [] for name in [*envs, "kestrix list"]}
    for seed in range(args.rounds):
        for name, make in envs.items():
            rounds[name].append(round_times(make, args.steps, seed))
        rounds["kestrix list"].append(round_times(
            lambda: kestrix_pettingzoo.env(legal_actions=True), args.steps, seed, from_list=True))
    figures = {}
    print(f"{'':14} {'per step':>10} {'drawing':>10} {'the rest':>10}   (microseconds)")
    for name, times in rounds.items():
        step = statistics.median(t for t, _ in times)
        drawing = statistics.median(d for _, d in times)
        figures[name] = (step, step - drawing)
        print(f"{name:<14} {step * 1e6:10.1f} {drawing * 1e6:10.1f} {(step - drawing) * 1e6:10.1f}")
    ours, theirs, _ = figures.values()
    print(f"ratio per step {ours[0] / theirs[0]:10.2f}x  (kestrix_v0 / tictactoe_v3, target 1.00x)")
    print(f"ratio of the rest {ours[1] / theirs[1]:7.2f}x  (the steps without the drawing)")


if __name__ == "__main__":
    main()
