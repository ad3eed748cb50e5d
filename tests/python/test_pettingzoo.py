"""The PettingZoo environment: PettingZoo's own API, seed and render tests, then what they do not
look at: the observation layout, the turn order of finished agents, the final rewards of each
reward mode and the errors for bad values."""

import random
import re

import numpy as np
import pytest
from gymnasium.spaces import Box
from pettingzoo.test import api_test, render_test, seed_test
from pettingzoo.utils import BaseWrapper

from kestrix_rl import pettingzoo as kestrix_pz
from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.board import board_text
from kestrix_rl.raster import board_rgb
from conftest import I1, MODES, slot

AGENTS = ["player_0", "player_1", "player_2", "player_3"]


@pytest.mark.parametrize("mode", MODES)
def test_pettingzoo_api_test(mode):
    api_test(kestrix_pz.env(reward_mode=mode), num_cycles=1000)


def test_pettingzoo_seed_and_render_tests():
    seed_test(kestrix_pz.env, num_cycles=500)
    render_test(kestrix_pz.env)


def play(env, seed):
    """Plays one game to its end with actions drawn from the masks by the seeded action spaces.
    Returns (agent, terminated, reward, action) for every step, in order."""
    env.reset(seed=seed)
    steps = []
    for agent in env.agent_iter():
        observation, reward, terminated, truncated, _ = env.last()
        assert not truncated
        action = None if terminated else env.action_space(agent).sample(observation["action_mask"])
        steps.append((agent, terminated, reward, action))
        env.step(action)
    return steps


@pytest.mark.parametrize("mode", MODES)
def test_game_played_through_the_env_ends_with_the_outcome_as_rewards(mode):
    steps = play(kestrix_pz.env(reward_mode=mode), seed=3)

    # The same actions on a bare game, passing for finished agents as the env does.
    game = PyKestrix()
    placements = [action for _, _, _, action in steps if action is not None]
    for action in placements:
        while game.terminations[game.agent_selection]:
            game.step(None)
        game.step(int(action))
    assert game.is_over
    outcome = dict(zip(AGENTS, game.outcome(mode)))

    playing = [(agent, reward) for agent, terminated, reward, _ in steps if not terminated]
    closing = [(agent, reward) for agent, terminated, reward, _ in steps if terminated]
    assert len(playing) == game.ply
    assert all(reward == 0 for _, reward in playing)
    # Each agent once, in turn order from the agent to move after the last placement.
    first = game.agent_selection
    assert [agent for agent, _ in closing] == [AGENTS[(first + k) % 4] for k in range(4)]
    assert dict(closing) == outcome


def test_finished_agents_are_flagged_in_infos_and_passed_until_the_game_is_over():
    env = kestrix_pz.env()
    env.reset(seed=3)
    raw = env.unwrapped
    finished = set()
    for agent in env.agent_iter():
        observation, _, terminated, _, info = env.last()
        if terminated:
            break
        assert env.agents == AGENTS and not any(env.terminations.values())
        # A finished agent is never selected while the game goes on.
        assert info["finished"] is False
        now = {a for a, i in env.infos.items() if i["finished"]}
        assert now == {AGENTS[s] for s, done in enumerate(raw._game.terminations) if done}
        assert finished <= now
        finished = now
        env.step(env.action_space(agent).sample(observation["action_mask"]))
        # Whoever is selected is the engine's agent to move.
        assert env.agent_selection == AGENTS[raw._game.agent_selection]
    assert raw._game.is_over and all(env.terminations.values())
    assert all(i["finished"] for i in env.infos.values())
    # The game chosen has agents that ran out of moves while others still placed pieces.
    assert finished and len(finished) < 4


class MoverStepWrapper(BaseWrapper):
    """Steps as PettingZoo's action-masking tutorial for Stable-Baselines3 wraps an AEC game into
    a single-agent loop: `step` returns the mover's reward and flags, read after its step, and a
    set flag is the end of the episode."""

    def step(self, action):
        mover = self.agent_selection
        super().step(action)
        return (self.observe(self.agent_selection), self._cumulative_rewards[mover],
                self.terminations[mover], self.truncations[mover], self.infos[mover])

    def action_mask(self):
        return self.observe(self.agent_selection)["action_mask"]


@pytest.mark.timeout(300)  # whole games in Python, in every reward mode
def test_mover_step_loop_ends_every_episode_at_game_over_with_the_final_rewards():
    views = [MoverStepWrapper(kestrix_pz.env(reward_mode=mode)) for mode in MODES]
    # Episodes in which the game went on after an agent had finished: those that a termination
    # flag set on finishing would end before the game.
    outlived = 0
    for episode in range(200):
        view = views[episode % 3]
        game = view.unwrapped._game
        view.reset(seed=episode)
        someone_finished = False
        for _ in range(4 * 21):
            mover = view.agent_selection
            _, reward, terminated, truncated, _ = view.step(
                view.action_space(mover).sample(view.action_mask()))
            if terminated or truncated:
                break
            assert reward == 0 and not game.is_over
            someone_finished |= any(info["finished"] for info in view.infos.values())
        assert terminated and not truncated and game.is_over, episode
        outcome = dict(zip(AGENTS, game.outcome(MODES[episode % 3])))
        assert reward == outcome[mover] and view.rewards == outcome
        outlived += someone_finished
        # Then every agent is selected once more, with its final reward, and leaves on None.
        closing = {}
        for agent in view.agent_iter():
            closing[agent] = view.last()[1]
            view.env.step(None)
        assert closing == outcome and view.agents == []
    assert outlived > 0


def test_the_selected_agents_info_alone_lists_its_mask_through_a_game_played_from_it():
    env = kestrix_pz.env(legal_actions=True)
    rng = random.Random(5)
    for seed in (5, 6):
        env.reset(seed=seed)
        for agent in env.agent_iter():
            observation, _, terminated, _, info = env.last()
            legal = info["legal_actions"]
            assert legal.typecode == "H"
            assert legal.tolist() == np.flatnonzero(observation["action_mask"]).tolist()
            assert [a for a, i in env.infos.items() if "legal_actions" in i] == [agent]
            env.step(None if terminated else legal[rng.randrange(len(legal))])
        assert env.unwrapped._game.is_over


@pytest.fixture
def opened():
    """Every agent has placed I1 on its start corner (index 0 in every agent's frame)."""
    env = kestrix_pz.env()
    env.reset()
    for _ in range(4):
        env.step(slot(I1, 0, 0))
    return env


def cells(channel):
    return {tuple(int(v) for v in cell) for cell in np.argwhere(channel)}


def test_observation_channels_are_planes_by_relative_agent(opened):
    observation = opened.observe("player_1")
    planes = observation["observation"]
    assert planes.shape == (12, 20, 20) and planes.dtype == np.int8
    # Covered cells of player_1 itself, then of seats 2, 3 and 0, in player_1's frame.
    assert [cells(planes[j]) for j in range(4)] == [{(0, 0)}, {(0, 19)}, {(19, 19)}, {(19, 0)}]
    assert cells(planes[4]) == {(1, 1)}
    assert cells(planes[8]) == {(0, 0), (0, 19), (19, 19), (19, 0), (0, 1), (1, 0)}

    seen = opened.unwrapped._game.observe(1)
    expected = np.frombuffer(seen.observation + seen.corners + seen.blocked, np.uint8)
    assert np.array_equal(planes.reshape(-1), expected)
    assert opened.observation_space("player_1").contains(observation)


def test_action_mask_wraps_the_engine_bytes_without_a_copy(opened):
    space = opened.observation_space("player_2")
    assert space is opened.observation_space("player_2")
    assert space["action_mask"] == Box(0, 1, (36400,), np.int8)
    mask = opened.observe("player_2")["action_mask"]
    assert mask.dtype == np.int8 and mask.shape == (36400,)
    assert type(mask.base) is bytes and not mask.flags.writeable
    assert mask.tobytes() == opened.unwrapped._game.observe(2).action_mask
    assert opened.action_space("player_2").n == 36400


@pytest.mark.parametrize("mode, reward", [("score", -90.0), ("win_share", -1.0), ("rank", -1.0)])
def test_illegal_action_ends_the_game_below_every_reward_of_the_mode(mode, reward):
    env = kestrix_pz.env(reward_mode=mode)
    env.reset()
    env.step(slot(I1, 5, 5))
    assert all(env.terminations.values())
    rewards = {}
    for agent in env.agent_iter():
        rewards[agent] = env.last()[1]
        env.step(None)
    assert rewards == {"player_0": reward, "player_1": 0, "player_2": 0, "player_3": 0}


def test_raw_env_refuses_an_illegal_action_and_keeps_the_game():
    env = kestrix_pz.raw_env()
    with pytest.raises(ValueError, match="action 105 is not a legal placement for player_0"):
        env.step(slot(I1, 5, 5))
    assert env.agent_selection == "player_0"
    assert env.unwrapped._game.ply == 0


@pytest.mark.parametrize("make", [kestrix_pz.env, kestrix_pz.raw_env], ids=["env", "raw_env"])
@pytest.mark.parametrize("action, error, text", [
    ("3", TypeError, "action '3' of type str"),
    (1.0, TypeError, "action 1.0 of type float"),
    (True, TypeError, "action True is a bool"),
    (-1, ValueError, "action -1 is outside the action space 0..36399"),
    (36400, ValueError, "action 36400 is outside"),
    (np.int64(2**40), ValueError, f"action {2**40} is outside"),
    (None, ValueError, "player_0 is to move: None is no action for it"),
], ids=["str", "float", "bool", "negative", "36400", "numpy-too-large", "None-while-playing"])
def test_bad_actions_are_named(make, action, error, text):
    env = make()
    env.reset()
    with pytest.raises(error, match=text.replace(".", r"\.")):
        env.step(action)
    assert env.unwrapped._game.ply == 0


def test_done_agent_must_be_stepped_with_none():
    env = kestrix_pz.env()
    env.reset(seed=1)
    for agent in env.agent_iter():
        observation, _, terminated, _, _ = env.last()
        if terminated:
            break
        env.step(env.action_space(agent).sample(observation["action_mask"]))
    with pytest.raises(ValueError, match=f"{env.agent_selection} is done .* not with 7"):
        env.step(7)
    assert env.agents == AGENTS


@pytest.mark.parametrize("kwargs, error, text", [
    ({"reward_mode": "Score"}, ValueError, "unknown reward mode 'Score'"),
    ({"reward_mode": 1}, TypeError, "reward_mode must be a str, not 1"),
    ({"render_mode": "rgb"}, ValueError, "unknown render mode 'rgb': use one of 'human', 'ansi', "),
])
def test_bad_factory_arguments_are_named(kwargs, error, text):
    for make in (kestrix_pz.env, kestrix_pz.raw_env):
        with pytest.raises(error, match=text):
            make(**kwargs)


@pytest.mark.parametrize("seed, error, text", [
    (-1, ValueError, "not -1"), (1.5, TypeError, "not 1.5"), ("7", TypeError, "not '7'"),
    (True, TypeError, "not True"),
])
def test_bad_seeds_are_named(seed, error, text):
    with pytest.raises(error, match=text):
        kestrix_pz.env().reset(seed=seed)


@pytest.mark.parametrize("method", ["observe", "observation_space", "action_space"])
@pytest.mark.parametrize("agent", ["player_4", "x", 0, ["player_0"]], ids=repr)
def test_unknown_agent_is_named(method, agent):
    with pytest.raises(ValueError, match=f"unknown agent {re.escape(repr(agent))}"):
        getattr(kestrix_pz.raw_env(), method)(agent)


def test_step_after_every_agent_has_left_is_named():
    env = kestrix_pz.raw_env()
    play(env, seed=3)
    assert env.agents == []
    with pytest.raises(ValueError, match=r"step\(None\) after every agent has left"):
        env.step(None)


def test_reset_seed_repeats_the_action_samples():
    env = kestrix_pz.env()
    assert play(env, seed=np.int64(11)) == play(env, seed=11)
    assert play(env, seed=11) != play(env, seed=12)


def test_render_modes_show_the_board_text(opened, capsys):
    text = board_text(opened.unwrapped._game)
    ansi = kestrix_pz.env(render_mode="ansi")
    ansi.reset()
    assert ansi.render() == board_text(PyKestrix())

    human = kestrix_pz.env(render_mode="human")
    human.reset()
    capsys.readouterr()
    for _ in range(4):
        human.step(slot(I1, 0, 0))
    printed = capsys.readouterr().out
    # The board after each placement, the last one showing all four start corners.
    assert printed.count("  |  0 |  1 |") == 4
    assert printed.endswith(text + "\n")
    assert human.render() is None
    assert capsys.readouterr().out == text + "\n"


def test_rgb_array_mode_returns_the_board_image_and_prints_nothing(capsys):
    env = kestrix_pz.env(render_mode="rgb_array")
    assert env.metadata["render_fps"] > 0
    env.reset()
    start = env.render()
    for _ in range(4):
        env.step(slot(I1, 0, 0))
    image = env.render()
    assert np.array_equal(image, board_rgb(env.unwrapped._game))
    assert not np.array_equal(image, start)
    assert capsys.readouterr().out == ""
