"""PPO in RLlib on this game with `kestrix_rl.rllib.KestrixRLModule`, on a CPU.

    pip install ".[rllib,torch]"
    python examples/rllib_ppo.py [--env seat|pettingzoo] [--module kestrix|default]
                                 [--iterations 2] [--env-runners 2] [--reward-mode rank]

`--env seat` (the default) trains one seat against built-in opponents: each env runner steps
`--envs-per-runner` games together in C++ (`kestrix_rl.rllib.seat_vector_env`, through RLlib's
single-agent runner and `gym_env_vectorize_mode="vector_entry_point"`). `--env pettingzoo` trains
one policy shared by the four seats on the multi-agent environment `rllib_env`, one game a
runner. `--module default` runs RLlib's action-masking module there instead, for comparison: its
last layer maps 256 features to all 36,400 actions. The module on `KestrixNet` computes logits
for the legal actions alone, and draws among them.

The runners run torch on one thread each, and the learner, in this process, on `--learner-threads`:
torch's default of a thread a processor makes the small network's passes many times slower on a
machine that other processes share. Ray runs on a local cluster of this machine that listens on
loopback only, reports no usage statistics and is shut down at the end.
"""

from __future__ import annotations

import os

os.environ.update(RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER="0", RAY_USAGE_STATS_ENABLED="0",
                  RAY_USAGE_STATS_REPORT_URL="http://127.0.0.1:9/")

import argparse

import ray
import torch
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.core.rl_module.multi_rl_module import MultiRLModuleSpec
from ray.rllib.core.rl_module.rl_module import RLModuleSpec
from ray.rllib.examples.rl_modules.classes.action_masking_rlm import ActionMaskingTorchRLModule
from ray.tune.registry import register_env

from kestrix_rl.rllib import KestrixRLModule, rllib_env, seat_vector_env

# A small network for a CPU: two residual blocks of 32 channels.
NET = {"channels": 32, "blocks": 2, "value_hidden": 32}


def module_spec(module: str) -> RLModuleSpec:
    if module == "default":
        return RLModuleSpec(module_class=ActionMaskingTorchRLModule, model_config={
            "conv_filters": [[32, 3, 1], [64, 3, 2], [64, 3, 2]], "head_fcnet_hiddens": [256]})
    return RLModuleSpec(module_class=KestrixRLModule, model_config={"net": NET})


def ppo_config(env: str, module: str, reward_mode: str, env_runners: int,
               envs_per_runner: int) -> PPOConfig:
    config = PPOConfig().training(train_batch_size_per_learner=512, minibatch_size=128,
                                  num_epochs=2)
    if env == "seat":
        if module != "kestrix":
            raise SystemExit("--env seat runs the module on KestrixNet only")
        return (
            config.environment("kestrix-seat", env_config={"reward_mode": reward_mode,
                                                           "policies": "greedy"})
            .env_runners(num_env_runners=env_runners, num_envs_per_env_runner=envs_per_runner,
                         gym_env_vectorize_mode="vector_entry_point")
            .rl_module(rl_module_spec=module_spec(module))
        )
    return (
        # RLlib's check of a new environment steps an action drawn without the mask, which the
        # environment ends the game for as an illegal move.
        config.environment("kestrix", env_config={"reward_mode": reward_mode, "pieces": True},
                           disable_env_checking=True)
        .multi_agent(policies={"shared"},
                     policy_mapping_fn=lambda agent_id, *args, **kwargs: "shared")
        .rl_module(rl_module_spec=MultiRLModuleSpec(rl_module_specs={"shared":
                                                                     module_spec(module)}))
        .env_runners(num_env_runners=env_runners)
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--env", choices=("seat", "pettingzoo"), default="seat")
    parser.add_argument("--module", choices=("kestrix", "default"), default="kestrix")
    parser.add_argument("--iterations", type=int, default=2)
    parser.add_argument("--env-runners", type=int, default=2)
    parser.add_argument("--envs-per-runner", type=int, default=8)
    parser.add_argument("--learner-threads", type=int, default=2)
    parser.add_argument("--reward-mode", default="rank")
    args = parser.parse_args()
    torch.set_num_threads(args.learner_threads)
    register_env("kestrix", rllib_env)
    register_env("kestrix-seat", seat_vector_env)
    ray.init(address="local", include_dashboard=False, num_cpus=args.env_runners + 1,
             object_store_memory=512 * 1024 * 1024)
    try:
        algo = ppo_config(args.env, args.module, args.reward_mode, args.env_runners,
                          args.envs_per_runner).build_algo()
        for k in range(args.iterations):
            result = algo.train()
            runners, timers = result["env_runners"], result["timers"]
            print(f"iteration {k + 1}: {runners['num_env_steps_sampled_lifetime']} steps, "
                  f"{runners.get('num_episodes_lifetime', 0)} episodes, sampling "
                  f"{timers['env_runner_sampling_timer']:.1f} s, learning "
                  f"{timers['learner_update_timer']:.1f} s")
        algo.stop()
    finally:
        ray.shutdown()


if __name__ == "__main__":
    main()
