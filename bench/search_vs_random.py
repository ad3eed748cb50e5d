"""A first look at the search's strength, while the built-in opponents and the match runner are
elsewhere: the random-rollout search in one seat against three uniformly random players, the
seats rotated, beside a uniformly random player in the same seat against the same three.
Reports the mean "rank" reward of each with its 95 % interval.

    python bench/search_vs_random.py [--games 100] [--simulations 200] [--threads N]
"""

import argparse
import math
import random

from kestrix_rl import PyKestrix
from kestrix_rl.search import search


def legal(game):
    mask = game.observe(game.agent_selection).action_mask
    return [i for i, b in enumerate(mask) if b]


def play(seat, simulations, seed, threads):
    """One game with the search (or, at 0 simulations, a random player) in `seat`."""
    rng = random.Random(seed)
    game = PyKestrix()
    while not game.is_over:
        if game.terminations[game.agent_selection]:
            game.step(None)
        elif game.agent_selection == seat and simulations:
            [result] = search([game], simulations=simulations, temperature=0.0,
                              seed=rng.getrandbits(64), threads=threads)
            game.step(result.action)
        else:
            game.step(rng.choice(legal(game)))
    return game.outcome("rank")[seat]


def summary(rewards):
    mean = sum(rewards) / len(rewards)
    spread = math.sqrt(sum((r - mean) ** 2 for r in rewards) / (len(rewards) - 1))
    half = 1.96 * spread / math.sqrt(len(rewards))
    return f"{mean:.3f} [{mean - half:.3f}, {mean + half:.3f}]"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--games", type=int, default=100)
    parser.add_argument("--simulations", type=int, default=200)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    for simulations, name in ((args.simulations, "search"), (0, "random")):
        rewards = [play(g % 4, simulations, g, args.threads) for g in range(args.games)]
        print(f"{name} ({simulations} simulations): mean rank reward {summary(rewards)}")


if __name__ == "__main__":
    main()
