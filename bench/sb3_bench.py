"""MaskablePPO's training steps a second on the network against its default policy, side by side
in one run, with the share of an update that the masked distribution takes and the rollout
buffer's bytes.

    python bench/sb3_bench.py [--threads 4] [--envs 16] [--steps 8192] [--default-steps 2048]
                              [--json FILE]

- default: `MaskablePPO("MultiInputPolicy", KestrixSeatEnv(reward_mode="win_share"))` with
  sb3-contrib's defaults, as a new user would write it: the observation dict (planes and mask)
  flattened into an MLP with a 36,400-way output. `--default-steps` (one rollout of its 2048
  steps and one update) is the least that includes an update.
- kestrix: `MaskablePPO(KestrixPolicy, KestrixVecEnv(envs, threads=threads))` with
  `KestrixRolloutBuffer` and the settings of examples/train_maskable_ppo.py.

Both train with `torch.set_num_threads(threads)`; steps a second count `learn`'s whole time. The
masked distribution's share of an update: kestrix's updates run under torch's profiler, the
distribution's forward ops (`masked_distribution`, its log-probabilities and entropy) marked by
a range, its backward ops found by their forward ops' sequence numbers; the share is their CPU
time over the updates' wall time. `timed_share` is the same share timed without the profiler.
Run it outside the source tree, on an otherwise idle host.
"""

from __future__ import annotations

import argparse
import json
import statistics
import time
from typing import Any

import torch
from sb3_contrib import MaskablePPO
from sb3_contrib.common.maskable.buffers import MaskableDictRolloutBuffer
from torch.profiler import ProfilerActivity, profile, record_function

import kestrix_rl.sb3 as sb3
from kestrix_rl.sb3 import KestrixPolicy, KestrixRolloutBuffer, KestrixVecEnv
from kestrix_rl.seat import KestrixSeatEnv

NET = {"channels": 16, "blocks": 2}
PPO = {"n_steps": 64, "batch_size": 256, "n_epochs": 4, "learning_rate": 3e-4}
RANGE = "masked_distribution"


def steps_a_second(model: MaskablePPO, steps: int) -> float:
    start = time.perf_counter()
    model.learn(steps)
    return model.num_timesteps / (time.perf_counter() - start)


def marked(method: Any) -> Any:
    def within_range(*args: Any, **kwargs: Any) -> Any:
        with record_function(RANGE):
            return method(*args, **kwargs)

    return within_range


def distribution_share(model: MaskablePPO, updates: int = 3) -> dict[str, float]:
    """The share of kestrix's update (`train()`) spent in the masked distribution, forward and
    backward, on the rollout that the last `learn` collected: the update of median share among
    `updates` of them."""
    distribution = sb3.LegalDistribution
    for name in ("__init__", "log_prob", "entropy"):
        setattr(distribution, name, marked(getattr(distribution, name)))
    shares = sorted((profiled_update(model) for _ in range(updates)), key=lambda s: s["share"])
    return shares[len(shares) // 2]


def profiled_update(model: MaskablePPO) -> dict[str, float]:
    with profile(activities=[ProfilerActivity.CPU]) as profiled:
        start = time.perf_counter()
        model.train()
        took = time.perf_counter() - start
    events = profiled.events()
    ranges = [e for e in events if e.name == RANGE]
    inside = set()
    for event in events:
        if event.name == RANGE or event.sequence_nr < 0:
            continue
        if any(r.thread == event.thread and r.time_range.start <= event.time_range.start
               and event.time_range.end <= r.time_range.end for r in ranges):
            inside.add(event.sequence_nr)
    forward = sum(r.cpu_time_total for r in ranges)
    backward = sum(e.cpu_time_total for e in events
                   if e.name.startswith("autograd::engine::evaluate_function")
                   and e.sequence_nr in inside)
    seconds = (forward + backward) / 1e6
    return {"update_s": took, "distribution_forward_s": forward / 1e6,
            "distribution_backward_s": backward / 1e6, "share": seconds / took}


def timed_share(model: MaskablePPO, passes: int = 5) -> float:
    """The same share timed without a profiler, minibatch by minibatch of the last rollout: the
    masked distribution built from the logits, its log-probabilities and entropy and their
    backward, against the policy's whole `evaluate_actions` with a loss and its backward; the
    median of `passes` passes, since one stall of a few milliseconds on a busy host is most of
    the distribution's time in a pass."""
    return statistics.median(timed_pass(model) for _ in range(passes))


def timed_pass(model: MaskablePPO) -> float:
    policy, whole, part = model.policy, 0.0, 0.0
    for data in model.rollout_buffer.get(model.batch_size):
        actions = data.actions.long().flatten()
        start = time.perf_counter()
        values, log_prob, entropy = policy.evaluate_actions(data.observations, actions,
                                                            action_masks=data.action_masks)
        (values.pow(2).mean() - log_prob.mean() - entropy.mean()).backward()
        whole += time.perf_counter() - start
        obs = data.observations
        logits = policy.net(obs["observation"], obs["pieces"], data.action_masks.actions)[0]
        logits = logits.detach().requires_grad_()
        start = time.perf_counter()
        distribution = sb3.LegalDistribution(logits, data.action_masks)
        (-distribution.log_prob(actions).mean() - distribution.entropy().mean()).backward()
        part += time.perf_counter() - start
    policy.optimizer.zero_grad()
    return part / whole


def buffer_bytes(model: MaskablePPO) -> dict[str, float]:
    """Bytes a step of kestrix's rollout buffer, after a rollout, against sb3-contrib's own
    buffer of the same size and spaces (its arrays as allocated)."""
    ours = model.rollout_buffer
    steps = ours.buffer_size * ours.n_envs
    mine = sum(a.nbytes for a in ours.observations.values()) + sum(
        a.nbytes for a in ours._lists) + ours._counts.nbytes
    theirs = MaskableDictRolloutBuffer(ours.buffer_size, model.observation_space,
                                       model.action_space, "cpu", n_envs=ours.n_envs)
    default = sum(a.nbytes for a in theirs.observations.values()) + theirs.action_masks.nbytes
    return {"kestrix_bytes_a_step": mine / steps, "default_bytes_a_step": default / steps}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--envs", type=int, default=16)
    parser.add_argument("--steps", type=int, default=8192)
    parser.add_argument("--default-steps", type=int, default=2048)
    parser.add_argument("--json")
    args = parser.parse_args()
    torch.set_num_threads(args.threads)

    default = MaskablePPO("MultiInputPolicy", KestrixSeatEnv(reward_mode="win_share"), seed=0)
    default_rate = steps_a_second(default, args.default_steps)
    env = KestrixVecEnv(args.envs, reward_mode="win_share", threads=args.threads, seed=0)
    model = MaskablePPO(KestrixPolicy, env, rollout_buffer_class=KestrixRolloutBuffer,
                        policy_kwargs={"net_kwargs": NET}, seed=0, **PPO)
    kestrix_rate = steps_a_second(model, args.steps)
    results: dict[str, Any] = {
        "threads": args.threads, "envs": args.envs,
        "default_steps_s": default_rate, "kestrix_steps_s": kestrix_rate,
        "speedup": kestrix_rate / default_rate,
        "timed_share": timed_share(model), **distribution_share(model), **buffer_bytes(model),
    }
    for key, value in results.items():
        print(f"{key:24} {value:,.4g}" if isinstance(value, float) else f"{key:24} {value}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
