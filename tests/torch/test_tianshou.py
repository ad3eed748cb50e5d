"""Tianshou's collector on the PettingZoo environment as it is, through Tianshou's own
PettingZooEnv: its buffers hold every observation and info in arrays of one shape, which the
environment's infos fit by default. Skipped where tianshou does not import."""

import numpy as np
import pytest

pytest.importorskip("tianshou")

from tianshou.algorithm.multiagent.marl import MultiAgentPolicy
from tianshou.algorithm.random import MARLRandomDiscreteMaskedOffPolicyAlgorithm
from tianshou.data import Collector, VectorReplayBuffer
from tianshou.env import DummyVectorEnv, PettingZooEnv

from kestrix_rl import pettingzoo

STEPS = 300


def test_the_collector_stores_a_few_hundred_steps_of_random_masked_policies():
    make = lambda: PettingZooEnv(pettingzoo.env(reward_mode="win_share"))  # noqa: E731
    envs = DummyVectorEnv([make, make])
    agents = make().agents
    policy = MultiAgentPolicy({
        agent: MARLRandomDiscreteMaskedOffPolicyAlgorithm.Policy(envs.action_space[0])
        for agent in agents
    })
    collector = Collector(policy, envs, VectorReplayBuffer(STEPS, len(envs)))
    stats = collector.collect(n_step=STEPS, reset_before_collect=True)
    assert stats.n_collected_steps == STEPS and stats.n_collected_episodes >= 1

    data, _ = collector.buffer.sample(0)
    assert len(data) == STEPS
    assert data.obs.obs.shape == (STEPS, 12, 20, 20)
    assert data.obs.mask[np.arange(STEPS), data.act].all(), "every action stored was legal"
    assert set(data.obs.agent_id) <= set(agents)
    assert sorted(data.info.keys()) == ["env_id", "finished"]
    # The step that ends a game gives every agent its share, which sum to 1; the others give 0.
    ended = data.terminated
    assert np.allclose(data.rew[ended].sum(axis=1), 1.0)
    assert not data.rew[~ended].any()
