"""RLlib on this game: env runners' samples per second, and PPO's sampled and learner steps per
second with `kestrix_rl.rllib.KestrixRLModule` beside RLlib's action-masking module.

    python bench/rllib_bench.py [--steps 512] [--iterations 2] [--threads 1]

1. Env runners in this process, no cluster, sampling with the module on KestrixNet: RLlib's
   single-agent runner over `seat_vector_env` with one game a runner and with 8 and 32 games in
   the C++ batch (`gym_env_vectorize_mode="vector_entry_point"`), and its multi-agent runner
   over `rllib_env`, one game a runner, with both modules.
2. PPO on `rllib_env` (the four seats, one shared policy) with each module, and on
   `seat_vector_env` with KestrixRLModule: two env runners on a local cluster bound to
   loopback, the learner in this process; a batch of 512 steps, minibatches of 128, two epochs.
   Steps per second of sampling and of the learner's update (the batch's steps over the time of
   its two epochs), from the iteration's timers.

Torch runs on `--threads` threads in the runners and the learner (the module's passes are many
times slower on a thread a processor where other processes share the machine). Needs the
`rllib` and `torch` extras.
"""

from __future__ import annotations

import os

os.environ.update(RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER="0", RAY_USAGE_STATS_ENABLED="0",
                  RAY_USAGE_STATS_REPORT_URL="http://127.0.0.1:9/")

import argparse
import time
from typing import Any

import ray
import torch
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.core.rl_module.multi_rl_module import MultiRLModuleSpec
from ray.rllib.core.rl_module.rl_module import RLModuleSpec
from ray.rllib.env.multi_agent_env_runner import MultiAgentEnvRunner
from ray.rllib.env.single_agent_env_runner import SingleAgentEnvRunner
from ray.rllib.examples.rl_modules.classes.action_masking_rlm import ActionMaskingTorchRLModule
from ray.tune.registry import register_env

from kestrix_rl.rllib import KestrixRLModule, rllib_env, seat_vector_env

NET = {"channels": 32, "blocks": 2, "value_hidden": 32}
MODULES = {
    "kestrix": RLModuleSpec(module_class=KestrixRLModule, model_config={"net": NET}),
    "default": RLModuleSpec(module_class=ActionMaskingTorchRLModule, model_config={
        "conv_filters": [[32, 3, 1], [64, 3, 2], [64, 3, 2]], "head_fcnet_hiddens": [256]}),
}


def seat_config(games: int, runners: int = 0) -> PPOConfig:
    return (
        PPOConfig()
        .environment("kestrix-seat", env_config={"policies": "greedy", "reward_mode": "rank"})
        .env_runners(num_env_runners=runners, num_envs_per_env_runner=games,
                     gym_env_vectorize_mode="vector_entry_point")
        .rl_module(rl_module_spec=MODULES["kestrix"])
    )


def pettingzoo_config(module: str, runners: int = 0) -> PPOConfig:
    return (
        PPOConfig()
        .environment("kestrix", env_config={"reward_mode": "rank", "pieces": True},
                     disable_env_checking=True)
        .multi_agent(policies={"shared"},
                     policy_mapping_fn=lambda agent_id, *args, **kwargs: "shared")
        .rl_module(rl_module_spec=MultiRLModuleSpec(rl_module_specs={"shared": MODULES[module]}))
        .env_runners(num_env_runners=runners)
    )


def samples_per_second(runner: Any, steps: int) -> float:
    runner.sample(num_timesteps=steps // 4)
    start = time.perf_counter()
    runner.sample(num_timesteps=steps)
    rate = steps / (time.perf_counter() - start)
    runner.stop()
    return rate


def parameters(spec: RLModuleSpec, space: Any, actions: Any) -> int:
    module = spec.module_class(observation_space=space, action_space=actions,
                               model_config=spec.model_config)
    return sum(p.numel() for p in module.parameters())


def runners(steps: int) -> None:
    print("env runner, in this process          samples/s")
    for games in (1, 8, 32):
        rate = samples_per_second(SingleAgentEnvRunner(config=seat_config(games)), steps)
        print(f"seat, {games:2} game(s) a runner, kestrix {rate:10.0f}")
    for module in MODULES:
        rate = samples_per_second(MultiAgentEnvRunner(config=pettingzoo_config(module)), steps)
        print(f"pettingzoo, one game, {module:<8}      {rate:10.0f}")


BATCH = 512


def ppo(name: str, config: PPOConfig, iterations: int) -> None:
    config = config.training(train_batch_size_per_learner=BATCH, minibatch_size=128, num_epochs=2)
    algo = config.build_algo()
    sampled = sampling = learning = 0.0
    for k in range(iterations):
        result = algo.train()
        timers = result["timers"]
        if k == 0:
            continue  # the first iteration also starts the runners' modules
        sampled += result["env_runners"]["num_env_steps_sampled"]
        sampling += timers["env_runner_sampling_timer"]
        learning += timers["learner_update_timer"]
    algo.stop()
    learned = BATCH * (iterations - 1)
    print(f"{name:<26} {sampled / sampling:10.0f} {learned / learning:10.0f}"
          f" {sampling / (iterations - 1):8.1f} {learning / (iterations - 1):8.1f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--steps", type=int, default=512, help="samples a runner's round")
    parser.add_argument("--iterations", type=int, default=3, help="PPO iterations, the first "
                        "not counted")
    parser.add_argument("--threads", type=int, default=1, help="torch threads a process")
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    register_env("kestrix", rllib_env)
    register_env("kestrix-seat", seat_vector_env)
    seat, multi = seat_vector_env({}), rllib_env({"pieces": True})
    agent = multi.possible_agents[0]
    for name, spec, space, actions in (
            ("kestrix", MODULES["kestrix"], seat.single_observation_space,
             seat.single_action_space),
            ("default", MODULES["default"], multi.observation_space[agent],
             multi.action_space[agent])):
        print(f"{name} module: {parameters(spec, space, actions):,} parameters")
    runners(args.steps)
    ray.init(address="local", include_dashboard=False, num_cpus=3,
             object_store_memory=512 * 1024 * 1024)
    try:
        print(f"PPO, two runners           {'sampled/s':>10} {'learned/s':>10} "
              f"{'sample s':>8} {'learn s':>8}")
        for module in MODULES:
            ppo(f"pettingzoo, {module}", pettingzoo_config(module, 2), args.iterations)
        ppo("seat, 8 games, kestrix", seat_config(8, 2), args.iterations)
    finally:
        ray.shutdown()


if __name__ == "__main__":
    main()
