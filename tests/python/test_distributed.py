"""Self-play on Ray: a two-node cluster on this machine against the same seeds stepped in one
process, runs that fail, stop or lose workers and a node, a cluster that SelfPlay starts itself,
and the refusals made before Ray is touched.

Every cluster here listens on loopback only and reports nothing: Ray reads these variables when
it is first imported, and the processes it starts inherit them. Each node's object store is
bounded, and every cluster is stopped by its own handle."""

import _thread
import os
import shutil
import signal
import threading
import time

os.environ.update(RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER="0", RAY_USAGE_STATS_ENABLED="0",
                  RAY_USAGE_STATS_REPORT_URL="http://127.0.0.1:9/")

import numpy as np
import pytest

ray = pytest.importorskip("ray")

from ray._private import ray_constants
from ray.cluster_utils import Cluster

from conftest import MODES
from kestrix_rl import PyKestrix, VecKestrix
from kestrix_rl.distributed import Rollout, SelfPlay, worker_seeds

# Starting a node takes seconds, many more on a loaded machine.
pytestmark = pytest.mark.timeout(300)

STORE = 80 * 1024 * 1024
NODE = dict(num_cpus=2, object_store_memory=STORE)
STEPS = 100  # more turns than a game can last: every game ends at least once


@pytest.fixture(scope="class")
def two_nodes():
    cluster = Cluster(initialize_head=True, head_node_args=dict(NODE, include_dashboard=False))
    try:
        cluster.add_node(**NODE)
        ray.init(address=cluster.address)
        yield cluster
    finally:
        ray.shutdown()
        cluster.shutdown()


def stepped_alone(num_envs, mode, seed, worker, steps, method="step_random"):
    """(rewards, states) of worker `worker`'s games stepped in this process by the batch alone,
    with its method `method` each turn."""
    batch = VecKestrix(num_envs, reward_mode=mode, seed=worker_seeds(seed, worker)[0])
    finished = []
    for _ in range(steps):
        rewards, ended = getattr(batch, method)()
        finished.extend(np.asarray(rewards)[np.asarray(ended)].tolist())
    return np.array(finished, np.float32).reshape(-1, 4), np.asarray(batch.get_states())


def settle(game):
    while not game.is_over and game.terminations[game.agent_selection]:
        game.step(None)


def replay(trajectory, mode):
    """Plays every game of a trajectory in a PyKestrix from its first state and its actions
    alone, checking each later state and every episode's end and rewards."""
    steps, num_envs = trajectory.actions.shape
    for i in range(num_envs):
        game = PyKestrix.from_bytes(trajectory.states[0, i].tobytes())
        for t in range(steps):
            game.step(int(trajectory.actions[t, i]))
            settle(game)
            assert game.is_over == trajectory.ended[t, i], (i, t)
            if game.is_over:
                assert game.outcome(mode) == trajectory.rewards[t, i].tolist(), (i, t)
                game.reset()
            else:
                assert not trajectory.rewards[t, i].any(), (i, t)
            if t + 1 < steps:
                assert game.to_bytes() == trajectory.states[t + 1, i].tobytes(), (i, t)


def uniform_policy(sleep=0.0, only=None, fail_at=None, mark=None):
    """A user policy made in a function, which Ray pickles by value (a test module is not
    importable in the actors, so it reaches nothing of it): a legal action drawn with the
    worker's generator, after checking the arrays it is given. In the worker whose generator is
    of stream `only` (every worker by default) it sleeps `sleep` seconds a call and raises
    ValueError at its call `fail_at`; with `mark`, at its call 40 it makes the file mark/PID."""
    calls = [0]

    def policy(observation, rng):
        calls[0] += 1
        if only is None or rng.bit_generator.state["state"]["inc"] == only:
            time.sleep(sleep)
            if calls[0] == fail_at:
                raise ValueError(f"the policy fails at call {fail_at}")
        if mark is not None and calls[0] == 40:
            open(os.path.join(mark, str(os.getpid())), "x").close()
        offsets = observation["legal_offsets"]
        assert observation["planes"].shape == (len(offsets) - 1, 3, 4, 20, 20)
        starts = offsets[:-1]
        picks = starts + (rng.random(len(starts)) * (offsets[1:] - starts)).astype(np.int64)
        return observation["legal_actions"][picks]

    return policy


def stream(seed, worker):
    """The stream of worker `worker`'s policy generator, which tells the workers apart."""
    return np.random.default_rng(worker_seeds(seed, worker)[1]).bit_generator.state["state"]["inc"]


def assert_played_alone(runs, num_envs, seed, **kwargs):
    """Runs of WorkerResult lists, in the order they were played, against the same runs of one
    Rollout a worker in this process: the same games, rewards and trajectories."""
    alone = {}
    for run in runs:
        for remote in run:
            i = remote.worker
            rollout = alone.setdefault(i, Rollout(i, num_envs, seed=seed, **kwargs))
            local = rollout.run(remote.turns // num_envs)
            assert remote.states.tobytes() == local.states.tobytes(), i
            assert remote.rewards.tobytes() == local.rewards.tobytes(), i
            if local.trajectory is not None:
                for name in ("states", "actions", "ended", "rewards"):
                    assert (getattr(remote.trajectory, name).tobytes()
                            == getattr(local.trajectory, name).tobytes()), (i, name)


@pytest.mark.parametrize("policy", ["random", "greedy", uniform_policy()],
                         ids=["random", "greedy", "callable"])
def test_a_rollout_restored_from_a_checkpoint_replays_the_run_that_followed(policy):
    """The checkpoint carries the batch's random-step sequence and the policy's generator, which
    a new Rollout made from the same seeds would start afresh."""
    played = Rollout(1, 4, policy=policy, seed=7)
    played.run(10)
    checkpoint = played.checkpoint()
    expected = played.run(60)
    again = Rollout(1, 4, policy=policy, seed=7)
    again.restore(checkpoint)
    replayed = again.run(60)
    assert replayed.states.tobytes() == expected.states.tobytes()
    assert replayed.rewards.tobytes() == expected.rewards.tobytes() and expected.episodes


def test_a_rollout_run_that_raises_leaves_its_games_where_it_started():
    failing = Rollout(0, 3, policy=uniform_policy(fail_at=25), seed=5)
    first = failing.run(10)
    with pytest.raises(ValueError, match="the policy fails at call 25"):
        failing.run(30)
    assert_played_alone([[first], [failing.run(30)]], 3, 5, policy=uniform_policy())


class TestTwoNodes:
    @pytest.mark.parametrize("mode", MODES)
    def test_workers_match_their_seeds_stepped_alone_byte_for_byte(self, two_nodes, mode):
        with SelfPlay(4, 6, reward_mode=mode, seed=11, record=True) as play:
            results = play.run(STEPS)
        assert [r.worker for r in results] == [0, 1, 2, 3]
        assert len({r.node for r in results}) == 2, "the workers should use both nodes"
        for r in results:
            rewards, states = stepped_alone(6, mode, 11, r.worker, STEPS)
            assert r.rewards.dtype == np.float32 and r.rewards.shape == (r.episodes, 4)
            assert r.rewards.tobytes() == rewards.tobytes() and r.episodes >= 6
            assert r.states.tobytes() == states.tobytes()
            assert r.turns == STEPS * 6
            for state in [*r.states, *r.trajectory.states.reshape(-1, 278)]:
                PyKestrix.from_bytes(state.tobytes())
        assert results[0].states.tobytes() != results[1].states.tobytes()
        replay(results[0].trajectory, mode)

    def test_the_greedy_policy_plays_the_batchs_greedy_steps(self, two_nodes):
        with SelfPlay(2, 4, policy="greedy", seed=2) as play:
            results = play.run(STEPS)
        for r in results:
            rewards, states = stepped_alone(4, "score", 2, r.worker, STEPS, "step_greedy")
            assert r.rewards.tobytes() == rewards.tobytes() and r.episodes >= 4
            assert r.states.tobytes() == states.tobytes()

    def test_a_user_policy_plays_in_the_actors_as_in_one_process(self, two_nodes):
        policy = uniform_policy()
        with SelfPlay(2, 5, policy=policy, reward_mode="rank", seed=3) as play:
            first = play.run(30)
            second = play.run(30)
        for i in range(2):
            alone = Rollout(i, 5, policy=policy, reward_mode="rank", seed=3)
            for remote in (first[i], second[i]):
                local = alone.run(30)
                assert remote.states.tobytes() == local.states.tobytes()
                assert remote.rewards.tobytes() == local.rewards.tobytes()
        assert first[0].states.tobytes() != first[1].states.tobytes()

    @pytest.mark.parametrize("prefix", ["net:", "net-mcts:3:"], ids=["network", "search"])
    def test_a_network_plays_in_the_actors_from_its_models_bytes(self, two_nodes, net_model,
                                                                 tmp_path, prefix):
        """The driver reads the model; the workers get its bytes, and need no file."""
        from kestrix_rl.policies import built_in

        copy = tmp_path / "net.onnx"
        shutil.copy(net_model, copy)
        with SelfPlay(2, 4, policy=f"{prefix}{copy}", seed=8) as play:
            named = play.run(20)
        read = built_in(f"{prefix}{copy}")
        os.remove(copy)
        with SelfPlay(2, 4, policy=read, seed=8) as play:
            given = play.run(20)
        for results in (named, given):
            for r in results:
                local = Rollout(r.worker, 4, policy=f"{prefix}{net_model}", seed=8).run(20)
                assert r.states.tobytes() == local.states.tobytes()
                assert r.rewards.tobytes() == local.rewards.tobytes()

    def test_a_policy_error_leaves_every_workers_games_where_the_run_started(self, two_nodes):
        # Worker 0 fails at its 40th turn of the second run, long after worker 1 has finished.
        policy = uniform_policy(sleep=0.005, only=stream(6, 0), fail_at=50)
        with SelfPlay(2, 3, policy=policy, seed=6) as play:
            first = play.run(10)
            with pytest.raises(ValueError, match="the policy fails at call 50"):
                play.run(100)
            second = play.run(100)
        assert_played_alone([first, second], 3, 6, policy=uniform_policy())

    @pytest.mark.parametrize("stop", ["interrupt", "timeout"])
    def test_a_stopped_run_raises_at_once_and_cancels_the_workers_part(self, two_nodes, stop):
        with SelfPlay(2, 3, policy=uniform_policy(sleep=0.002), seed=4) as play:
            start = time.monotonic()
            if stop == "interrupt":
                timer = threading.Timer(0.5, _thread.interrupt_main)
                timer.start()
                with pytest.raises(KeyboardInterrupt):
                    play.run(3000)
                timer.join()
            else:
                with pytest.raises(TimeoutError, match=r"SelfPlay.run\(3000\) did not finish "
                                   r"within 0.5 s: workers 0, 1 had not finished"):
                    play.run(3000, timeout=0.5)
            assert time.monotonic() - start < 6, "3000 turns of 2 ms were played"
            results = play.run(5)
            assert time.monotonic() - start < 6, "the next run waited for the stopped one"
        assert_played_alone([results], 3, 4, policy=uniform_policy())

    def test_as_completed_hands_each_result_over_as_its_worker_finishes(self, two_nodes):
        with SelfPlay(2, 3, policy=uniform_policy(sleep=0.005, only=stream(8, 0)),
                      seed=8) as play:
            first = list(play.as_completed(40))
            assert [r.worker for r in first] == [1, 0]
            results = play.as_completed(400)
            fast = next(results)
            with pytest.raises(RuntimeError, match="another run is going on"):
                play.run(1)
            results.close()  # while worker 0 plays: its part is cancelled, worker 1's is kept
            results = play.as_completed(20)
            time.sleep(0.5)  # both finish before the first result is asked for
            taken = next(results)
            results.close()  # the other result, received but not handed over, is not kept
            last = play.run(10)
        assert fast.worker == 1
        assert_played_alone([first, [fast], [taken], last], 3, 8, policy=uniform_policy())

    def test_workers_without_room_fail_naming_the_cpus_asked_for_and_free(self, two_nodes):
        with pytest.raises(ValueError, match=r"3 workers of 2 threads cannot start: CPUs asked "
                           r"for: 6; the cluster has 4, [0-4] of them free"):
            SelfPlay(3, 2, threads=2)
        with SelfPlay(2, 2, threads=2):
            start = time.monotonic()
            with pytest.raises(TimeoutError, match=r"workers 0 of 1 did not start within 1 s: "
                               r"CPUs asked for: 1; the cluster has 4, 0 of them free"):
                SelfPlay(1, 2, start_timeout=1)
            assert time.monotonic() - start < 10
        assert ray.is_initialized()

    def test_selfplay_joins_a_running_cluster_and_leaves_it_running(self, two_nodes):
        ray.shutdown()
        try:
            with SelfPlay(2, 3, address=two_nodes.address) as play:
                assert ray.is_initialized() and len(play.run(5)) == 2
            assert not ray.is_initialized()
        finally:
            ray.init(address=two_nodes.address)
        assert [node["Alive"] for node in ray.nodes()] == [True, True]


# The head finds a lost node dead within about a second, where it would take tens of seconds.
QUICK_HEALTH_CHECKS = dict(health_check_initial_delay_ms=0, health_check_period_ms=200,
                           health_check_timeout_ms=200, health_check_failure_threshold=3)


@pytest.fixture(scope="class")
def head_alone():
    """A head node, to which each test adds a node that it may kill."""
    cluster = Cluster(initialize_head=True, head_node_args=dict(
        NODE, include_dashboard=False, _system_config=QUICK_HEALTH_CHECKS))
    try:
        ray.init(address=cluster.address)
        yield cluster
    finally:
        ray.shutdown()
        cluster.shutdown()


@pytest.fixture
def doomed(head_alone):
    """A second node and the PID of its raylet, whose SIGKILL takes the node's workers with it.
    Afterwards it kills the node if the test did not, and waits for the head to find it dead, so
    that no later worker is placed there."""
    node = head_alone.add_node(**NODE)
    raylet = node.all_processes[ray_constants.PROCESS_TYPE_RAYLET][0].process
    yield node, raylet.pid
    if raylet.poll() is None:
        raylet.kill()
    until = time.monotonic() + 60
    while any(n["Alive"] for n in ray.nodes() if n["NodeID"] == node.node_id):
        assert time.monotonic() < until, "the lost node was never found dead"
        time.sleep(0.05)


def once_marked(directory, pids, *kills):
    """A started thread that, once the policy of every process in `pids` has marked its call 40
    in `directory`, SIGKILLs each process of `kills` in turn; it gives up after 60 s."""

    def wait_and_kill():
        until = time.monotonic() + 60
        while not all((directory / str(pid)).exists() for pid in pids):
            if time.monotonic() > until:
                return
            time.sleep(0.005)
        for pid in kills:
            os.kill(pid, signal.SIGKILL)

    thread = threading.Thread(target=wait_and_kill)
    thread.start()
    return thread


class TestLosses:
    def test_lost_workers_and_a_lost_node_replay_their_part_from_their_last_results(
            self, head_alone, doomed, tmp_path):
        head, raylet = head_alone.head_node.node_id, doomed[1]
        policy = uniform_policy(sleep=0.002, mark=str(tmp_path))
        with SelfPlay(2, 3, policy=policy, seed=9, record=True) as play:
            first = play.run(20)
            assert sorted(r.node == head for r in first) == [False, True]
            here = next(r for r in first if r.node == head)
            # Mid-run, at turn 20: the head's worker process and the other node's raylet.
            killer = once_marked(tmp_path, [r.pid for r in first], here.pid, raylet)
            second = play.run(300)
            killer.join()
            assert [r.restarts for r in second] == [1, 1]
            assert [r.node for r in second] == [head, head]
            third = play.run(20)
            assert [r.restarts for r in third] == [0, 0]

            # With no restarts allowed, a lost worker fails the run and puts the other one back;
            # the next run restarts it.
            play.max_restarts = 0
            os.kill(third[0].pid, signal.SIGKILL)
            with pytest.raises(ray.exceptions.RayActorError) as info:
                play.run(300)
            assert info.value.__notes__ == [
                "SelfPlay: worker 0 was lost 1 times in this run, and max_restarts is 0"]
            play.max_restarts = 1
            fourth = play.run(20)
            assert [r.restarts for r in fourth] == [1, 0]
        assert_played_alone([first, second, third, fourth], 3, 9, policy=uniform_policy(),
                            record=True)

    def test_a_lost_worker_without_room_to_restart_fails_the_run_after_start_timeout(
            self, head_alone, doomed, tmp_path):
        head, raylet = head_alone.head_node.node_id, doomed[1]
        policy = uniform_policy(sleep=0.002, mark=str(tmp_path))
        # Two workers of two threads fill both nodes: the one on the lost node has nowhere to go.
        # The timeout bounds the workers' first start too, which takes seconds on two busy cores.
        with SelfPlay(2, 2, policy=policy, threads=2, start_timeout=8, seed=3) as play:
            here = play.nodes.index(head)
            start = ray.get(play.workers[here].checkpoint.remote())
            killer = once_marked(tmp_path, play.pids, raylet)
            with pytest.raises(TimeoutError, match=rf"worker {1 - here} was lost and could not "
                               r"be restarted within 8 s: CPUs asked for: 2; the cluster has "
                               r"[24], 0 of them free"):
                play.run(3000)
            killer.join()
            assert ray.get(play.workers[here].checkpoint.remote()) == start


# How /proc/net/tcp and tcp6 write 127.0.0.1, ::ffff:127.0.0.1 and ::1.
LOOPBACK = {"0100007F", "0000000000000000FFFF00000100007F", "00000000000000000000000001000000"}


def family(pids):
    """The processes `pids` and all their descendants."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (ValueError, OSError):
            continue
    found, todo = set(), list(pids)
    while todo:
        pid = todo.pop()
        if pid not in found:
            found.add(pid)
            todo += [child for child, parent in parents.items() if parent == pid]
    return found


def listening_addresses(pids):
    """The local addresses, as /proc/net writes them, of every TCP socket that `pids` or their
    descendants listen on."""
    inodes = set()
    for pid in family(pids):
        try:
            links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
        except OSError:
            continue
        inodes |= {link[8:-1] for link in links if link.startswith("socket:[")}
    addresses = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            for row in rows.read().splitlines()[1:]:
                fields = row.split()
                if fields[3] == "0A" and fields[9] in inodes:  # 0A: LISTEN
                    addresses.add(fields[1].split(":")[0])
    return addresses


@pytest.mark.skipif(not os.path.exists("/proc/net/tcp"), reason="reads Linux's /proc")
def test_selfplay_starts_and_stops_its_own_local_cluster_on_loopback(monkeypatch):
    # As in a user's process, where nothing has turned Ray's multi-node clusters or its usage
    # statistics off.
    monkeypatch.delenv("RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER")
    monkeypatch.delenv("RAY_USAGE_STATS_ENABLED")
    monkeypatch.setattr(ray_constants, "ENABLE_RAY_CLUSTER", True)
    assert not ray.is_initialized()
    with SelfPlay(2, 4, seed=5, num_cpus=2, object_store_memory=STORE) as play:
        assert ray.is_initialized()
        assert "RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER" not in os.environ
        assert "RAY_USAGE_STATS_ENABLED" not in os.environ
        assert ray_constants.ENABLE_RAY_CLUSTER
        results = play.run(20)
        node = ray._private.worker._global_node
        started = [info.process.pid for infos in node.all_processes.values() for info in infos]
        for pid in started:
            with open(f"/proc/{pid}/environ", "rb") as f:
                assert b"RAY_USAGE_STATS_ENABLED=0" in f.read().split(b"\0"), pid
        # The driver's process and the cluster's, with the workers among their descendants.
        listening = listening_addresses([os.getpid(), *started])
        assert listening and listening <= LOOPBACK, listening
        assert {r.pid for r in results} <= family(started)
        with pytest.raises(ValueError, match="steps must be at least 1, not 0"):
            play.run(0)
        with pytest.raises(ValueError, match="steps must be at least 1, not 0"):
            play.as_completed(0)
        with pytest.raises(TypeError, match="timeout must be a number of seconds or None, "
                           "not True"):
            play.run(5, timeout=True)
    assert not ray.is_initialized()
    for r in results:
        assert r.states.tobytes() == stepped_alone(4, "score", 5, r.worker, 20)[1].tobytes()
        assert r.pid == play.pids[r.worker] and r.node == play.nodes[r.worker]


@pytest.mark.parametrize("kwargs,exc,message", [
    (dict(num_workers=0), ValueError, "num_workers must be at least 1, not 0"),
    (dict(num_envs=2.0), TypeError, "num_envs must be an int, not 2.0"),
    (dict(threads=True), TypeError, "threads must be an int, not True"),
    (dict(policy="nonsense"), ValueError, "unknown policy 'nonsense': use 'random', 'greedy', "
                                          "'mcts', 'mcts:N', 'net', 'net:PATH', 'net-mcts', "
                                          "'net-mcts:N', 'net-mcts:N:PATH' or a callable"),
    (dict(policy=3), TypeError, "a policy is 'random', 'greedy', 'mcts', 'mcts:N', 'net', "
                                "'net:PATH', 'net-mcts', 'net-mcts:N', 'net-mcts:N:PATH' or a "
                                "callable, not 3"),
    (dict(reward_mode="best"), ValueError, "unknown reward mode 'best'"),
    (dict(seed=-1), ValueError, "seed must be 0..18446744073709551615, not -1"),
    (dict(max_restarts=-1), ValueError, "max_restarts must be at least 0, not -1"),
    (dict(start_timeout=0), ValueError, "start_timeout must be a positive number of seconds, "
                                        "not 0"),
    (dict(start_timeout=float("inf")), ValueError, "start_timeout must be a positive number"),
    (dict(start_timeout="5"), TypeError, "start_timeout must be a number of seconds or None, "
                                         "not '5'"),
], ids=["no-workers", "float-envs", "bool-threads", "unknown-policy", "uncallable-policy",
        "reward-mode", "negative-seed", "negative-restarts", "zero-timeout", "endless-timeout",
        "text-timeout"])
def test_bad_arguments_are_refused_before_ray_starts(kwargs, exc, message):
    args = {"num_workers": 2, "num_envs": 3, **kwargs}
    with pytest.raises(exc, match=message):
        SelfPlay(args.pop("num_workers"), args.pop("num_envs"), **args)
    assert not ray.is_initialized()
