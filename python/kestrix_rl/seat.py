"""One seat of the game as Gymnasium environments (needs the `gymnasium` extra).

The learner takes one seat, fixed by `seat=` or drawn at every reset, and the three other seats
are played by policies, the learner's opponents: a built-in one of `kestrix_rl.policies`,
"random" (from the game's own random stream, seeded by `reset(seed=)`), "greedy", "mcts" or
"mcts:N" (seeded by `reset(seed=)` too), "net:PATH" (the network of the ONNX model at PATH, a
`kestrix_rl.onnx.NetPolicy`, which may be given itself; "net" the package's own network),
"net-mcts:N:PATH" (a search guided by that network, a `kestrix_rl.onnx.NetMcts`, seeded as
"mcts" is; "net-mcts:N" and "net-mcts" guided by the package's network), or any callable
`(observation, mask) -> action` given the observation of the seat it plays, as the learner's
below. `policies=` is one of these for all three seats or a sequence of three, for the seats one,
two and three places after the learner's in turn order, or a `kestrix_rl.league.League`, whose
networks the three seats draw at every episode; `opponent=` is its former name, which
still works. "random" and "greedy" play in C++, with no Python call per move; "mcts" searches in
C++, one call a move, "net" runs its network once a move, and a callable is called for each of
its moves.

- Observation: the PettingZoo environment's Dict, "observation" int8 0/1 planes (12, 20, 20) in
  the learner's frame (channel 4 * k + j: plane k, cells covered, corner cells, blocked cells, of
  the agent j places after the learner) and "action_mask" int8 0/1 (36400,). The mask is also
  `info["action_mask"]` and `action_masks()`, the method sb3-contrib's MaskablePPO calls.
- Action: Discrete(36400), an index marked in the mask. An index of the space that is not
  marked ends the episode at once, as the PettingZoo environment's `env()` does: reward
  `ILLEGAL_REWARD[reward_mode]` (below every reward of that mode), `info["illegal_action"]`
  true. Anything outside the space raises TypeError or ValueError naming it.
- Reward: 0 until the game is over, then the learner's entry of `PyKestrix.outcome(reward_mode)`.
  A learner that can place nothing more has the opponents played out in the same step, so
  every episode ends with its reward. `terminated` is true only at game over (or after an
  illegal action, above), `truncated` never.
  The last observation shows the final board with an empty mask. `info["seat"]` is the learner's.
- `pieces=True` adds "pieces" to the observation: int8 0/1 (4, 21), 1 where the agent j places
  after the learner still holds piece type t, as `PyObservation.pieces`; the input that
  `kestrix_rl.nn`'s network reads beside the planes.
- A callable policy that raises, or answers with anything but an int (or numpy integer) that
  its mask marks, or a network that returns NaN or infinity, fails the `step()` or `reset()`
  that called it, and that call changes nothing: the game, its random stream, the learner's
  seat and the "mcts" policies' seeding are as before it, so the env goes on as if the call had
  not been made. A bad answer raises TypeError or ValueError naming the policy and its seat; an
  exception of the policy's own (a network's ValueError among them) propagates with a note
  naming them.
- Render modes: "human" prints the board text of the game after every step and on `render()`,
  "ansi" returns that text from `render()`, and "rgb_array" returns the board as the PettingZoo
  environment draws it, a new uint8 image (`kestrix_rl.raster.board_rgb`), for video recorders
  and Stable-Baselines3's `make_vec_env`, which asks for that mode.

These are the Gymnasium environments; both wrap the C++ batch `kestrix_rl._vec.SeatKestrix`.
`KestrixSeatEnv` is one game; `KestrixSeatVectorEnv` is `num_envs` of them stepped together in
C++ on worker threads, with the policies the batch plays ("random" and "greedy"), networks
("net:PATH", the positions of all the games waiting for one evaluated together), searches
guided by them ("net-mcts:N:PATH", those games searched together) and leagues (a draw for each
game at each of its episodes). Importing
the module registers "Kestrix-v0": `gymnasium.make("kestrix_rl.seat:Kestrix-v0",
policies="greedy")` and
`gymnasium.make_vec("kestrix_rl.seat:Kestrix-v0", num_envs=64,
vectorization_mode="vector_entry_point")`. The vector env restarts ended episodes in
Gymnasium's same-step autoreset mode by default, or in the next-step one with
`autoreset_mode=AutoresetMode.NEXT_STEP`; `metadata["autoreset_mode"]` says which.
"""

from __future__ import annotations

import contextlib
import os
from collections.abc import Callable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, SupportsFloat, Union, cast

import gymnasium
import numpy
from gymnasium import spaces
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from kestrix_rl import policies as built_ins
from kestrix_rl._kestrix import PyKestrix
from kestrix_rl._net_seats import NetSeats
from kestrix_rl._vec import SeatKestrix
from kestrix_rl.action_index import action_index
from kestrix_rl.answers import answered_action, policy_name
from kestrix_rl.board import board_text
from kestrix_rl.integers import checked_int
from kestrix_rl.league import League
from kestrix_rl.observation_space import OBSERVATION_SHAPE, observation_space
from kestrix_rl.net_inputs import inputs
from kestrix_rl.raster import board_rgb
from kestrix_rl.replays import Replay, actions_between, covered, unturned
from kestrix_rl.search import Mcts

if TYPE_CHECKING:
    from kestrix_rl.onnx import NetPolicy

NUM_ACTIONS = PyKestrix.num_actions
BUILT_IN = built_ins.NAMES
# What the vector environment plays: the batch's own policies, and networks, evaluated for all
# the games that wait for them at once.
VECTOR_NAMES = (*built_ins.IN_BATCH, "net", "net-mcts")
# The default of `policies=`, one built-in policy for every seat; an object of its own, so that
# a policies= given beside its former name opponent= is told apart from the default.
DEFAULT_POLICIES = ("random", "random", "random")
ENV_ID = "Kestrix-v0"
# One below the lowest reward of each mode: the lowest score is -89, the lowest share and rank 0.
ILLEGAL_REWARD = {"score": -90.0, "win_share": -1.0, "rank": -1.0}

Policy = Callable[[numpy.ndarray, numpy.ndarray], int]
SeatPolicy = Union[str, Policy, Mcts, "NetPolicy"]
Opponent = SeatPolicy  # its former name
Observation = dict[str, Any]


def _checked_policy(policy: object, batch_only: bool) -> SeatPolicy:
    names, others = (VECTOR_NAMES, ()) if batch_only else (BUILT_IN, ("a callable",))
    found: SeatPolicy | None
    if isinstance(policy, str):
        found = built_ins.built_in(policy)
        if found is None:
            raise built_ins.unknown(policy, names, *others)
    elif callable(policy) or _is_network(policy):
        found = cast(SeatPolicy, policy)
    else:
        raise built_ins.not_a_policy(policy, names, *others)
    if batch_only and not (isinstance(found, str) or _is_network(found)):
        shown = repr(found.name) if isinstance(found, Mcts) else policy_name(found)
        raise TypeError(f"the vector environment plays only the policies its batch plays and "
                        f"networks, {built_ins.listed(names)}, not {shown}")
    return found


def _is_network(policy: object) -> bool:
    """Whether a network plays `policy`: a `NetPolicy` or a `NetMcts`."""
    return built_ins.is_net(policy) or built_ins.is_net_search(policy)


def policies_of(
    policies: object, batch_only: bool = False
) -> tuple[SeatPolicy, SeatPolicy, SeatPolicy]:
    """The three policies that `policies` names: one for every seat, or a sequence of three;
    `batch_only` takes only those the batch plays and networks, as the vector env does."""
    if isinstance(policies, str) or callable(policies) or _is_network(policies):
        one = _checked_policy(policies, batch_only)
        return (one, one, one)
    if not isinstance(policies, Sequence):
        names = VECTOR_NAMES if batch_only else BUILT_IN
        listed = built_ins.listed(names, *(() if batch_only else ("a callable",)))
        raise TypeError(f"policies must be {listed}, or a sequence of three of them, "
                        f"not {policies!r}")
    if len(policies) != 3:
        raise ValueError(f"policies must be a sequence of three policies, not of {len(policies)}")
    first, second, third = (_checked_policy(p, batch_only) for p in policies)
    return (first, second, third)


opponents_of = policies_of


def _given_policies(policies: object, opponent: object) -> object:
    """`policies`, or `opponent`, its former name, where that was given instead."""
    if opponent is None:
        return policies
    if policies is not DEFAULT_POLICIES:
        raise TypeError("policies= and opponent=, its former name, were both given")
    return opponent


def _checked_seat(seat: object) -> int | None:
    return None if seat is None else checked_int(seat, "seat", 0, 3)


def _checked_seed(seed: object) -> int | None:
    return None if seed is None else checked_int(seed, "seed", 0, 2**64 - 1)


AUTORESET_MODES = (AutoresetMode.SAME_STEP, AutoresetMode.NEXT_STEP)


def _checked_autoreset_mode(mode: object) -> AutoresetMode:
    """`mode` as an AutoresetMode: one of AUTORESET_MODES or its value, as Gymnasium's own
    vector environments take it."""
    if not isinstance(mode, (str, AutoresetMode)):
        raise TypeError(f"autoreset_mode must be an AutoresetMode or its value, not {mode!r}")
    found = next((m for m in AUTORESET_MODES if mode in (m, m.value)), None)
    if found is None:
        listed = " or ".join(str(m) for m in AUTORESET_MODES)
        raise ValueError(f"autoreset_mode must be {listed}, not {mode!r}: the batch starts every "
                         f"game that ends again")
    return found


def _checked_reward_mode(reward_mode: object) -> str:
    if not isinstance(reward_mode, str):
        raise TypeError(f"reward_mode must be a str, not {reward_mode!r}")
    if reward_mode not in PyKestrix.reward_modes:
        modes = ", ".join(repr(m) for m in PyKestrix.reward_modes)
        raise ValueError(f"unknown reward mode {reward_mode!r}: use one of {modes}")
    return reward_mode


class _BatchViews:
    """numpy views of a SeatKestrix's arrays, alive as long as the environment: while they live
    the batch keeps its planes and action mask up to date after every call."""

    def __init__(self, batch: SeatKestrix) -> None:
        n = batch.num_envs
        self.planes = numpy.asarray(batch.planes).view(numpy.int8).reshape(n, *OBSERVATION_SHAPE)
        self.mask = numpy.asarray(batch.action_mask).view(numpy.int8)
        self.pieces = numpy.asarray(batch.pieces).view(numpy.int8)
        self.mover = numpy.asarray(batch.agent_selection)
        self.learner = numpy.asarray(batch.learner_seat)
        self.rewards = numpy.asarray(batch.rewards)
        self.ended = numpy.asarray(batch.ended)
        self.final_seat = numpy.asarray(batch.final_seat)
        self.final_planes = (
            numpy.asarray(batch.final_planes).view(numpy.int8).reshape(n, *OBSERVATION_SHAPE)
        )
        self.final_pieces = numpy.asarray(batch.final_pieces).view(numpy.int8)

    def observation(self, planes: numpy.ndarray, mask: numpy.ndarray, pieces: numpy.ndarray | None,
                    copy: bool = True) -> Observation:
        """The observation dict of these rows, with "pieces" where `pieces` is given."""
        rows = {"observation": planes, "action_mask": mask}
        if pieces is not None:
            rows["pieces"] = pieces
        return {key: row.copy() for key, row in rows.items()} if copy else rows


class KestrixSeatEnv(gymnasium.Env[Observation, numpy.int64]):
    """The Gymnasium environment of one game seen from the learner's seat, a wrapper of the C++
    batch `SeatKestrix` of one game (see the module's documentation)."""

    metadata = {"render_modes": ["human", "ansi", "rgb_array"], "render_fps": 4}

    def __init__(
        self,
        policies: object = DEFAULT_POLICIES,
        seat: object = None,
        reward_mode: object = "score",
        render_mode: str | None = None,
        *,
        opponent: object = None,
        pieces: bool = False,
    ) -> None:
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            modes = ", ".join(repr(m) for m in self.metadata["render_modes"])
            raise ValueError(f"unknown render mode {render_mode!r}: use one of {modes} or None")
        # An instance's own: Gymnasium's SyncVectorEnv writes its autoreset mode into the
        # metadata of its first env, which would otherwise be every instance's.
        self.metadata = dict(self.metadata)
        self.render_mode = render_mode
        given = _given_policies(policies, opponent)
        self.league = given if isinstance(given, League) else None
        self.policies = (self._drawn() if self.league is not None else policies_of(given))
        self.reward_mode = _checked_reward_mode(reward_mode)
        self.pieces = bool(pieces)
        self.observation_space = observation_space(self.pieces)
        self.action_space = spaces.Discrete(NUM_ACTIONS)
        roles = tuple(o if isinstance(o, str) else None for o in self.opponents)
        # Whether opponents are played in Python, which a failed call must be taken back from:
        # not where the batch plays all three.
        self._in_python = not all(isinstance(o, str) for o in self.opponents)
        self._batch = SeatKestrix(
            1, policies=roles, seat=_checked_seat(seat), reward_mode=self.reward_mode
        )
        self._views = _BatchViews(self._batch)
        self._action = numpy.zeros(1, numpy.int64)
        # Whether the batch holds a game that no reset has taken yet, as after construction and
        # after an episode ended (the batch starts the next game at once): a reset without a
        # seed takes it as it is.
        self._started = True
        self._over = False
        self._play_callables(until_end=False)

    @property
    def opponents(self) -> tuple[SeatPolicy, SeatPolicy, SeatPolicy]:
        """`policies`, by its former name."""
        return self.policies

    def _drawn(self) -> tuple[SeatPolicy, SeatPolicy, SeatPolicy]:
        assert self.league is not None
        first, second, third = self.league.draw(3)
        return (first, second, third)

    @property
    def seat(self) -> int:
        """The learner's seat in the game as it stands (after an episode, the next one's)."""
        return int(self._views.learner[0])

    def action_masks(self) -> numpy.ndarray:
        """The learner's action mask, as sb3-contrib's MaskablePPO reads it."""
        if self._over:
            return numpy.zeros(NUM_ACTIONS, numpy.int8)
        mask: numpy.ndarray = self._views.mask[0].copy()
        return mask

    def reset(
        self, *, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[Observation, dict[str, Any]]:
        """Starts a new episode; `seed` restarts the game's random stream. `options` is not
        read. If an opponent fails, nothing has changed (see the module's documentation)."""
        value = _checked_seed(seed)
        with self._taken_back_on_failure("reset()"):
            if value is not None:
                self._batch.reset(value)
                for opponent in self.opponents:
                    if isinstance(opponent, Mcts):
                        opponent.reseed(value)
                if self.league is not None:
                    self.league.reseed(value)
            elif not self._started:
                self._batch.reset()
            # A league's draw plays a whole episode: not one that its opponents have begun, as
            # the first game may have been at construction.
            if self.league is not None and self.game().ply == 0:
                self.policies = self._drawn()
            self._started = False
            self._over = False
            self._play_callables(until_end=False)
        super().reset(seed=value)
        observation = self._observation()
        return observation, self._info(observation)

    def step(self, action: object) -> tuple[Observation, float, bool, bool, dict[str, Any]]:
        index = action_index(action)
        if self._over:
            raise RuntimeError("step() after the episode ended: reset() first")
        if not self._views.mask[0, index]:
            return self._illegal()
        self._action[0] = index
        with self._taken_back_on_failure("step()"):
            self._batch.step(self._action)
            self._play_callables()
        views = self._views
        if views.ended[0]:
            self._over = self._started = True
            observation = self._final_observation(views.final_planes[0], views.final_pieces[0])
            info = self._info(observation)
            info["seat"] = int(views.final_seat[0])
            reward = float(views.rewards[0])
        else:
            observation = self._observation()
            info = self._info(observation)
            reward = 0.0
        if self.render_mode == "human":
            self.render()
        return observation, reward, bool(views.ended[0]), False, info

    def _illegal(self) -> tuple[Observation, float, bool, bool, dict[str, Any]]:
        """Ends the episode without playing: the next reset starts a new game."""
        self._over = True
        self._started = False
        observation = self._final_observation(self._views.planes[0], self._views.pieces[0])
        info = self._info(observation)
        info["illegal_action"] = True
        return observation, ILLEGAL_REWARD[self.reward_mode], True, False, info

    @contextlib.contextmanager
    def _taken_back_on_failure(self, call: str) -> Iterator[None]:
        """Undoes all that `call` did if it fails: the game, its random stream and the learner's
        seat (kept by the batch), the search opponents' seeding, a league's draws and the
        episode's flags. Only opponents played in Python can fail half way through; the batch's
        steps cannot."""
        if not self._in_python:
            yield
            return
        self._batch.save()
        # An Mcts's choices follow from nothing but its attributes: its seed and calls so far.
        searches = [(o, dict(vars(o))) for o in self.opponents if isinstance(o, Mcts)]
        flags = (self._started, self._over, self.policies)
        league = None if self.league is None else self.league.state()
        try:
            yield
        except BaseException as error:
            self._batch.restore()
            for search, attributes in searches:
                vars(search).update(attributes)
            self._started, self._over, self.policies = flags
            if self.league is not None:
                self.league.set_state(league)
            error.add_note(f"{call} was taken back: the game is as it was before the call")
            raise

    def _play_callables(self, until_end: bool = True) -> None:
        """Plays the opponents played in Python (callables, searches and networks) while one is
        to move; `until_end`, in a step, stops at the end of the episode, whose next game the
        batch has started and a reset goes on with."""
        views = self._views
        while not (until_end and views.ended[0]) and views.mover[0] != views.learner[0]:
            seat = int(views.mover[0])
            policy = self.opponents[(seat - int(views.learner[0])) % 4 - 1]
            if isinstance(policy, Mcts):
                index = policy.choose([self.game()])[0]
            elif built_ins.is_net(policy):
                try:
                    index = int(policy.choose_inputs(inputs(self._batch))[0])
                except Exception as error:
                    error.add_note(f"raised by the opponent {policy.name} at seat {seat}")
                    raise
            else:
                assert callable(policy), "the batch waits only at the seats it does not play"
                who = f"opponent {policy_name(policy)} at seat {seat}"
                try:
                    answer = policy(views.planes[0].copy(), views.mask[0].copy())
                except Exception as error:
                    error.add_note(f"raised by the {who}")
                    raise
                index = answered_action(answer, views.mask[0], who)
            self._action[0] = index
            self._batch.step(self._action)

    def _observation(self) -> Observation:
        views = self._views
        return views.observation(views.planes[0], views.mask[0],
                                 views.pieces[0] if self.pieces else None)

    def _final_observation(self, planes: numpy.ndarray, pieces: numpy.ndarray) -> Observation:
        """The last observation of an episode: these rows with an empty mask."""
        return self._views.observation(planes, numpy.zeros(NUM_ACTIONS, numpy.int8),
                                       pieces if self.pieces else None)

    def _info(self, observation: Observation) -> dict[str, Any]:
        return {"action_mask": observation["action_mask"], "seat": self.seat}

    def game(self) -> PyKestrix:
        """A copy of the game as it stands; after an episode ends, the next one's."""
        return PyKestrix.from_bytes(self._batch.get_state(0))

    def render(self) -> str | numpy.ndarray | None:
        if self.render_mode is None:
            gymnasium.logger.warn("render() was called without a render mode: nothing to show.")
            return None
        if self.render_mode == "rgb_array":
            return board_rgb(self.game())
        text = board_text(self.game())
        if self.render_mode == "ansi":
            return text
        print(text)
        return None


class KestrixSeatVectorEnv(VectorEnv):
    """The Gymnasium vector environment of `num_envs` single-seat games, a wrapper of the C++
    batch `SeatKestrix` that steps them together (see the module's documentation).

    The policies the batch plays, and networks: the games that wait at a network's seats are
    evaluated together, in one run of the network a round, until every game waits at its
    learner. An action that a game's mask does not mark raises ValueError naming the first such
    game, and no game changes; nor does any if a network fails (a NaN or an infinity in what it
    returns raises ValueError naming it), in a step or a reset. `autoreset_mode` is
    `metadata["autoreset_mode"]`, Gymnasium's two modes of restarting ended episodes:
    - `AutoresetMode.SAME_STEP` (the default): the step that ends an episode returns the new
      episode's first observation, and `info["final_obs"]` (with `info["_final_obs"]`) the last
      one of the ended episode, `info["final_info"]["seat"]` its learner's seat.
    - `AutoresetMode.NEXT_STEP`: the step that ends an episode returns its last observation
      (the final board, an empty mask) and `info["seat"]` its learner's seat, as the single env
      does; the next step of that game ignores its action (any index of the space) and returns
      the new episode's first observation, reward 0, not terminated. Gymnasium's vector
      wrappers that refuse the same-step mode take this one.
    `info["action_mask"]` and `info["seat"]` are every game's, as the single env's info batched.
    With `copy=False` the observations and masks returned are read-only views of the batch's
    arrays, overwritten by the next step; by default they are copies (and in the next-step
    mode, always where the step ended an episode). `threads` worker threads step the games, the
    interpreter lock released.
    """

    metadata = {"autoreset_mode": AutoresetMode.SAME_STEP, "render_modes": []}

    def __init__(
        self,
        num_envs: int = 1,
        policies: object = DEFAULT_POLICIES,
        seat: object = None,
        reward_mode: object = "score",
        threads: int = 1,
        copy: bool = True,
        *,
        autoreset_mode: object = AutoresetMode.SAME_STEP,
        opponent: object = None,
        pieces: bool = False,
    ) -> None:
        self.num_envs = checked_int(num_envs, "num_envs", 1)
        self.autoreset_mode = _checked_autoreset_mode(autoreset_mode)
        self.metadata = {**type(self).metadata, "autoreset_mode": self.autoreset_mode}
        given = _given_policies(policies, opponent)
        self.league = given if isinstance(given, League) else None
        # With a league, each game's seats hold what it draws: the league stands at every seat.
        self.policies = cast(tuple[SeatPolicy, SeatPolicy, SeatPolicy], (given, given, given)
                             if self.league is not None else policies_of(given, batch_only=True))
        self.reward_mode = _checked_reward_mode(reward_mode)
        self.copy = bool(copy)
        self.pieces = bool(pieces)
        self.single_observation_space = observation_space(self.pieces)
        self.single_action_space = spaces.Discrete(NUM_ACTIONS)
        self.observation_space = batch_space(self.single_observation_space, self.num_envs)
        self.action_space = batch_space(self.single_action_space, self.num_envs)
        self._batch = SeatKestrix(
            self.num_envs,
            policies=tuple(p if isinstance(p, str) else None for p in self.policies),
            seat=_checked_seat(seat),
            reward_mode=self.reward_mode,
            threads=checked_int(threads, "threads", 1),
        )
        self._views = _BatchViews(self._batch)
        # Where the episodes a step ended are read: the batch's own arrays, or, with networks
        # at some seats, those gathered over the batch's calls of the step.
        self._nets: NetSeats | None = None
        self._ends: _BatchViews | NetSeats = self._views
        if not all(isinstance(p, str) for p in self.policies):
            self._nets = self._ends = NetSeats(self._batch, self._views, self.policies,
                                               self.league)
            self._nets.play()
        self._no_truncations = numpy.zeros(self.num_envs, bool)
        # In the next-step mode, the games whose episode the last step ended: the batch has
        # started their next one, which the next step shows without playing them.
        self._held = numpy.zeros(self.num_envs, bool)

    @property
    def opponents(self) -> tuple[SeatPolicy, SeatPolicy, SeatPolicy]:
        """`policies`, by its former name."""
        return self.policies

    def action_masks(self) -> numpy.ndarray:
        """(num_envs, 36400) int8: every game's learner mask, as sb3-contrib reads it; in the
        next-step mode, empty for a game whose episode the last step ended."""
        if self._held.any():
            masks = self._views.mask.copy()
            masks[self._held] = 0
            return masks
        return self._views.mask.copy() if self.copy else self._views.mask

    def game(self, index: int) -> PyKestrix:
        """A copy of game `index` as it stands; after an episode ends, the next one's."""
        return PyKestrix.from_bytes(self._batch.get_state(checked_int(index, "index", 0,
                                                                      self.num_envs - 1)))

    def reset(
        self, *, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[Observation, dict[str, Any]]:
        """Starts every game anew; with `seed`, game i's random stream starts from seed + i, as a
        `KestrixSeatEnv` reset with that seed. `options` is not read."""
        value = _checked_seed(seed)
        super().reset(seed=value)
        if self._nets is None:
            self._batch.reset(value)
        else:
            self._nets.reset(value)
        self._held[:] = False
        observations = self._observation()
        return observations, self._info(observations)

    def step(
        self, actions: object
    ) -> tuple[Observation, numpy.ndarray, numpy.ndarray, numpy.ndarray, dict[str, Any]]:
        if self.autoreset_mode is AutoresetMode.NEXT_STEP:
            return self._step_next(actions)
        self._step_batch(actions, None)
        views, ends = self._views, self._ends
        ended = ends.ended.copy()
        observations = self._observation()
        info = self._info(observations)
        if ended.any():
            final = numpy.full(self.num_envs, None, dtype=object)
            empty = numpy.zeros(NUM_ACTIONS, numpy.int8)
            for i in numpy.flatnonzero(ended):
                final[i] = views.observation(ends.final_planes[i], empty,
                                             ends.final_pieces[i] if self.pieces else None)
            info["final_obs"], info["_final_obs"] = final, ended
            info["final_info"] = {"seat": ends.final_seat.copy(), "_seat": ended}
            info["_final_info"] = ended
        return observations, ends.rewards.copy(), ended, self._no_truncations.copy(), info

    def _step_batch(self, actions: object, held: numpy.ndarray | None) -> None:
        """The batch's step, and the networks' moves after it."""
        if self._nets is None:
            self._batch.step(numpy.asarray(actions), held)
        else:
            self._nets.step(numpy.asarray(actions), held)

    def _step_next(
        self, actions: object
    ) -> tuple[Observation, numpy.ndarray, numpy.ndarray, numpy.ndarray, dict[str, Any]]:
        """A step in the next-step mode: the held games only show their new episode."""
        held = self._held
        self._step_batch(actions, held if held.any() else None)
        views, ends = self._views, self._ends
        ended = ends.ended.copy()
        if ended.any():
            observations = views.observation(views.planes, views.mask,
                                             views.pieces if self.pieces else None)
            observations["observation"][ended] = ends.final_planes[ended]
            observations["action_mask"][ended] = 0
            if self.pieces:
                observations["pieces"][ended] = ends.final_pieces[ended]
            info = self._info(observations)
            info["seat"][ended] = ends.final_seat[ended]
        else:
            observations = self._observation()
            info = self._info(observations)
        self._held = ended
        return observations, ends.rewards.copy(), ended, self._no_truncations.copy(), info

    def _observation(self) -> Observation:
        views = self._views
        return views.observation(views.planes, views.mask, views.pieces if self.pieces else None,
                                 self.copy)

    def _info(self, observations: Observation) -> dict[str, Any]:
        """The single env's info of every game, as Gymnasium's vector envs batch it."""
        every = numpy.ones(self.num_envs, bool)
        return {
            "action_mask": observations["action_mask"],
            "_action_mask": every,
            "seat": self._views.learner.copy(),
            "_seat": every.copy(),
        }


if ENV_ID not in gymnasium.registry:
    gymnasium.register(
        id=ENV_ID,
        entry_point=f"{__name__}:KestrixSeatEnv",
        vector_entry_point=f"{__name__}:KestrixSeatVectorEnv",
    )


def policy_label(policy: object) -> str:
    """A policy as a replay names it: a built-in one by its name, a callable by its own."""
    if isinstance(policy, str):
        return policy
    name = getattr(policy, "name", None)
    return name if isinstance(name, str) else policy_name(policy)


class RecordGames(gymnasium.Wrapper[Observation, numpy.int64, Observation, numpy.int64]):
    """A `KestrixSeatEnv` that writes every episode's game, when it ends, as a JSON line of
    `kestrix_rl.replays` to `out` (a text file open for writing, or a path, opened anew): every
    placement, the opponents' included, the seed of the reset that began it, the env's reward
    mode and the seats' policies. The opponents' placements are read from the positions between
    the learner's turns, each the one legal placement that covers the cells found there. An
    episode ended by an illegal action is written up to its last placement."""

    def __init__(self, env: KestrixSeatEnv, out: Any) -> None:
        super().__init__(env)
        self._file = None
        if isinstance(out, (str, os.PathLike)):
            self._file = open(out, "w", encoding="utf-8")  # noqa: SIM115 closed by close()
        self.out = self._file if self._file is not None else out
        self._game = PyKestrix()
        self._actions: list[int] = []
        self._seed: int | None = None

    def reset(self, *, seed: int | None = None,
              options: dict[str, Any] | None = None) -> tuple[Observation, dict[str, Any]]:
        observation, info = self.env.reset(seed=seed, options=options)
        self._seed = seed
        self._game = PyKestrix()
        self._actions = actions_between(self._game, covered(self.unwrapped_env.game()))
        return observation, info

    @property
    def unwrapped_env(self) -> KestrixSeatEnv:
        return cast(KestrixSeatEnv, self.env.unwrapped)

    def step(self, action: numpy.int64) -> tuple[Observation, SupportsFloat, bool, bool,
                                                 dict[str, Any]]:
        observation, reward, terminated, truncated, info = self.env.step(action)
        env = self.unwrapped_env
        if not terminated:
            self._actions += actions_between(self._game, covered(env.game()))
        elif not info.get("illegal_action", False):
            seat = info["seat"]
            planes = observation["observation"]
            target: list[frozenset[tuple[int, int]]] = [frozenset()] * 4
            for j in range(4):
                rows, cols = numpy.nonzero(planes[j])
                target[(seat + j) % 4] = frozenset(
                    unturned(seat, int(r), int(c)) for r, c in zip(rows, cols))
            self._actions += actions_between(self._game, target)
        if terminated:
            players = [policy_label(p) for p in env.policies]
            seat = info["seat"]
            names = [players[(s - seat - 1) % 4] if s != seat else "learner" for s in range(4)]
            line = Replay(self._actions, self._seed, env.reward_mode, players=names)
            self.out.write(line.to_json() + "\n")
            self.out.flush()
        return observation, reward, terminated, truncated, info

    def close(self) -> None:
        if self._file is not None:
            self._file.close()
        super().close()
