"""The RLlib adapter steps whole games as a PyKestrix plays them, with RLlib's masked
observations; skipped where ray.rllib does not import. No Ray cluster is started."""

import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("ray.rllib")

from conftest import MODES, as_array
from kestrix_rl import PyKestrix, pettingzoo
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


def test_pieces_are_the_pettingzoo_observations_as_float32():
    env = rllib_env({"pieces": True})
    observations, _ = env.reset(seed=0)
    (agent, seen), = observations.items()
    assert env.observation_space[agent].contains(seen)
    plain = pettingzoo.env(pieces=True)
    plain.reset()
    assert np.array_equal(seen["pieces"], plain.observe(agent)["pieces"])


def test_importing_the_adapter_imports_neither_torch_nor_rllib():
    """RLlib imports torch wherever it is installed: the adapter imports either only when an
    environment or the module is made."""
    code = ("import sys, kestrix_rl.rllib; print(sorted(m for m in ('torch', 'ray.rllib', "
            "'kestrix_rl.nn', 'kestrix_rl._rllib_module') if m in sys.modules))")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True)
    assert result.stdout.strip() == "[]"


def test_the_module_without_torch_names_the_extra():
    """torch is kept from importing, installed or not, in a process of its own."""
    code = ("import sys; sys.modules['torch'] = None\n"
            "import kestrix_rl.rllib\n"
            "try:\n    kestrix_rl.rllib.KestrixRLModule\n"
            "except ImportError as error:\n    print(error)")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True)
    assert "pip install 'kestrix_rl[torch]'" in result.stdout
