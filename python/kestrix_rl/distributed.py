"""Self-play rollouts on a Ray cluster (needs the `ray` extra).

`SelfPlay(num_workers, num_envs)` starts `num_workers` Ray actors, each holding a `VecKestrix`
of `num_envs` games made inside the actor, spread over the cluster's nodes; `run(steps)` steps
every worker's batch `steps` times and returns one `WorkerResult` each. Worker i's batch and
policy are seeded from (seed, i) alone (`worker_seeds`), so a run repeats exactly, on one node or
many. `Rollout` is what an actor runs: made in the calling process it steps the same games.

A policy is the name of a built-in one (`POLICIES`) or a picklable callable
`policy(observation, rng) -> actions`: `observation` maps "planes", "pieces", "done",
"agent_selection", "legal_actions" and "legal_offsets" to the batch's arrays as numpy arrays
(read-only views, valid until the policy returns), `rng` is the worker's own
`numpy.random.Generator`, and `actions` is one legal action index per game, as
`VecKestrix.step` takes them. A CPU torch module wrapped in such a function plays in the actors.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Callable, Mapping
from typing import Any

import numpy

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl._vec import VecKestrix
from kestrix_rl.integers import checked_int
from kestrix_rl.state_bytes import STATE_SIZE

REWARD_MODES = PyKestrix.reward_modes
# Each built-in policy is the batch method that plays one turn of it in every game.
POLICIES = {"random": "step_random", "greedy": "step_greedy"}
OBSERVED = ("planes", "pieces", "done", "agent_selection", "legal_actions", "legal_offsets")

Policy = str | Callable[[Mapping[str, numpy.ndarray], numpy.random.Generator], Any]


@dataclasses.dataclass
class Trajectory:
    """Every turn of a run, turn t of game i at [t, i]: `states` (steps, num_envs, 278) uint8,
    the game before the turn; `actions` (steps, num_envs) uint16, what it played; `ended`
    (steps, num_envs) bool, whether that turn ended the episode (the game then starts again);
    `rewards` (steps, num_envs, 4) float32, the episode's final rewards where it ended, else 0.
    The game has no chance: an episode's first state and its actions replay it."""

    states: numpy.ndarray
    actions: numpy.ndarray
    ended: numpy.ndarray
    rewards: numpy.ndarray


@dataclasses.dataclass
class WorkerResult:
    """One worker's part of a run: `turns` played (steps x num_envs), the `episodes` that ended,
    their final `rewards` (episodes, 4) float32 in the order they ended (by turn, then game),
    the games' `states` (num_envs, 278) uint8 after the run, the Ray `node` id it ran on
    ("" outside Ray), and its `trajectory` when recorded."""

    worker: int
    node: str
    turns: int
    episodes: int
    rewards: numpy.ndarray
    states: numpy.ndarray
    trajectory: Trajectory | None = None


def worker_seeds(seed: int, worker: int) -> tuple[int, numpy.random.SeedSequence]:
    """Worker `worker`'s batch seed and the seed of its policy's generator, from (seed, worker)."""
    batch, policy = numpy.random.SeedSequence([seed, worker]).spawn(2)
    return int(batch.generate_state(1, numpy.uint64)[0]), policy


def check_policy(policy: object) -> None:
    """Raises ValueError for an unknown built-in name and TypeError for anything not callable."""
    if isinstance(policy, str):
        if policy not in POLICIES:
            raise ValueError(f"unknown policy {policy!r}: use one of {', '.join(POLICIES)}")
    elif not callable(policy):
        raise TypeError(f"policy must be a built-in name or callable, not {type(policy).__name__}")


class Rollout:
    """One worker: its batch, its policy and the run loop. A Ray actor holds one; made directly
    it plays the same games in the calling process."""

    def __init__(self, worker: int, num_envs: int, *, policy: Policy = "random",
                 reward_mode: str = "score", seed: int = 0, threads: int = 1,
                 record: bool = False) -> None:
        check_policy(policy)
        batch_seed, policy_seed = worker_seeds(seed, worker)
        self.worker = worker
        self.record = record
        self.batch = VecKestrix(num_envs, reward_mode=reward_mode, threads=threads,
                                seed=batch_seed)
        # Views of the arrays a policy reads, made once: held for the life of the worker, they
        # keep the rows written by every step, where views made anew for each turn would have
        # every game's written again. Only legal_actions changes its length from turn to turn.
        self._views: dict[str, numpy.ndarray] = {}
        if isinstance(policy, str):
            self._turn = getattr(self.batch, POLICIES[policy])
        else:
            rng = numpy.random.default_rng(policy_seed)
            self._turn = lambda: self.batch.step(numpy.asarray(policy(self._observation(), rng)))
            self._views = {name: numpy.asarray(getattr(self.batch, name))
                           for name in OBSERVED if name != "legal_actions"}

    def _observation(self) -> dict[str, numpy.ndarray]:
        return {name: self._views[name] if name in self._views
                else numpy.asarray(self.batch.legal_actions) for name in OBSERVED}

    def node(self) -> str:
        """The id of the Ray node this worker runs on; "" outside Ray."""
        try:
            import ray
        except ImportError:
            return ""
        return ray.get_runtime_context().get_node_id() if ray.is_initialized() else ""

    def run(self, steps: int) -> WorkerResult:
        """Steps every game `steps` times, going on from where the last run stopped."""
        steps = checked_int(steps, "steps", 1)
        games = self.batch.num_envs
        trajectory = None
        if self.record:
            trajectory = Trajectory(
                states=numpy.empty((steps, games, STATE_SIZE), numpy.uint8),
                actions=numpy.empty((steps, games), numpy.uint16),
                ended=numpy.empty((steps, games), bool),
                rewards=numpy.empty((steps, games, 4), numpy.float32))
        finished = []
        for t in range(steps):
            if trajectory is not None:
                trajectory.states[t] = self.batch.get_states()
            rewards, ended = self._turn()
            ended = numpy.asarray(ended)
            if ended.any():
                finished.append(numpy.asarray(rewards)[ended])
            if trajectory is not None:
                trajectory.actions[t] = self.batch.actions
                trajectory.ended[t] = ended
                trajectory.rewards[t] = rewards
        return WorkerResult(
            worker=self.worker, node=self.node(), turns=steps * games,
            episodes=sum(len(f) for f in finished),
            rewards=numpy.concatenate(finished) if finished else numpy.empty((0, 4), numpy.float32),
            states=numpy.asarray(self.batch.get_states()).copy(), trajectory=trajectory)


class SelfPlay:
    """`num_workers` Ray actors of `num_envs` games each (see the module's documentation).

    `address=None` starts a local cluster (`ray.init(address="local")`, dashboard off, with
    `ray_init_kwargs`) and shuts it down on `close()`; "auto" or "host:port" joins a running
    cluster and leaves it running; if Ray is already initialised it is used as it is. Each
    worker reserves `threads` CPUs, its batch's worker threads: actors that do not fit wait for
    room. Use it as a context manager, or call `close()`."""

    def __init__(self, num_workers: int, num_envs: int, *, policy: Policy = "random",
                 reward_mode: str = "score", seed: int = 0, threads: int = 1,
                 address: str | None = None, record: bool = False,
                 **ray_init_kwargs: Any) -> None:
        num_workers = checked_int(num_workers, "num_workers", 1)
        num_envs = checked_int(num_envs, "num_envs", 1)
        threads = checked_int(threads, "threads", 1)
        check_policy(policy)
        if reward_mode not in REWARD_MODES:
            raise ValueError(f"unknown reward mode {reward_mode!r}: use one of "
                             f"{', '.join(REWARD_MODES)}")
        seed = checked_int(seed, "seed", 0, 2**64 - 1)
        try:
            import ray
        except ImportError as error:
            raise ImportError("SelfPlay needs Ray: pip install 'kestrix_rl[ray]'") from error

        self._ray = ray
        self.workers: list[Any] = []
        self._connected = not ray.is_initialized()
        if self._connected:
            if address is None:
                ray.init(address="local", include_dashboard=False, **ray_init_kwargs)
            else:
                ray.init(address=address, **ray_init_kwargs)
        try:
            actor = ray.remote(Rollout).options(num_cpus=threads, scheduling_strategy="SPREAD")
            self.workers = [
                actor.remote(i, num_envs, policy=policy, reward_mode=reward_mode, seed=seed,
                             threads=threads, record=record)
                for i in range(num_workers)
            ]
            # Waits for every actor, so that a worker that cannot start fails here.
            self.nodes: list[str] = ray.get([w.node.remote() for w in self.workers])
        except BaseException:
            self.close()
            raise

    def run(self, steps: int) -> list[WorkerResult]:
        """Steps every worker's games `steps` times, all at once; one result per worker, in
        worker order."""
        steps = checked_int(steps, "steps", 1)
        return self._ray.get([w.run.remote(steps) for w in self.workers])

    def close(self) -> None:
        """Ends the workers; disconnects from Ray if this object connected, which also stops a
        local cluster it started."""
        for worker in self.workers:
            self._ray.kill(worker)
        self.workers = []
        if self._connected:
            self._connected = False
            self._ray.shutdown()

    def __enter__(self) -> SelfPlay:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
