"""The game as an RLlib multi-agent environment (needs the `rllib` extra).

`rllib_env(config)` is RLlib's `PettingZooEnv` around `kestrix_rl.pettingzoo.env`, with every
observation rewritten as RLlib's action-masking modules read it: a Dict of "observations",
float32 0/1 of shape (20, 20, 12), the environment's 12 planes moved last because RLlib's
convolutional encoders read images as (height, width, channels), and "action_mask", float32
0/1 of shape (36400,). Its turns, agents, rewards and actions are the PettingZoo environment's.
`config` is RLlib's environment config: its "reward_mode" (default "score") is passed on.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import numpy
from gymnasium import spaces
from pettingzoo.utils.wrappers import BaseWrapper
from ray.rllib.env.wrappers.pettingzoo_env import PettingZooEnv

from kestrix_rl import pettingzoo

OBSERVATION_SHAPE = (20, 20, 12)
OBSERVATION_SPACE = spaces.Dict({
    "observations": spaces.Box(0.0, 1.0, OBSERVATION_SHAPE, numpy.float32),
    "action_mask": spaces.Box(0.0, 1.0, (pettingzoo.NUM_ACTIONS,), numpy.float32),
})


class MaskedObservations(BaseWrapper):
    """An AEC environment of this game whose observations are RLlib's masked Dict (see the
    module's documentation)."""

    def observation_space(self, agent: str) -> spaces.Dict:
        pettingzoo.agent_name(agent)
        return OBSERVATION_SPACE

    def observe(self, agent: str) -> dict[str, numpy.ndarray]:
        seen = self.env.observe(agent)
        return {
            "observations": numpy.moveaxis(seen["observation"], 0, -1).astype(numpy.float32),
            "action_mask": seen["action_mask"].astype(numpy.float32),
        }


def rllib_env(config: Mapping[str, Any] | None = None) -> PettingZooEnv:
    """The environment for RLlib: pass it to `register_env` (see the module's documentation)."""
    reward_mode = (config or {}).get("reward_mode", "score")
    return PettingZooEnv(MaskedObservations(pettingzoo.env(reward_mode=reward_mode)))
