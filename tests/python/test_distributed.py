"""Self-play on Ray: a two-node cluster on this machine against the same seeds stepped in one
process, a cluster that SelfPlay starts itself, and the refusals made before Ray is touched.

Every cluster here listens on loopback only and reports nothing: Ray reads these variables when
it is first imported, and the processes it starts inherit them. Each node's object store is
bounded, and every cluster is stopped by its own handle."""

import os

os.environ.update(RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER="0", RAY_USAGE_STATS_ENABLED="0",
                  RAY_USAGE_STATS_REPORT_URL="http://127.0.0.1:9/")

import numpy as np
import pytest

ray = pytest.importorskip("ray")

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


def uniform_policy():
    """A user policy made in a function, which Ray pickles by value (a test module is not
    importable in the actors): a legal action drawn with the worker's generator, after checking
    the arrays it is given."""

    def policy(observation, rng):
        offsets = observation["legal_offsets"]
        assert observation["planes"].shape == (len(offsets) - 1, 3, 4, 20, 20)
        starts = offsets[:-1]
        picks = starts + (rng.random(len(starts)) * (offsets[1:] - starts)).astype(np.int64)
        return observation["legal_actions"][picks]

    return policy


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

    def test_selfplay_joins_a_running_cluster_and_leaves_it_running(self, two_nodes):
        ray.shutdown()
        try:
            with SelfPlay(2, 3, address=two_nodes.address) as play:
                assert ray.is_initialized() and len(play.run(5)) == 2
            assert not ray.is_initialized()
        finally:
            ray.init(address=two_nodes.address)
        assert [node["Alive"] for node in ray.nodes()] == [True, True]


def test_selfplay_starts_and_stops_its_own_local_cluster():
    assert not ray.is_initialized()
    with SelfPlay(2, 4, seed=5, num_cpus=2, object_store_memory=STORE) as play:
        assert ray.is_initialized()
        results = play.run(20)
        with pytest.raises(ValueError, match="steps must be at least 1, not 0"):
            play.run(0)
    assert not ray.is_initialized()
    for r in results:
        assert r.states.tobytes() == stepped_alone(4, "score", 5, r.worker, 20)[1].tobytes()


@pytest.mark.parametrize("kwargs,exc,message", [
    (dict(num_workers=0), ValueError, "num_workers must be at least 1, not 0"),
    (dict(num_envs=2.0), TypeError, "num_envs must be an int, not 2.0"),
    (dict(threads=True), TypeError, "threads must be an int, not True"),
    (dict(policy="nonsense"), ValueError, "unknown policy 'nonsense': use one of random, greedy"),
    (dict(policy=3), TypeError, "policy must be a built-in name or callable, not int"),
    (dict(reward_mode="best"), ValueError, "unknown reward mode 'best'"),
    (dict(seed=-1), ValueError, "seed must be 0..18446744073709551615, not -1"),
], ids=["no-workers", "float-envs", "bool-threads", "unknown-policy", "uncallable-policy",
        "reward-mode", "negative-seed"])
def test_bad_arguments_are_refused_before_ray_starts(kwargs, exc, message):
    args = {"num_workers": 2, "num_envs": 3, **kwargs}
    with pytest.raises(exc, match=message):
        SelfPlay(args.pop("num_workers"), args.pop("num_envs"), **args)
    assert not ray.is_initialized()
