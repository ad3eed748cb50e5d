"""sb3-contrib's MaskablePPO on the policy-value network (needs the `train` extra).

- `KestrixVecEnv`: a Stable-Baselines3 `VecEnv` of `num_envs` single-seat games stepped together
  in C++ (`kestrix_rl.seat.KestrixSeatVectorEnv`), with SB3's semantics: an ended episode
  restarts in the same step, its last observation in `infos[i]["terminal_observation"]` and its
  return, length and time in `infos[i]["episode"]` (as SB3's Monitor writes them);
  `action_masks()` as sb3-contrib reads it; `seed`, `env_method`, `get_attr` over the games.
  The observation is the network's input alone, "observation" (the planes) and "pieces": the
  mask reaches MaskablePPO through `action_masks()`, never through the observation.
- `KestrixPolicy`: MaskablePPO's policy on `kestrix_rl.nn.KestrixNet`. The action masks that
  MaskablePPO passes become each row's legal list; the network computes logits for those
  actions alone and the distribution is over them (`masked_distribution`), never over the 36,400
  actions. Actions are action indices, as the environments take them.
- `KestrixRolloutBuffer`: MaskablePPO's rollout buffer for `KestrixPolicy`, keeping each step's
  legal list in place of its 36,400-entry float mask, and the observation without its mask.
- `win_share(model, games)`: the model's mean win share against three opponents, all games
  played in one batch, one network evaluation a move for all of them.

    model = MaskablePPO(KestrixPolicy, KestrixVecEnv(16, reward_mode="win_share"),
                        rollout_buffer_class=KestrixRolloutBuffer)
"""

from __future__ import annotations

import time
from collections.abc import Iterable, Iterator, Sequence
from typing import Any, NamedTuple

try:
    import torch
    from sb3_contrib.common.maskable.buffers import (
        MaskableDictRolloutBuffer,
        MaskableDictRolloutBufferSamples,
    )
    from sb3_contrib.common.maskable.policies import MaskableActorCriticPolicy
    from stable_baselines3.common.buffers import DictRolloutBuffer
    from stable_baselines3.common.policies import BasePolicy
    from stable_baselines3.common.vec_env import VecEnv
except ImportError as error:
    raise ImportError(
        "kestrix_rl.sb3 needs sb3-contrib and PyTorch: pip install 'kestrix_rl[train]'"
    ) from error

import numpy
from gymnasium import spaces

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.integers import checked_int
from kestrix_rl.net_inputs import padded
from kestrix_rl.nn import KestrixNet, masked_distribution
from kestrix_rl.nn import legal_lists as nn_legal_lists
from kestrix_rl.raster import board_rgb
from kestrix_rl.seat import DEFAULT_POLICIES, KestrixSeatVectorEnv

NUM_ACTIONS = PyKestrix.num_actions
# The observation's entries that the network reads.
NET_KEYS = ("observation", "pieces")
RENDER_MODES = ("rgb_array",)


class _Game:
    """Game i of a KestrixVecEnv as `get_attr` and `env_method` show it, in place of the env
    object that SB3's own VecEnvs hold for each game."""

    def __init__(self, env: KestrixVecEnv, index: int) -> None:
        self._env = env
        self._index = index

    @property
    def render_mode(self) -> str | None:
        return self._env.render_mode

    @property
    def reward_mode(self) -> str:
        return self._env.reward_mode

    @property
    def policies(self) -> tuple[str, str, str]:
        return self._env.policies

    @property
    def observation_space(self) -> spaces.Dict:
        return self._env.observation_space

    @property
    def action_space(self) -> spaces.Discrete:
        return self._env.action_space

    @property
    def seat(self) -> int:
        """The learner's seat in the game as it stands."""
        return int(self._env.seats[self._index])

    def action_masks(self) -> numpy.ndarray:
        return self._env.action_masks()[self._index]

    def game(self) -> PyKestrix:
        return self._env.game(self._index)

    def render(self) -> numpy.ndarray:
        return board_rgb(self.game())


class KestrixVecEnv(VecEnv):
    """`num_envs` single-seat games as an SB3 VecEnv (see the module's documentation); the
    arguments but `render_mode` are `KestrixSeatVectorEnv`'s, and `seed` seeds the first reset,
    game i with seed + i, as `seed()` does."""

    def __init__(
        self,
        num_envs: int = 1,
        policies: object = DEFAULT_POLICIES,
        seat: object = None,
        reward_mode: object = "score",
        threads: int = 1,
        seed: int | None = None,
        render_mode: str | None = None,
    ) -> None:
        if render_mode is not None and render_mode not in RENDER_MODES:
            raise ValueError(f"unknown render mode {render_mode!r}: use 'rgb_array' or None")
        self._vector = KestrixSeatVectorEnv(num_envs, policies=policies, seat=seat,
                                            reward_mode=reward_mode, threads=threads, copy=False,
                                            pieces=True)
        self.render_mode = render_mode
        self._games = [_Game(self, i) for i in range(self._vector.num_envs)]
        single = self._vector.single_observation_space
        observation_space = spaces.Dict({key: single[key] for key in NET_KEYS})
        super().__init__(self._vector.num_envs, observation_space,
                         self._vector.single_action_space)
        self.seats = numpy.zeros(self.num_envs, numpy.uint8)
        self._actions = numpy.zeros(self.num_envs, numpy.int64)
        self._returns = numpy.zeros(self.num_envs, numpy.float64)
        self._lengths = numpy.zeros(self.num_envs, numpy.int64)
        self._start = time.perf_counter()
        if seed is not None:
            self.seed(checked_int(seed, "seed", 0, 2**64 - self.num_envs))

    @property
    def reward_mode(self) -> str:
        return self._vector.reward_mode

    @property
    def policies(self) -> tuple[str, str, str]:
        return self._vector.policies

    def reset(self) -> dict[str, numpy.ndarray]:
        """Starts every game anew, with the seeds of the last `seed()` if there was one since the
        last reset."""
        observations, info = self._vector.reset(seed=self._seeds[0])
        self._reset_seeds()
        self._reset_options()
        self.seats[:] = info["seat"]
        self.reset_infos = [{"seat": int(seat)} for seat in self.seats]
        self._returns[:] = 0
        self._lengths[:] = 0
        return self._copied(observations)

    def step_async(self, actions: numpy.ndarray) -> None:
        self._actions[:] = numpy.asarray(actions).reshape(self.num_envs)

    def step_wait(self) -> tuple[dict[str, numpy.ndarray], numpy.ndarray, numpy.ndarray,
                                 list[dict[str, Any]]]:
        observations, rewards, ended, _, info = self._vector.step(self._actions)
        self._returns += rewards
        self._lengths += 1
        infos: list[dict[str, Any]] = [{} for _ in range(self.num_envs)]
        if ended.any():
            took = round(time.perf_counter() - self._start, 6)
            for i in numpy.flatnonzero(ended):
                last = info["final_obs"][i]
                infos[i]["terminal_observation"] = {key: last[key] for key in NET_KEYS}
                infos[i]["episode"] = {"r": float(self._returns[i]), "l": int(self._lengths[i]),
                                       "t": took}
                infos[i]["seat"] = int(info["final_info"]["seat"][i])
            self._returns[ended] = 0
            self._lengths[ended] = 0
        self.seats[:] = info["seat"]
        return self._copied(observations), rewards, ended, infos

    def _copied(self, observations: dict[str, numpy.ndarray]) -> dict[str, numpy.ndarray]:
        """The batch's views copied: MaskablePPO stores an observation after the next step."""
        return {key: observations[key].copy() for key in NET_KEYS}

    def action_masks(self) -> numpy.ndarray:
        """(num_envs, 36400) int8: every game's learner mask, a view that the next step
        overwrites."""
        return self._vector.action_masks()

    def game(self, index: int) -> PyKestrix:
        """A copy of game `index` as it stands."""
        return self._vector.game(index)

    def close(self) -> None:
        """Nothing to release: the games' threads end with the batch."""

    def get_images(self) -> Sequence[numpy.ndarray | None]:
        return [game.render() for game in self._games]

    def _chosen(self, indices: None | int | Iterable[int]) -> list[_Game]:
        return [self._games[i] for i in self._get_indices(indices)]

    def get_attr(self, attr_name: str, indices: None | int | Iterable[int] = None) -> list[Any]:
        return [getattr(game, attr_name) for game in self._chosen(indices)]

    def set_attr(self, attr_name: str, value: Any,
                 indices: None | int | Iterable[int] = None) -> None:
        raise AttributeError(f"the games of a KestrixVecEnv share their settings: "
                             f"{attr_name!r} cannot be set game by game")

    def env_method(self, method_name: str, *method_args: Any,
                   indices: None | int | Iterable[int] = None, **method_kwargs: Any) -> list[Any]:
        return [getattr(game, method_name)(*method_args, **method_kwargs)
                for game in self._chosen(indices)]

    def env_is_wrapped(self, wrapper_class: type,
                       indices: None | int | Iterable[int] = None) -> list[bool]:
        return [False for _ in self._chosen(indices)]


class LegalLists(NamedTuple):
    """Each row's legal action indices, padded: what `KestrixPolicy` takes in place of masks."""

    actions: torch.Tensor  # int64 (B, L)
    legal: torch.Tensor  # bool (B, L)


def legal_lists(action_masks: Any, device: torch.device | str = "cpu") -> LegalLists:
    """The padded legal lists of `action_masks` (B, 36400), numpy or torch, as
    `kestrix_rl.net_inputs.from_masks` gives them, computed on torch tensors. A `LegalLists`
    is returned as it is."""
    if isinstance(action_masks, LegalLists):
        return action_masks
    if isinstance(action_masks, numpy.ndarray) and not action_masks.flags.writeable:
        action_masks = action_masks.copy()  # torch takes no read-only arrays
    actions, legal = nn_legal_lists(torch.as_tensor(action_masks, device=device))
    if not bool(legal[:, 0].all()):
        raise ValueError("a row of action_masks marks no legal action")
    return LegalLists(actions, legal)


class LegalDistribution:
    """The policy over each row's legal list: `masked_distribution` of the network's logits,
    whose samples are positions in the rows, told in action indices."""

    def __init__(self, logits: torch.Tensor, lists: LegalLists) -> None:
        self.lists = lists
        self.distribution = masked_distribution(logits, lists.legal)

    def actions_at(self, positions: torch.Tensor) -> torch.Tensor:
        """The action indices at these positions of the rows."""
        return self.lists.actions.gather(1, positions.unsqueeze(1)).squeeze(1)

    def positions(self, actions: torch.Tensor) -> torch.Tensor:
        """Where each row's action index is in its legal list; ValueError if it is not there."""
        found = (self.lists.actions == actions.reshape(-1, 1).long()) & self.lists.legal
        if not bool(found.any(dim=1).all()):
            raise ValueError("an action is not in its row's legal list")
        return found.to(torch.int8).argmax(dim=1)

    def sample(self) -> torch.Tensor:
        return self.actions_at(self.distribution.sample())

    def mode(self) -> torch.Tensor:
        return self.actions_at(self.distribution.logits.argmax(dim=1))

    def get_actions(self, deterministic: bool = False) -> torch.Tensor:
        return self.mode() if deterministic else self.sample()

    def log_prob(self, actions: torch.Tensor) -> torch.Tensor:
        return self.distribution.log_prob(self.positions(actions))

    def entropy(self) -> torch.Tensor:
        return self.distribution.entropy()


class KestrixPolicy(MaskableActorCriticPolicy):
    """MaskablePPO's policy on a `KestrixNet` (see the module's documentation). `net_kwargs`
    are the network's sizes (`KestrixNet(**net_kwargs)`); the value is the network's value of
    the agent to move, the learner. The observation must hold "observation" and "pieces"
    (`KestrixVecEnv`, or the seat envs with `pieces=True`); any "action_mask" in it is not read.
    Every call that chooses or scores actions needs `action_masks`."""

    def __init__(
        self,
        observation_space: spaces.Space,
        action_space: spaces.Space,
        lr_schedule: Any,
        net_kwargs: dict[str, Any] | None = None,
        optimizer_class: type[torch.optim.Optimizer] = torch.optim.Adam,
        optimizer_kwargs: dict[str, Any] | None = None,
    ) -> None:
        if not isinstance(observation_space, spaces.Dict) or any(
            key not in observation_space.spaces for key in NET_KEYS
        ):
            raise ValueError("KestrixPolicy reads the observation's 'observation' and 'pieces': "
                             "use KestrixVecEnv, or a seat environment made with pieces=True")
        if not isinstance(action_space, spaces.Discrete) or action_space.n != NUM_ACTIONS:
            raise ValueError(f"KestrixPolicy plays Discrete({NUM_ACTIONS}), not {action_space}")
        if optimizer_kwargs is None:
            optimizer_kwargs = {"eps": 1e-5} if optimizer_class is torch.optim.Adam else {}
        BasePolicy.__init__(self, observation_space, action_space, optimizer_class=optimizer_class,
                            optimizer_kwargs=optimizer_kwargs, normalize_images=False)
        self.net_kwargs = dict(net_kwargs or {})
        self.net = KestrixNet(**self.net_kwargs)
        self.optimizer = self.optimizer_class(self.parameters(), lr=lr_schedule(1),
                                              **self.optimizer_kwargs)

    def _get_constructor_parameters(self) -> dict[str, Any]:
        return {
            "observation_space": self.observation_space,
            "action_space": self.action_space,
            "lr_schedule": self._dummy_schedule,
            "net_kwargs": self.net_kwargs,
            "optimizer_class": self.optimizer_class,
            "optimizer_kwargs": self.optimizer_kwargs,
        }

    def _evaluate(self, obs: dict[str, torch.Tensor], action_masks: Any
                  ) -> tuple[LegalDistribution, torch.Tensor]:
        if action_masks is None:
            raise ValueError("KestrixPolicy chooses among the legal actions: pass action_masks")
        lists = legal_lists(action_masks, self.device)
        logits, values = self.net(obs["observation"], obs["pieces"], lists.actions)
        return LegalDistribution(logits, lists), values[:, :1]

    def forward(self, obs: dict[str, torch.Tensor], deterministic: bool = False,
                action_masks: Any = None) -> tuple[torch.Tensor, torch.Tensor, torch.Tensor]:
        distribution, values = self._evaluate(obs, action_masks)
        over_lists = distribution.distribution
        positions = over_lists.logits.argmax(dim=1) if deterministic else over_lists.sample()
        return distribution.actions_at(positions), values, over_lists.log_prob(positions)

    def evaluate_actions(self, obs: dict[str, torch.Tensor], actions: torch.Tensor,
                         action_masks: Any = None
                         ) -> tuple[torch.Tensor, torch.Tensor, torch.Tensor]:
        distribution, values = self._evaluate(obs, action_masks)
        return values, distribution.log_prob(actions), distribution.entropy()

    def get_distribution(self, obs: dict[str, torch.Tensor],  # type: ignore[override]
                         action_masks: Any = None) -> LegalDistribution:
        return self._evaluate(obs, action_masks)[0]

    def predict_values(self, obs: dict[str, torch.Tensor]) -> torch.Tensor:
        planes = obs["observation"]
        anywhere = torch.zeros((planes.shape[0], 1), dtype=torch.int64, device=planes.device)
        return self.net(planes, obs["pieces"], anywhere)[1][:, :1]

    def _predict(self, observation: dict[str, torch.Tensor],  # type: ignore[override]
                 deterministic: bool = False, action_masks: Any = None) -> torch.Tensor:
        return self.get_distribution(observation, action_masks).get_actions(deterministic)


class KestrixRolloutBuffer(MaskableDictRolloutBuffer):
    """MaskableDictRolloutBuffer with each step's legal lists in place of its float32 masks
    (36,400 entries a game and step), and of the observation only what the network reads.
    Its samples' `action_masks` are `LegalLists`, which `KestrixPolicy` takes."""

    def __init__(self, buffer_size: int, observation_space: spaces.Dict,
                 action_space: spaces.Space, device: torch.device | str = "auto",
                 gae_lambda: float = 1, gamma: float = 0.99, n_envs: int = 1) -> None:
        kept = spaces.Dict({key: observation_space[key] for key in NET_KEYS})
        super().__init__(buffer_size, kept, action_space, device, gae_lambda, gamma, n_envs)

    def reset(self) -> None:
        DictRolloutBuffer.reset(self)
        # Step t's legal action indices of every game in turn, and how many each game has.
        self._lists: list[numpy.ndarray] = []
        self._counts = numpy.zeros((self.buffer_size, self.n_envs), numpy.int64)
        self._flat = numpy.zeros(0, numpy.uint16)
        self._offsets = numpy.zeros(1, numpy.int64)

    def add(self, *args: Any, action_masks: Any = None, **kwargs: Any) -> None:
        if action_masks is None:
            raise ValueError("KestrixRolloutBuffer keeps the legal actions: pass action_masks")
        # torch finds the marked entries several times faster than numpy.
        masks = torch.as_tensor(numpy.asarray(action_masks)).reshape(self.n_envs, NUM_ACTIONS)
        rows, columns = masks.nonzero(as_tuple=True)
        del self._lists[self.pos:]
        self._lists.append(columns.numpy().astype(numpy.uint16))
        self._counts[self.pos] = torch.bincount(rows, minlength=self.n_envs).numpy()
        obs, *rest = args
        DictRolloutBuffer.add(self, {key: obs[key] for key in NET_KEYS}, *rest, **kwargs)

    def get(self, batch_size: int | None = None
            ) -> Iterator[MaskableDictRolloutBufferSamples]:  # type: ignore[override]
        assert self.full, "the buffer is read once it is full"
        indices = numpy.random.permutation(self.buffer_size * self.n_envs)
        if not self.generator_ready:
            for key, obs in self.observations.items():
                self.observations[key] = self.swap_and_flatten(obs)
            for name in ("actions", "values", "log_probs", "advantages", "returns"):
                self.__dict__[name] = self.swap_and_flatten(self.__dict__[name])
            self._flat = numpy.concatenate(self._lists)
            self._offsets = numpy.zeros(self._counts.size + 1, numpy.int64)
            numpy.cumsum(self._counts.reshape(-1), out=self._offsets[1:])
            self.generator_ready = True
        size = batch_size or self.buffer_size * self.n_envs
        for start in range(0, self.buffer_size * self.n_envs, size):
            yield self._get_samples(indices[start : start + size])

    def _get_samples(self, batch_inds: numpy.ndarray,  # type: ignore[override]
                     env: Any = None) -> MaskableDictRolloutBufferSamples:
        # Flattened samples are game-major (game * buffer_size + step); the lists step-major.
        steps, games = batch_inds % self.buffer_size, batch_inds // self.buffer_size
        actions, legal = padded(self._flat, self._offsets, steps * self.n_envs + games)
        return MaskableDictRolloutBufferSamples(
            observations={key: self.to_torch(obs[batch_inds])
                          for key, obs in self.observations.items()},
            actions=self.to_torch(self.actions[batch_inds]),
            old_values=self.to_torch(self.values[batch_inds].flatten()),
            old_log_prob=self.to_torch(self.log_probs[batch_inds].flatten()),
            advantages=self.to_torch(self.advantages[batch_inds].flatten()),
            returns=self.to_torch(self.returns[batch_inds].flatten()),
            action_masks=LegalLists(torch.as_tensor(actions, device=self.device),
                                    torch.as_tensor(legal, device=self.device)),
        )


class Share(NamedTuple):
    """A mean win share over `games` games and the half-width of its 95 % interval."""

    mean: float
    half_width: float
    games: int


def win_share(model: Any, games: int = 400, policies: object = "random", seed: int = 0,
              threads: int = 1, envs: int = 256, deterministic: bool = True) -> Share:
    """The learner's mean win share when `model` (a MaskablePPO on `KestrixPolicy`, or anything
    with its `predict`) plays one seat and `policies` the three others, over `games` games
    played `envs` at a time in one batch, seats drawn, game i of the batch seeded seed + i.
    Every game of the batch plays a number of episodes fixed in advance, so that short games
    count no more than long ones. Random play's level is 0.25."""
    games = checked_int(games, "games", 1)
    width = min(games, checked_int(envs, "envs", 1))
    env = KestrixVecEnv(width, policies=policies, reward_mode="win_share", threads=threads,
                        seed=seed)
    quota = numpy.full(width, games // width) + (numpy.arange(width) < games % width)
    played = numpy.zeros(width, numpy.int64)
    shares: list[numpy.ndarray] = []
    observations = env.reset()
    while (played < quota).any():
        actions, _ = model.predict(observations, action_masks=env.action_masks(),
                                   deterministic=deterministic)
        observations, rewards, ended, _ = env.step(actions)
        counted = ended & (played < quota)
        shares.append(rewards[counted])
        played += ended
    values = numpy.concatenate(shares).astype(numpy.float64)
    half = 1.96 * values.std(ddof=1) / numpy.sqrt(len(values)) if len(values) > 1 else 0.0
    return Share(float(values.mean()), float(half), len(values))
