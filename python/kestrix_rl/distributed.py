"""Self-play rollouts on a Ray cluster (needs the `ray` extra).

`SelfPlay(num_workers, num_envs)` starts `num_workers` Ray actors, each holding a `VecKestrix`
of `num_envs` games made inside the actor, spread over the cluster's nodes; `run(steps)` steps
every worker's batch `steps` times and returns one `WorkerResult` each, and `as_completed(steps)`
hands them over one by one as the workers finish. Worker i's batch and policy are seeded from
(seed, i) alone (`worker_seeds`), so a run repeats exactly, on one node or many. `Rollout` is
what an actor runs: made in the calling process it steps the same games.

The games move on only by the results handed to the caller. A run that fails (a policy's error,
a timeout, Ctrl-C in the driver, a worker lost more than `max_restarts` times) cancels the calls
still playing, which stop at their next turn, and puts every worker whose result was not handed
over back where the run started: its games, its batch's random-step sequence and its policy's
generator (`Rollout.checkpoint`). A worker that is lost (its process or node dies) is made again
from its last checkpoint on any node with room (another than its last if that node may be down)
and replays its part of the run exactly; the other workers' results are kept, and
`WorkerResult.restarts` counts it.

A policy is the name of a built-in one (`POLICIES`, the table of `kestrix_rl.policies`): "random"
and "greedy" played by the batch itself (`step_random`, `step_greedy`), "mcts" or "mcts:N" one
search a turn over all the worker's games, seeded for each turn from the worker's policy
generator so that it replays exactly; "net:PATH", the network of the ONNX model at PATH run once
a turn over all the worker's games (`kestrix_rl.onnx.NetPolicy`, which may be given itself:
`SelfPlay` reads the model in the driver and sends the workers its bytes, so that the file need
not be on their nodes); "net-mcts:N:PATH", a search guided by that network, seeded as "mcts"
is (`kestrix_rl.onnx.NetMcts`, given itself or by name, its model sent as a network's is); or a
picklable callable
`policy(observation, rng) -> actions`: `observation` maps "planes", "pieces", "done",
"agent_selection", "legal_actions" and "legal_offsets" to the batch's arrays as numpy arrays
(read-only views, valid until the policy returns), `rng` is the worker's own
`numpy.random.Generator`, and `actions` is one legal action index per game, as
`VecKestrix.step` takes them. A CPU torch module wrapped in such a function plays in the actors.
A restarted worker replays with the policy as it was given: a callable whose choices depend on
state of its own beyond `rng` does not replay its lost part exactly.
"""

from __future__ import annotations

import dataclasses
import os
import time
from collections.abc import Callable, Generator, Mapping
from typing import TYPE_CHECKING, Any, Union

import numpy

from kestrix_rl import policies as built_ins
from kestrix_rl._kestrix import PyKestrix
from kestrix_rl._vec import VecKestrix
from kestrix_rl.integers import checked_int
from kestrix_rl.net_inputs import padded
from kestrix_rl.search import Mcts
from kestrix_rl.state_bytes import STATE_SIZE

if TYPE_CHECKING:
    from kestrix_rl.onnx import NetMcts, NetPolicy

REWARD_MODES = PyKestrix.reward_modes
POLICIES = built_ins.NAMES
# Seconds between a run's looks at whether Ray has cancelled it, each of which costs about as
# much as a turn of a few games.
CANCEL_POLL = 0.01
OBSERVED = ("planes", "pieces", "done", "agent_selection", "legal_actions", "legal_offsets")

Policy = Union[str, Callable[[Mapping[str, numpy.ndarray], numpy.random.Generator], Any],
               "NetPolicy", "NetMcts"]
# Where a worker's run goes on from: the batch's pickled state (its games and its random-step
# sequence, which get_states() lacks) and the policy generator's state (None for a built-in).
Checkpoint = tuple[bytes, Mapping[str, Any] | None]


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
    the games' `states` (num_envs, 278) uint8 after the run, the Ray `node` id ("" outside Ray)
    and the `pid` of the process it ran in, its `trajectory` when recorded, and the `restarts`
    it took in this run: 0, unless its worker was lost and replayed its part."""

    worker: int
    node: str
    pid: int
    turns: int
    episodes: int
    rewards: numpy.ndarray
    states: numpy.ndarray
    trajectory: Trajectory | None = None
    restarts: int = 0


def worker_seeds(seed: int, worker: int) -> tuple[int, numpy.random.SeedSequence]:
    """Worker `worker`'s batch seed and the seed of its policy's generator, from (seed, worker)."""
    batch, policy = numpy.random.SeedSequence([seed, worker]).spawn(2)
    return int(batch.generate_state(1, numpy.uint64)[0]), policy


def check_policy(policy: object) -> None:
    """Raises ValueError for an unknown built-in name and TypeError for anything not callable;
    for "net:PATH", what reading the model raises."""
    _played(policy)


def _played(policy: object, threads: int | None = None) -> Any:
    """What plays `policy`: a built-in name's player (`built_ins.built_in`), or `policy` itself,
    a NetPolicy, a NetMcts or a callable; refused as `check_policy` says."""
    if isinstance(policy, str):
        played = built_ins.built_in(policy, threads=threads)
        if played is None:
            raise built_ins.unknown(policy, POLICIES, "a callable")
        return played
    if not (callable(policy) or built_ins.is_net(policy) or built_ins.is_net_search(policy)):
        raise built_ins.not_a_policy(policy, POLICIES, "a callable")
    return policy


class Rollout:
    """One worker: its batch, its policy and the run loop. A Ray actor holds one; made directly
    it plays the same games in the calling process."""

    def __init__(self, worker: int, num_envs: int, *, policy: Policy = "random",
                 reward_mode: str = "score", seed: int = 0, threads: int = 1,
                 record: bool = False) -> None:
        played = _played(policy, threads)
        batch_seed, policy_seed = worker_seeds(seed, worker)
        self.worker = worker
        self.record = record
        self.batch = VecKestrix(num_envs, reward_mode=reward_mode, threads=threads,
                                seed=batch_seed)
        self._cancelled: Callable[[], bool] = lambda: False
        # Views of the arrays a policy reads, made once: held for the life of the worker, they
        # keep the rows written by every step, where views made anew for each turn would have
        # every game's written again. Only legal_actions changes its length from turn to turn.
        self._views: dict[str, numpy.ndarray] = {}
        self._rng: numpy.random.Generator | None = None
        if isinstance(played, str):
            self._turn = getattr(self.batch, f"step_{played}")
        elif isinstance(played, Mcts):
            search, rng = played, numpy.random.default_rng(policy_seed)
            self._rng = rng
            self._turn = lambda: self._searched_turn(search, rng)
        elif built_ins.is_net(played):
            self._views = {"planes": numpy.asarray(self.batch.planes).reshape(num_envs, 12, 20, 20),
                           "pieces": numpy.asarray(self.batch.pieces)}
            self._turn = lambda: self._network_turn(played)
        else:
            rng = self._rng = numpy.random.default_rng(policy_seed)
            self._turn = lambda: self.batch.step(numpy.asarray(played(self._observation(), rng)))
            self._views = {name: numpy.asarray(getattr(self.batch, name))
                           for name in OBSERVED if name != "legal_actions"}

    def _searched_turn(self, search: Mcts, rng: numpy.random.Generator) -> Any:
        """One turn of every game played by `search`, seeded from `rng`, whose state the
        checkpoints keep."""
        search.reseed(int(rng.integers(2**64, dtype=numpy.uint64)))
        games = [self.batch.copy_game(i) for i in range(self.batch.num_envs)]
        return self.batch.step(numpy.asarray(search.choose(games)))

    def _network_turn(self, net: NetPolicy) -> Any:
        """One turn of every game played by `net`, all evaluated in one run."""
        listed = padded(self.batch.legal_actions, self.batch.legal_offsets)
        return self.batch.step(net.choose_inputs((self._views["planes"], self._views["pieces"],
                                                  *listed)))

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

    def checkpoint(self) -> Checkpoint:
        """Where the next run goes on from; `restore` returns there, in this Rollout or in a new
        one made with the same arguments."""
        return self.batch.__getstate__(), None if self._rng is None else self._rng.bit_generator.state

    def restore(self, checkpoint: Checkpoint) -> None:
        games, generator = checkpoint
        self.batch.__setstate__(games)
        if self._rng is not None and generator is not None:
            self._rng.bit_generator.state = generator

    def run(self, steps: int) -> WorkerResult:
        """Steps every game `steps` times, going on from where the last run stopped. A run that
        raises (the policy's error, an interrupt, a cancelled Ray call) leaves everything where
        it started."""
        steps = checked_int(steps, "steps", 1)
        start = self.checkpoint()
        try:
            return self._play(steps)
        except BaseException:
            self.restore(start)
            raise

    def _play(self, steps: int) -> WorkerResult:
        games = self.batch.num_envs
        trajectory = None
        if self.record:
            trajectory = Trajectory(
                states=numpy.empty((steps, games, STATE_SIZE), numpy.uint8),
                actions=numpy.empty((steps, games), numpy.uint16),
                ended=numpy.empty((steps, games), bool),
                rewards=numpy.empty((steps, games, 4), numpy.float32))
        finished = []
        poll = time.monotonic()
        for t in range(steps):
            if time.monotonic() >= poll:
                if self._cancelled():
                    raise RuntimeError(f"worker {self.worker}'s run was cancelled at turn {t}")
                poll = time.monotonic() + CANCEL_POLL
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
            worker=self.worker, node=self.node(), pid=os.getpid(), turns=steps * games,
            episodes=sum(len(f) for f in finished),
            rewards=numpy.concatenate(finished) if finished else numpy.empty((0, 4), numpy.float32),
            states=numpy.asarray(self.batch.get_states()).copy(), trajectory=trajectory)


class SelfPlayWorker(Rollout):
    """The Ray actor of a SelfPlay worker: a Rollout whose run stops at its next turn once Ray
    cancels the call."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        import ray

        self._cancelled = ray.get_runtime_context().is_canceled

    def where(self) -> tuple[str, int]:
        return self.node(), os.getpid()

    def play(self, steps: int) -> tuple[WorkerResult, Checkpoint]:
        """A run and where the next one goes on from. The games travel once, in the checkpoint
        (`with_states` puts them back in the result): sent twice, the reply of 256 games would
        pass Ray's limit for replies sent inline, and cost a few milliseconds more."""
        result = dataclasses.replace(self.run(steps), states=numpy.empty((0, STATE_SIZE),
                                                                          numpy.uint8))
        return result, self.checkpoint()

    @staticmethod
    def with_states(result: WorkerResult, checkpoint: Checkpoint) -> WorkerResult:
        """`result` with the games of `checkpoint`: a batch's pickled state is the rows of its
        `get_states()`, then the 16 bytes of its random-step sequence."""
        games = len(checkpoint[0]) // STATE_SIZE
        result.states = numpy.frombuffer(checkpoint[0], numpy.uint8, games * STATE_SIZE).reshape(
            games, STATE_SIZE).copy()
        return result


class SelfPlay:
    """`num_workers` Ray actors of `num_envs` games each (see the module's documentation).

    `address=None` starts a local cluster on 127.0.0.1 (`ray.init(address="local")`, dashboard
    off, with `ray_init_kwargs`) and shuts it down on `close()`; "auto" or "host:port" joins a
    running cluster and leaves it running; if Ray is already initialised it is used as it is.
    Each worker reserves `threads` CPUs, its batch's worker threads. The workers must start
    within `start_timeout` seconds, and a cluster with fewer CPUs than they ask for is refused at
    once; None waits as long as it takes, for a cluster that adds nodes on demand. A worker lost
    during a run is restarted at most `max_restarts` times in that run. `nodes` and `pids` name
    each worker's node and process, `checkpoints` where it goes on from. Use it as a context
    manager, or call `close()`."""

    def __init__(self, num_workers: int, num_envs: int, *, policy: Policy = "random",
                 reward_mode: str = "score", seed: int = 0, threads: int = 1,
                 address: str | None = None, record: bool = False,
                 start_timeout: float | None = 60.0, max_restarts: int = 3,
                 **ray_init_kwargs: Any) -> None:
        num_workers = checked_int(num_workers, "num_workers", 1)
        num_envs = checked_int(num_envs, "num_envs", 1)
        self.threads = checked_int(threads, "threads", 1)
        played = _played(policy, self.threads)
        if reward_mode not in REWARD_MODES:
            raise ValueError(f"unknown reward mode {reward_mode!r}: use one of "
                             f"{', '.join(REWARD_MODES)}")
        seed = checked_int(seed, "seed", 0, 2**64 - 1)
        self.max_restarts = checked_int(max_restarts, "max_restarts", 0)
        try:
            import ray

            from kestrix_rl import _ray_run
        except ImportError as error:
            raise ImportError("SelfPlay needs Ray: pip install 'kestrix_rl[ray]'") from error
        self.start_timeout = _ray_run.checked_timeout(start_timeout, "start_timeout")

        self._ray, self._support = ray, _ray_run
        self.workers: list[Any] = []
        self._busy = False
        self._connected = _ray_run.connect(address, **ray_init_kwargs)
        self._actor = ray.remote(SelfPlayWorker)
        # A network travels as its model's bytes, read here once.
        sent = built_ins.is_net(played) or built_ins.is_net_search(played)
        self._args = dict(policy=played if sent else policy,
                          reward_mode=reward_mode, seed=seed,
                          threads=self.threads, record=record)
        self._num_envs = num_envs
        try:
            self._start(num_workers)
        except BaseException:
            self.close()
            raise

    def _start(self, num_workers: int) -> None:
        """Starts the workers and takes their first checkpoints; fails once start_timeout has
        passed, or at once when the cluster has fewer CPUs than they ask for."""
        ray, asked = self._ray, num_workers * self.threads
        if self.start_timeout is not None and ray.cluster_resources().get("CPU", 0) < asked:
            raise ValueError(f"SelfPlay: {num_workers} workers of {self.threads} threads cannot "
                             f"start: {self._support.cluster_cpus(asked)}")
        self.workers = [self._new_worker(i, scheduling_strategy="SPREAD")
                        for i in range(num_workers)]
        calls = [w.where.remote() for w in self.workers]
        waiting = ray.wait(calls, num_returns=len(calls), timeout=self.start_timeout)[1]
        if waiting:
            raise TimeoutError(
                f"SelfPlay: workers {self._support.names(calls.index(c) for c in waiting)} of "
                f"{num_workers} did not start within {self.start_timeout:g} s: "
                f"{self._support.cluster_cpus(asked)}")
        started = ray.get(calls)
        self.nodes: list[str] = [node for node, _ in started]
        self.pids: list[int] = [pid for _, pid in started]
        self.checkpoints: list[Checkpoint] = ray.get([w.checkpoint.remote() for w in self.workers])

    def run(self, steps: int, *, timeout: float | None = None) -> list[WorkerResult]:
        """Steps every worker's games `steps` times, all at once; one result per worker, in
        worker order. A run that fails, or takes more than `timeout` seconds (TimeoutError),
        leaves every worker's games where it started."""
        starts = list(self.checkpoints)
        results: list[WorkerResult] = []
        iterator = self.as_completed(steps, timeout=timeout)
        try:
            results.extend(iterator)
        except BaseException:
            iterator.close()
            for result in results:
                self.checkpoints[result.worker] = starts[result.worker]
                self.workers[result.worker].restore.remote(starts[result.worker])
            raise
        return sorted(results, key=lambda result: result.worker)

    def as_completed(self, steps: int, *, timeout: float | None = None
                     ) -> Generator[WorkerResult, None, None]:
        """Starts a run of `steps` steps and yields each worker's result as it finishes. If the
        run fails, or the iterator is closed or dropped before its end, or `timeout` seconds
        pass first (TimeoutError), the workers whose results were not yielded are put back
        where the run started; those yielded keep their games."""
        iterator = self._results(steps, timeout)
        # Past the start of the calls, so that dropping the iterator unread cancels them too.
        next(iterator)
        return iterator

    def _results(self, steps: int, timeout: float | None) -> Generator[Any, None, None]:
        steps = checked_int(steps, "steps", 1)
        timeout = self._support.checked_timeout(timeout, "timeout")
        if self._busy:
            raise RuntimeError("SelfPlay: another run is going on: finish or close its "
                               "as_completed() iterator first")
        if not self.workers:
            raise RuntimeError("SelfPlay: closed")
        self._busy = True
        try:
            run = self._support.WorkerRun(self, steps, timeout)
            try:
                yield None
                while run.pending:
                    for result, checkpoint in run.next_results():
                        run.deliver(result, checkpoint)
                        yield result
            except BaseException:
                run.abandon()
                raise
        finally:
            self._busy = False

    def replace_worker(self, i: int, avoid_node: bool) -> Any:
        """Ends worker i and starts it anew; with `avoid_node`, on another node than its last
        if one has room."""
        self._ray.kill(self.workers[i])
        avoid = dict(label_selector={"ray.io/node-id": f"!{self.nodes[i]}"},
                     fallback_strategy=[{"label_selector": {}}])
        self.workers[i] = self._new_worker(i, **(avoid if avoid_node and self.nodes[i] else {}))
        return self.workers[i]

    def _new_worker(self, i: int, **options: Any) -> Any:
        return self._actor.options(num_cpus=self.threads, **options).remote(
            i, self._num_envs, **self._args)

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
