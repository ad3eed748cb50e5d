"""Trains sb3-contrib's MaskablePPO on the policy-value network, one seat against random
opponents, and gives its win share against them before and after training.

    pip install ".[train]"    # sb3-contrib, PyTorch (the CPU build: 1.6 GB), tqdm and rich
    python examples/train_maskable_ppo.py [--steps 200000] [--envs 16] [--threads 4] [--seed 0]

`KestrixPolicy` reads the planes and the pieces of `KestrixVecEnv`'s games, stepped together in
C++; the masks become each game's legal list, and the policy is a distribution over that list.
Rewards are the "win_share" mode: 1 for a win, shared in a tie, 0 otherwise, so that a policy no
better than random wins 0.25 a game against three random opponents. With `--log PATH` the win
share is measured every `--eval-every` steps and written to PATH as JSON lines, with the steps
and the training's wall time so far (evaluations left out), for `bench/sb3_plot.py`.
"""

from __future__ import annotations

import argparse
import json
import time
from typing import Any

import torch
from sb3_contrib import MaskablePPO
from stable_baselines3.common.callbacks import BaseCallback

from kestrix_rl.sb3 import KestrixPolicy, KestrixRolloutBuffer, KestrixVecEnv, win_share

# The settings of bench/README.md's learning curve: a small network, short rollouts and few
# epochs give several times the steps a second of larger ones, and learn as fast per step.
NET = {"channels": 16, "blocks": 2}
PPO = {"n_steps": 64, "batch_size": 256, "n_epochs": 4, "learning_rate": 3e-4}


class WinShareLog(BaseCallback):
    """Measures the win share every `every` steps, before a rollout, and writes it to
    `path` as a JSON line with the steps so far and the training's seconds, evaluations left
    out."""

    def __init__(self, path: str, every: int, games: int, seed: int, threads: int) -> None:
        super().__init__()
        self.path, self.every, self.games = path, every, games
        self.seed, self.threads = seed, threads
        self.next = 0
        self.evaluating = 0.0

    def _on_training_start(self) -> None:
        self.start = time.perf_counter()
        self.file = open(self.path, "w", encoding="utf-8")  # noqa: SIM115

    def _on_step(self) -> bool:
        return True

    def _on_rollout_start(self) -> None:
        # The policy has been trained on every step so far, which a rollout's end is not.
        if self.num_timesteps >= self.next:
            self._measure()

    def _on_training_end(self) -> None:
        if self.num_timesteps > self.next - self.every:
            self._measure()
        self.file.close()

    def _measure(self) -> None:
        began = time.perf_counter()
        share = win_share(self.model, self.games, seed=self.seed, threads=self.threads)
        line: dict[str, Any] = {"steps": self.num_timesteps,
                                "seconds": round(began - self.start - self.evaluating, 2),
                                "win_share": round(share.mean, 4),
                                "half_width": round(share.half_width, 4), "games": share.games}
        self.file.write(json.dumps(line) + "\n")
        self.file.flush()
        self.next = self.num_timesteps + self.every
        self.evaluating += time.perf_counter() - began


def shown(model: MaskablePPO, games: int, seed: int, threads: int) -> str:
    share = win_share(model, games, seed=seed, threads=threads)
    return f"{share.mean:.3f} +- {share.half_width:.3f} over {share.games} games"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=200_000, help="learner steps to train for")
    parser.add_argument("--envs", type=int, default=16, help="games stepped together")
    parser.add_argument("--threads", type=int, default=4,
                        help="PyTorch's threads, and the threads that step the games")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--games", type=int, default=400, help="games of each evaluation")
    parser.add_argument("--log", help="write the win share every --eval-every steps here")
    parser.add_argument("--eval-every", type=int, default=10_000)
    args = parser.parse_args()

    torch.set_num_threads(args.threads)
    env = KestrixVecEnv(args.envs, policies="random", reward_mode="win_share",
                        threads=args.threads, seed=args.seed)
    model = MaskablePPO(KestrixPolicy, env, rollout_buffer_class=KestrixRolloutBuffer,
                        policy_kwargs={"net_kwargs": NET}, seed=args.seed, **PPO)
    # Evaluations play games of their own, seeded apart from the training's.
    eval_seed = args.seed + 1_000_000
    print(f"win share per seat before training: {shown(model, args.games, eval_seed, args.threads)}")
    callback = (WinShareLog(args.log, args.eval_every, args.games, eval_seed, args.threads)
                if args.log else None)
    start = time.perf_counter()
    model.learn(total_timesteps=args.steps, callback=callback, progress_bar=True)
    took = time.perf_counter() - start - (callback.evaluating if callback else 0.0)
    ran = model.num_timesteps
    print(f"trained for {ran} steps in {took:.0f} s ({ran / took:,.0f} steps/s)")
    print(f"win share per seat after training:  {shown(model, args.games, eval_seed, args.threads)}")


if __name__ == "__main__":
    main()
