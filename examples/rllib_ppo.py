"""PPO with action masking on this game in RLlib, one policy shared by the four seats.

    pip install ".[rllib]" torch
    python examples/rllib_ppo.py [--iterations 2] [--env-runners 2] [--reward-mode rank]

The environment is `kestrix_rl.rllib.rllib_env`: its observations are the Dict of
"observations" and "action_mask" that RLlib's action-masking module reads, and the module's
convolutional encoder reads the 20 x 20 board with its 12 planes as channels. Ray runs on a
local cluster of this machine that listens on loopback only, reports no usage statistics and is
shut down at the end.
"""

from __future__ import annotations

import os

os.environ.update(RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER="0", RAY_USAGE_STATS_ENABLED="0",
                  RAY_USAGE_STATS_REPORT_URL="http://127.0.0.1:9/")

import argparse

import ray
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.core.rl_module.multi_rl_module import MultiRLModuleSpec
from ray.rllib.core.rl_module.rl_module import RLModuleSpec
from ray.rllib.examples.rl_modules.classes.action_masking_rlm import ActionMaskingTorchRLModule
from ray.tune.registry import register_env

from kestrix_rl.rllib import rllib_env


def ppo_config(reward_mode: str, env_runners: int) -> PPOConfig:
    module = RLModuleSpec(module_class=ActionMaskingTorchRLModule, model_config={
        "conv_filters": [[32, 3, 1], [64, 3, 2], [64, 3, 2]], "head_fcnet_hiddens": [256]})
    return (
        PPOConfig()
        # RLlib's check of a new environment steps an action drawn without the mask, which the
        # environment ends the game for as an illegal move.
        .environment("kestrix", env_config={"reward_mode": reward_mode}, disable_env_checking=True)
        .multi_agent(policies={"shared"},
                     policy_mapping_fn=lambda agent_id, *args, **kwargs: "shared")
        .rl_module(rl_module_spec=MultiRLModuleSpec(rl_module_specs={"shared": module}))
        .env_runners(num_env_runners=env_runners)
        .training(train_batch_size_per_learner=1024, minibatch_size=256, num_epochs=2)
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--iterations", type=int, default=2)
    parser.add_argument("--env-runners", type=int, default=2)
    parser.add_argument("--reward-mode", default="rank")
    args = parser.parse_args()
    register_env("kestrix", rllib_env)
    ray.init(address="local", include_dashboard=False, object_store_memory=512 * 1024 * 1024)
    try:
        algo = ppo_config(args.reward_mode, args.env_runners).build_algo()
        for k in range(args.iterations):
            result = algo.train()
            runners = result["env_runners"]
            print(f"iteration {k + 1}: {runners['num_env_steps_sampled_lifetime']} steps, "
                  f"{runners.get('num_episodes_lifetime', 0)} episodes")
        algo.stop()
    finally:
        ray.shutdown()


if __name__ == "__main__":
    main()
