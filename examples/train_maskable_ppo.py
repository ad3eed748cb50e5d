"""Trains sb3-contrib's MaskablePPO on one seat against random opponents, then plays it in a
match against random, before and after training.

    pip install ".[train]"    # sb3-contrib, and with it PyTorch (several gigabytes)
    python examples/train_maskable_ppo.py [--steps 200000] [--games 400] [--seed 0]

The policy sees the planes of the seat environment's observation; the mask reaches MaskablePPO
through `action_masks()`, so that only legal placements are ever sampled. Rewards are the
"win_share" mode: 1 for a win, shared in a tie, 0 otherwise. The match gives the trained policy
two seats and random the other two, seats rotated, so a policy no better than random wins a
quarter of the games' shares per seat, 0.25.
"""

from __future__ import annotations

import argparse
import time

import gymnasium
import numpy as np
from sb3_contrib import MaskablePPO

from kestrix_rl.match import match
from kestrix_rl.seat import KestrixSeatEnv


class PlanesOnly(gymnasium.ObservationWrapper):
    """The planes alone as the network's input: the 36400-byte mask would be most of it."""

    def __init__(self, env: KestrixSeatEnv) -> None:
        super().__init__(env)
        self.observation_space = env.observation_space["observation"]

    def observation(self, observation: dict[str, np.ndarray]) -> np.ndarray:
        return observation["observation"]

    def action_masks(self) -> np.ndarray:
        return self.env.action_masks()


def as_policy(model: MaskablePPO):
    """The trained model as a match policy `(observation, mask) -> action`."""

    def policy(observation: np.ndarray, mask: np.ndarray) -> int:
        action, _ = model.predict(observation, action_masks=mask.astype(bool), deterministic=True)
        return int(action)

    policy.__qualname__ = "maskable_ppo"
    return policy


def win_share(model: MaskablePPO, games: int, seed: int) -> str:
    trained, random = match([as_policy(model), "random"], games=games, seed=seed)
    mine, theirs = trained.rewards["win_share"], random.rewards["win_share"]
    return f"{mine.mean:.3f} +- {mine.half_width:.3f} (random {theirs.mean:.3f})"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=200_000, help="learner steps to train for")
    parser.add_argument("--games", type=int, default=400, help="games of each match")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()

    env = PlanesOnly(KestrixSeatEnv(opponent="random", reward_mode="win_share"))
    model = MaskablePPO("MlpPolicy", env, n_steps=2048, batch_size=256, seed=args.seed, verbose=0)
    print(f"win share per seat before training: {win_share(model, args.games, args.seed)}")
    start = time.perf_counter()
    model.learn(total_timesteps=args.steps)
    took = time.perf_counter() - start
    print(f"trained for {args.steps} steps in {took:.0f} s ({args.steps / took:,.0f} steps/s)")
    print(f"win share per seat after training:  {win_share(model, args.games, args.seed + 1)}")


if __name__ == "__main__":
    main()
