"""The Ray side of `SelfPlay`: starting a local cluster that stays on the machine, the errors that mean a worker
was lost, and one run of the workers (`WorkerRun`), which restarts lost workers and, when the run
fails, cancels the calls in flight and puts back every worker whose result it did not hand over.
Imported only once Ray is."""

from __future__ import annotations

import contextlib
import math
import os
import time
from collections.abc import Iterable, Iterator
from typing import TYPE_CHECKING, Any

import ray
from ray import exceptions

from kestrix_rl.distributed import SelfPlayWorker

if TYPE_CHECKING:
    from kestrix_rl.distributed import Checkpoint, SelfPlay, WorkerResult

# Errors of a call that say its worker, its node or its result is gone, not that the call
# failed: the worker is restarted and the call replayed.
LOST_ERRORS = (exceptions.RayActorError, exceptions.WorkerCrashedError, exceptions.NodeDiedError,
               exceptions.ObjectLostError, exceptions.OutOfMemoryError)

# Errors that may leave the node of the lost worker looking alive a while: a worker restarted
# there would wait for it to be found dead.
NODE_ERRORS = (exceptions.ActorUnavailableError, exceptions.NodeDiedError)

# What a cluster started by SelfPlay itself is given for its start-up: its node on 127.0.0.1,
# as Ray binds it where multi-node clusters are off, and no usage statistics sent off the
# machine, unless the user's environment asks for them.
LOCAL_VARIABLES = {"RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER": "0"}
USAGE_STATS_VARIABLE = "RAY_USAGE_STATS_ENABLED"


@contextlib.contextmanager
def local_only() -> Iterator[None]:
    """While it is entered, a cluster that `ray.init` starts binds its node to 127.0.0.1 and
    sends no usage statistics. The processes the start-up launches inherit the variables; Ray
    reads the first when it is first imported, so its constant is set too, and all are put back
    afterwards."""
    from ray._private import ray_constants

    variables = dict(LOCAL_VARIABLES)
    variables.setdefault(USAGE_STATS_VARIABLE, os.environ.get(USAGE_STATS_VARIABLE, "0"))
    saved = {name: os.environ.get(name) for name in variables}
    saved_constant = ray_constants.ENABLE_RAY_CLUSTER
    os.environ.update(variables)
    ray_constants.ENABLE_RAY_CLUSTER = False
    try:
        yield
    finally:
        ray_constants.ENABLE_RAY_CLUSTER = saved_constant
        for name, value in saved.items():
            if value is None:
                del os.environ[name]
            else:
                os.environ[name] = value


def connect(address: str | None, **ray_init_kwargs: Any) -> bool:
    """Connects to Ray unless it is initialised already, and says whether it connected: with
    `address` None to a cluster of its own on 127.0.0.1 (dashboard off, see `local_only`), with
    "auto" or "host:port" to a running one."""
    if ray.is_initialized():
        return False
    if address is None:
        with local_only():
            ray.init(address="local", include_dashboard=False, **ray_init_kwargs)
    else:
        ray.init(address=address, **ray_init_kwargs)
    return True


def checked_timeout(value: object, name: str) -> float | None:
    """`value` as a positive, finite number of seconds, or None for no limit."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number of seconds or None, not {value!r}")
    if not 0 < value < math.inf:
        raise ValueError(f"{name} must be a positive number of seconds, not {value!r}")
    return float(value)


def cluster_cpus(asked: int) -> str:
    """What the cluster has against `asked` CPUs, for the errors of a worker that cannot start."""
    total = ray.cluster_resources().get("CPU", 0)
    free = ray.available_resources().get("CPU", 0)
    return f"CPUs asked for: {asked}; the cluster has {total:g}, {free:g} of them free"


def names(workers: Iterable[int]) -> str:
    return ", ".join(str(i) for i in sorted(workers))


class WorkerRun:
    """One run of every worker of a SelfPlay: the calls in flight (`pending`, call to worker),
    the workers whose results are not handed over yet, the restarts of each worker in this run,
    and the restarted workers that have yet to be seen to start, with the time they must have
    started by. The SelfPlay's checkpoints are those of the run's start until a worker's result
    is handed over."""

    def __init__(self, play: SelfPlay, steps: int, timeout: float | None) -> None:
        self.play, self.steps, self.timeout = play, steps, timeout
        self.deadline = None if timeout is None else time.monotonic() + timeout
        self.undelivered = set(range(len(play.workers)))
        self.restarts = [0] * len(play.workers)
        self.starting: dict[int, tuple[Any, float]] = {}
        self.pending = {worker.play.remote(steps): i for i, worker in enumerate(play.workers)}

    def next_results(self) -> list[tuple[WorkerResult, Checkpoint]]:
        """Waits for calls to end and returns the results of those that finished, each with its
        worker's checkpoint; restarts the workers lost meanwhile, and raises a failed call's
        error."""
        ready: list[Any] = []
        while not ready:
            ready = ray.wait(list(self.pending), timeout=self._wait_time())[0]
            if not ready:
                self._check_deadlines()
        # Every call that has ended by now, so that the workers of a lost node restart together.
        ready = ray.wait(list(self.pending), num_returns=len(self.pending), timeout=0)[0]
        finished = []
        for ref in ready:
            i = self.pending.pop(ref)
            self.starting.pop(i, None)
            try:
                result, checkpoint = ray.get(ref)
            except LOST_ERRORS as error:
                self._restart(i, error)
                continue
            result.restarts = self.restarts[i]
            finished.append((SelfPlayWorker.with_states(result, checkpoint), checkpoint))
        return finished

    def deliver(self, result: WorkerResult, checkpoint: Checkpoint) -> None:
        """Counts a result as handed over: its worker's games stay where the run left them."""
        i = result.worker
        self.play.checkpoints[i] = checkpoint
        self.play.nodes[i], self.play.pids[i] = result.node, result.pid
        self.undelivered.discard(i)

    def abandon(self) -> None:
        """Cancels the calls in flight, which stop at their next turn, and puts back every
        worker whose result was not handed over. A worker runs its calls in order, so the next
        run finds each where this one started without waiting here."""
        for ref in self.pending:
            ray.cancel(ref)
        for i in self.undelivered:
            self.play.workers[i].restore.remote(self.play.checkpoints[i])

    def _restart(self, i: int, error: BaseException) -> None:
        self.restarts[i] += 1
        if self.restarts[i] > self.play.max_restarts:
            error.add_note(f"SelfPlay: worker {i} was lost {self.restarts[i]} times in this run, "
                           f"and max_restarts is {self.play.max_restarts}")
            raise error
        worker = self.play.replace_worker(i, isinstance(error, NODE_ERRORS))
        started = worker.where.remote()
        worker.restore.remote(self.play.checkpoints[i])
        self.pending[worker.play.remote(self.steps)] = i
        if self.play.start_timeout is not None:
            self.starting[i] = (started, time.monotonic() + self.play.start_timeout)

    def _wait_time(self) -> float | None:
        ends = [until for _, until in self.starting.values()]
        if self.deadline is not None:
            ends.append(self.deadline)
        return max(0.0, min(ends) - time.monotonic()) if ends else None

    def _check_deadlines(self) -> None:
        now = time.monotonic()
        if self.deadline is not None and now >= self.deadline:
            raise TimeoutError(f"SelfPlay.run({self.steps}) did not finish within "
                               f"{self.timeout:g} s: workers {names(self.pending.values())} "
                               f"had not finished")
        for i, (started, until) in list(self.starting.items()):
            if now < until:
                continue
            if ray.wait([started], timeout=0)[0]:
                del self.starting[i]
                continue
            ray.kill(self.play.workers[i])
            raise TimeoutError(
                f"SelfPlay: worker {i} was lost and could not be restarted within "
                f"{self.play.start_timeout:g} s: {cluster_cpus(self.play.threads)}")
