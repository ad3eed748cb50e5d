"""The RLlib adapter steps whole games as a PyKestrix plays them, with RLlib's masked
observations; skipped where ray.rllib does not import. No Ray cluster is started."""

import numpy as np
import pytest

pytest.importorskip("ray.rllib")

from conftest import MODES, as_array
from kestrix_rl import PyKestrix
from kestrix_rl.pettingzoo import AGENTS
from kestrix_rl.rllib import OBSERVATION_SHAPE, rllib_env

# RLlib's first import takes seconds, many more on a loaded machine.
pytestmark = pytest.mark.timeout(300)


def expected_observation(game, seat):
    seen = game.observe(seat)
    planes = np.concatenate([as_array(seen.observation), as_array(seen.corners),
                             as_array(seen.blocked)]).reshape(12, 20, 20)
    return np.moveaxis(planes, 0, -1), as_array(seen.action_mask)


@pytest.mark.parametrize("mode", MODES)
def test_games_step_as_a_single_game_with_masked_float_observations(mode):
    env = rllib_env({"reward_mode": mode})
    space = env.observation_space[AGENTS[0]]
    assert space["observations"].shape == OBSERVATION_SHAPE
    assert space["observations"].dtype == space["action_mask"].dtype == np.float32
    for episode in range(2):
        game = PyKestrix()
        observations, _ = env.reset(seed=episode)
        totals = dict.fromkeys(AGENTS, 0.0)
        rng = np.random.default_rng(episode)
        while True:
            (agent, seen), = observations.items()
            seat = AGENTS.index(agent)
            assert seat == game.agent_selection and space.contains(seen)
            planes, mask = expected_observation(game, seat)
            assert np.array_equal(seen["observations"], planes)
            assert np.array_equal(seen["action_mask"], mask)
            action = int(rng.choice(np.flatnonzero(mask)))
            observations, rewards, terminated, truncated, _ = env.step({agent: action})
            game.step(action)
            while not game.is_over and game.terminations[game.agent_selection]:
                game.step(None)
            for name, reward in rewards.items():
                totals[name] += reward
            if terminated["__all__"]:
                break
            assert not game.is_over
        assert game.is_over and not truncated["__all__"]
        assert [totals[a] for a in AGENTS] == game.outcome(mode)
