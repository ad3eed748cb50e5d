"""The game as a PettingZoo AEC environment (needs the `pettingzoo` extra).

`env()` is the environment to train with: `raw_env` inside PettingZoo's terminate-on-illegal,
out-of-bounds and order-enforcing wrappers, in that order from the inside out, as PettingZoo's
classic games are built.

- Agents "player_0" to "player_3" are the seats 0 to 3; "player_0" moves first.
- `observation_space(agent)` is a Dict of
  - "observation": int8 0/1 of shape (12, 20, 20). Channel 4 * k + j is plane k (0: the cells
    covered, 1: the cells the agent's next piece can attach to, 2: the cells it can never fill)
    of the agent with relative index j, that is of seat (observer + j) % 4. Every plane is in the
    observer's frame: the board turned so that the observer's start corner is top left.
  - "action_mask": int8 0/1 of shape (36400,), the observer's legal action indices, read in its
    frame (int8, as `Discrete.sample(mask)` takes it). Every agent's mask holds its own legal
    placements, whether or not it is to move; the agent to move chooses from its own.
  - with `pieces=True`, "pieces": int8 0/1 of shape (4, 21), 1 where the agent with relative
    index j still holds piece type t (`PyObservation.pieces`), which `kestrix_rl.nn`'s network
    reads beside the planes.
  The arrays are read-only views of the bytes the engine returns.
- `action_space(agent)` is Discrete(36400): index = orientation * 400 + row * 20 + col.
- As in PettingZoo's classic board games, the episode is the game: the termination flags stay
  False until the game is over and are then set for every agent at once, and rewards are 0 until
  then. The step that ends the game gives every agent its entry of
  `PyKestrix.outcome(reward_mode)`, the mover included, so that a loop that steps and then reads
  the mover's reward and flags (as PettingZoo's action-masking tutorial for Stable-Baselines3
  does) sees each episode end at game over with its reward.
- An agent that can place nothing more is finished: `infos[agent]["finished"]` becomes True
  (it is False before), it is no longer selected, and the environment passes its turns itself
  (the engine's pass of a finished agent). It keeps its seat until the game is over, because its reward in "win_share" and "rank" depends on the others'
  final scores. When the game is over every agent, in turn order from the agent to move, is
  selected once more and stepped with None, which removes it.
- With `legal_actions=True`, `infos[agent]["legal_actions"]` of the agent to move (only)
  holds its legal action indices, ascending, as `kestrix_rl.legal_actions` gives them: an
  `array.array` of type code "H". A policy that needs no Gymnasium space draws from it,
  `legal[rng.randrange(len(legal))]`, in a fraction of the time of
  `action_space(agent).sample(mask)`, which scans the whole mask. It is opt-in because its
  length changes from turn to turn, which collectors that store every info in fixed-shape
  buffers (Tianshou's) cannot hold; by default the infos hold only "finished".
- Under `env()` an illegal action ends the game, giving the mover `ILLEGAL_REWARD[reward_mode]`
  (below every reward of that mode) and the others 0; `raw_env.step` raises ValueError instead.
- The game has no chance of its own: `reset(seed=s)` seeds the action spaces (player_i with
  s + i), so that `action_space(agent).sample(mask)` repeats. `options` is accepted and not read.
- Render modes: "human" prints the board as coloured text (the text of `PyKestrix.render`) to
  `sys.stdout` after every placement and on `render()`; "ansi" returns that text from `render()`;
  "rgb_array" returns the board as a new (520, 520, 3) uint8 image in `board_svg`'s colours
  (`kestrix_rl.raster.board_rgb`). `metadata["render_fps"]` is the frame rate that video
  recorders give a game recorded frame by frame.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import gymnasium
import numpy
from gymnasium import spaces
from pettingzoo import AECEnv
from pettingzoo.utils import wrappers

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl._vec import legal_actions
from kestrix_rl.action_index import action_index
from kestrix_rl.board import board_text
from kestrix_rl.integers import checked_int
from kestrix_rl.observation_space import (
    OBSERVATION_SHAPE,
    PIECES_SHAPE,
    observation_space,
)
from kestrix_rl.raster import board_rgb

AGENTS = ("player_0", "player_1", "player_2", "player_3")
_SEAT = {agent: seat for seat, agent in enumerate(AGENTS)}
NUM_ACTIONS = PyKestrix.num_actions
# One below the lowest reward of each mode: the lowest score is -89, the lowest share and rank 0.
ILLEGAL_REWARD = {"score": -90.0, "win_share": -1.0, "rank": -1.0}

Observation = dict[str, numpy.ndarray]


def env(
    render_mode: str | None = None, reward_mode: str = "score", pieces: bool = False, *,
    legal_actions: bool = False,
) -> AECEnv:
    """The environment wrapped for training (see the module's documentation)."""
    inner = raw_env(render_mode=render_mode, reward_mode=reward_mode, pieces=pieces,
                    legal_actions=legal_actions)
    wrapped = wrappers.TerminateIllegalWrapper(inner, illegal_reward=ILLEGAL_REWARD[reward_mode])
    wrapped = NamingOutOfBoundsWrapper(wrapped)
    return ReadThroughOrderEnforcingWrapper(wrapped)


def agent_name(agent: object) -> str:
    """`agent` itself if it names an agent; ValueError naming it otherwise."""
    if not isinstance(agent, str) or agent not in _SEAT:
        raise ValueError(f"unknown agent {agent!r}: use one of {', '.join(AGENTS)}")
    return agent


def selected_done(raw: raw_env, action: object) -> bool:
    """Whether the selected agent of `raw` is done; ValueError naming `action` once every agent
    has left the game, when there is no one to step."""
    agent = raw.agent_selection
    if agent not in raw.terminations:
        raise ValueError(f"step({action!r}) after every agent has left the game: reset() first")
    return raw.terminations[agent] or raw.truncations[agent]


def checked_action(action: object, agent: str, done: bool) -> int | None:
    """The action index that `action` is for `agent`, or None when the agent is done (None being
    the only action of a done agent). A bad value raises TypeError or ValueError naming it."""
    if done:
        if action is not None:
            raise ValueError(f"{agent} is done and is stepped with None, not with {action!r}")
        return None
    if action is None:
        raise ValueError(f"{agent} is to move: None is no action for it")
    return action_index(action)


# The tables that `last()` and `agent_iter()` read on every turn. Through the wrappers each read
# is one `__getattr__` call per wrapper, most of the cost of a turn; no wrapper keeps tables of
# its own, so reading the environment's directly gives the same values.
_TURN_TABLES = (
    "agents",
    "agent_selection",
    "rewards",
    "_cumulative_rewards",
    "terminations",
    "truncations",
    "infos",
)
# The order-enforcing wrapper refuses all of them but this one before the first reset.
_READABLE_BEFORE_RESET = "_cumulative_rewards"


def _read_through(name: str, guard_reset: bool) -> property:
    def read(self: Any) -> Any:
        if guard_reset and not self._has_reset:
            raise AttributeError(f"{name} cannot be accessed before reset")
        return getattr(self._raw, name)

    return property(read, doc=f"The environment's `{name}`.")


def _reading_turn_tables_through(guard_reset: bool) -> Callable[[type], type]:
    """Gives a wrapper class read-only properties for the turn tables, read from `self._raw`,
    the unwrapped environment; with `guard_reset` they keep the refusal before `reset`."""

    def decorate(cls: type) -> type:
        for name in _TURN_TABLES:
            setattr(cls, name, _read_through(name, guard_reset and name != _READABLE_BEFORE_RESET))
        return cls

    return decorate


@_reading_turn_tables_through(guard_reset=False)
class NamingOutOfBoundsWrapper(wrappers.AssertOutOfBoundsWrapper):
    """PettingZoo's out-of-bounds wrapper with its check made stricter and named: a bad action
    raises TypeError or ValueError naming it, where the stock wrapper asserts with a fixed text
    (and `python -O` removes the assertion)."""

    def __init__(self, env: AECEnv) -> None:
        super().__init__(env)
        self._raw = env.unwrapped

    def step(self, action: Any) -> None:
        raw = self._raw
        checked_action(action, raw.agent_selection, selected_done(raw, action))
        self.env.step(action)


@_reading_turn_tables_through(guard_reset=True)
class ReadThroughOrderEnforcingWrapper(wrappers.OrderEnforcingWrapper):
    """PettingZoo's order-enforcing wrapper, reading the turn tables straight from the
    environment as the wrapper below it does."""

    def __init__(self, env: AECEnv) -> None:
        super().__init__(env)
        self._raw = env.unwrapped


class raw_env(AECEnv[str, Observation, int]):
    """The environment without wrappers (see the module's documentation)."""

    metadata: dict[str, Any] = {
        "name": "kestrix_v0",
        "render_modes": ["human", "ansi", "rgb_array"],
        "render_fps": 4,
        "is_parallelizable": False,
    }

    def __init__(
        self, render_mode: str | None = None, reward_mode: str = "score", pieces: bool = False, *,
        legal_actions: bool = False,
    ) -> None:
        super().__init__()
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            modes = ", ".join(repr(m) for m in self.metadata["render_modes"])
            raise ValueError(f"unknown render mode {render_mode!r}: use one of {modes} or None")
        if not isinstance(reward_mode, str):
            raise TypeError(f"reward_mode must be a str, not {reward_mode!r}")
        if reward_mode not in PyKestrix.reward_modes:
            modes = ", ".join(repr(m) for m in PyKestrix.reward_modes)
            raise ValueError(f"unknown reward mode {reward_mode!r}: use one of {modes}")
        self.render_mode = render_mode
        self.reward_mode = reward_mode
        self.pieces = bool(pieces)
        self.legal_actions = bool(legal_actions)
        self.possible_agents = list(AGENTS)
        self.observation_spaces = {agent: observation_space(self.pieces) for agent in AGENTS}
        self.action_spaces = {agent: spaces.Discrete(NUM_ACTIONS) for agent in AGENTS}
        self._game = PyKestrix()
        self.reset()

    def observation_space(self, agent: str) -> spaces.Dict:
        return self.observation_spaces[agent_name(agent)]

    def action_space(self, agent: str) -> spaces.Discrete:
        return self.action_spaces[agent_name(agent)]

    def reset(self, seed: int | None = None, options: dict[str, Any] | None = None) -> None:
        if seed is not None:
            value = checked_int(seed, "seed")
            for seat, agent in enumerate(AGENTS):
                self.action_spaces[agent].seed(value + seat)
        self._game.reset()
        self.agents = list(AGENTS)
        self.rewards = dict.fromkeys(AGENTS, 0.0)
        self._cumulative_rewards = dict.fromkeys(AGENTS, 0.0)
        self.terminations = dict.fromkeys(AGENTS, False)
        self.truncations = dict.fromkeys(AGENTS, False)
        self.infos = {agent: {"finished": False} for agent in AGENTS}
        self.agent_selection = AGENTS[0]
        self._skip_agent_selection = None
        self._list_legal()

    def observe(self, agent: str) -> Observation:
        seen = self._game.observe(_SEAT[agent_name(agent)])
        # One small join of the three 1600-byte planes; the 36400-byte mask is wrapped as it is.
        planes = b"".join((seen.observation, seen.corners, seen.blocked))
        observation = {
            "observation": numpy.frombuffer(planes, numpy.int8).reshape(OBSERVATION_SHAPE),
            "action_mask": numpy.frombuffer(seen.action_mask, numpy.int8),
        }
        if self.pieces:
            observation["pieces"] = numpy.frombuffer(seen.pieces, numpy.int8).reshape(PIECES_SHAPE)
        return observation

    def step(self, action: int | None) -> None:
        agent = self.agent_selection
        index = checked_action(action, agent, selected_done(self, action))
        if index is None:
            self._retire(agent)
            return
        self._place(agent, index)
        if self.render_mode == "human":
            self.render()

    def _place(self, agent: str, index: int) -> None:
        game = self._game
        try:
            game.step(index)
        except AssertionError:
            raise ValueError(f"action {index} is not a legal placement for {agent}") from None
        self._cumulative_rewards[agent] = 0.0
        self._clear_rewards()
        done = game.terminations
        for other, flag in zip(AGENTS, done):
            if flag and not self.infos[other]["finished"]:
                # A new dict: an info that `last()` handed out earlier keeps what it said.
                self.infos[other] = {"finished": True}
        if all(done):
            for other, reward in zip(AGENTS, game.outcome(self.reward_mode)):
                self.terminations[other] = True
                self.rewards[other] = reward
            self._accumulate_rewards()
        else:
            # The turns of finished agents are passed here: no one is to take them.
            while done[game.agent_selection]:
                game.step(None)
        self.agent_selection = AGENTS[game.agent_selection]
        self._list_legal()

    def _retire(self, agent: str) -> None:
        """The last step of a done agent once the game is over: it leaves every table, the engine
        passes its turn, and the next agent still seated is selected."""
        for table in (
            self.terminations,
            self.truncations,
            self.rewards,
            self._cumulative_rewards,
            self.infos,
        ):
            del table[agent]
        self.agents.remove(agent)
        self._clear_rewards()
        game = self._game
        game.step(None)
        while self.agents and AGENTS[game.agent_selection] not in self.infos:
            game.step(None)
        self.agent_selection = AGENTS[game.agent_selection]
        self._list_legal()

    def _list_legal(self) -> None:
        """Moves the entry "legal_actions" to the info of the agent now selected. Infos are
        replaced, not changed, so that an info `last()` handed out keeps what it said. Nothing
        without `legal_actions`."""
        if not self.legal_actions:
            return
        for agent, info in self.infos.items():
            if "legal_actions" in info:
                self.infos[agent] = {k: v for k, v in info.items() if k != "legal_actions"}
        agent = self.agent_selection
        if agent in self.infos:
            legal = legal_actions(self._game, _SEAT[agent])
            self.infos[agent] = {**self.infos[agent], "legal_actions": legal}

    def render(self) -> str | numpy.ndarray | None:
        if self.render_mode is None:
            gymnasium.logger.warn("render() was called without a render mode: nothing to show.")
            return None
        if self.render_mode == "rgb_array":
            return board_rgb(self._game)
        text = board_text(self._game)
        if self.render_mode == "ansi":
            return text
        print(text)
        return None

    def close(self) -> None:
        """Nothing to release: the environment holds no window, file or process."""
