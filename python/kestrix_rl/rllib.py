"""The game in RLlib (needs the `rllib` extra).

`rllib_env(config)` is RLlib's `PettingZooEnv` around `kestrix_rl.pettingzoo.env`, with every
observation rewritten as RLlib's action-masking modules read it: a Dict of "observations",
float32 0/1 of shape (20, 20, 12), the environment's 12 planes moved last because RLlib's
convolutional encoders read images as (height, width, channels), and "action_mask", float32
0/1 of shape (36400,); with `config["pieces"]`, also "pieces", float32 0/1 (4, 21). Its turns,
agents, rewards and actions are the PettingZoo environment's. `config` is RLlib's environment
config: its "reward_mode" (default "score") is passed on.

`seat_vector_env(config)` is `KestrixSeatVectorEnv` for RLlib's single-agent env runner with
`gym_env_vectorize_mode="vector_entry_point"`: `config["num_envs"]` games (set by the runner
from `num_envs_per_env_runner`) stepped together in C++, in Gymnasium's next-step autoreset mode
that the runner reads, with the observations' "pieces"; `config`'s "policies", "reward_mode",
"seat" and "threads" are passed on.

`KestrixRLModule` is RLlib's module for PPO on `kestrix_rl.nn.KestrixNet` (it needs torch;
importing this module imports neither torch nor RLlib, which does where torch is installed, and
the name's first reading imports both): its logits are the network's, for the legal actions
alone, its distributions over the legal lists, and its value the mover's entry of the network's
values. It reads either environment's
observations, with "pieces".
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import numpy
from gymnasium import spaces
from gymnasium.vector import AutoresetMode
from pettingzoo.utils.wrappers import BaseWrapper

from kestrix_rl import pettingzoo
from kestrix_rl.observation_space import PIECES_SHAPE

OBSERVATION_SHAPE = (20, 20, 12)
OBSERVATION_SPACE = spaces.Dict({
    "observations": spaces.Box(0.0, 1.0, OBSERVATION_SHAPE, numpy.float32),
    "action_mask": spaces.Box(0.0, 1.0, (pettingzoo.NUM_ACTIONS,), numpy.float32),
})
OBSERVATION_SPACE_WITH_PIECES = spaces.Dict({
    **OBSERVATION_SPACE.spaces,
    "pieces": spaces.Box(0.0, 1.0, PIECES_SHAPE, numpy.float32),
})


class MaskedObservations(BaseWrapper):
    """An AEC environment of this game whose observations are RLlib's masked Dict (see the
    module's documentation)."""

    def observation_space(self, agent: str) -> spaces.Dict:
        pettingzoo.agent_name(agent)
        return OBSERVATION_SPACE_WITH_PIECES if self.unwrapped.pieces else OBSERVATION_SPACE

    def observe(self, agent: str) -> dict[str, numpy.ndarray]:
        seen = self.env.observe(agent)
        observed = {
            "observations": numpy.moveaxis(seen["observation"], 0, -1).astype(numpy.float32),
            "action_mask": seen["action_mask"].astype(numpy.float32),
        }
        if "pieces" in seen:
            observed["pieces"] = seen["pieces"].astype(numpy.float32)
        return observed


def rllib_env(config: Mapping[str, Any] | None = None) -> Any:
    """The multi-agent environment for RLlib: pass it to `register_env` (see the module's
    documentation)."""
    # Imported here: ray.rllib imports torch wherever it is installed.
    from ray.rllib.env.wrappers.pettingzoo_env import PettingZooEnv

    config = config or {}
    game = pettingzoo.env(reward_mode=config.get("reward_mode", "score"),
                          pieces=bool(config.get("pieces", False)))
    return PettingZooEnv(MaskedObservations(game))


def seat_vector_env(config: Mapping[str, Any] | None = None) -> Any:
    """The vector environment for RLlib's single-agent env runner: pass it to `register_env`
    (see the module's documentation)."""
    from kestrix_rl.seat import DEFAULT_POLICIES, KestrixSeatVectorEnv

    config = config or {}
    return KestrixSeatVectorEnv(
        config.get("num_envs", 1),
        policies=config.get("policies", DEFAULT_POLICIES),
        seat=config.get("seat"),
        reward_mode=config.get("reward_mode", "score"),
        threads=config.get("threads", 1),
        autoreset_mode=AutoresetMode.NEXT_STEP,
        pieces=True,
    )


def __getattr__(name: str) -> Any:
    if name == "KestrixRLModule":
        try:
            from kestrix_rl._rllib_module import KestrixRLModule
        except ModuleNotFoundError as error:
            if error.name != "torch":
                raise
            raise ImportError("kestrix_rl.rllib.KestrixRLModule needs torch: "
                              "pip install 'kestrix_rl[torch]'") from error
        return KestrixRLModule
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
