""""net-mcts:N:PATH": the most visited action of a search guided by the network, the games asked
about together searched together, wherever a network plays; and a checkpoint directory as the
PATH of "net:" and "net-mcts:"."""

import pickle
import re

import numpy as np
import pytest

onnx_models = pytest.importorskip("onnx_models")
pytest.importorskip("onnxruntime")

from kestrix_rl import policies  # noqa: E402
from kestrix_rl._kestrix import PyKestrix  # noqa: E402
from kestrix_rl._vec import VecKestrix  # noqa: E402
from kestrix_rl.distributed import Rollout  # noqa: E402
from kestrix_rl.match import load_policy, match  # noqa: E402
from kestrix_rl.onnx import NetMcts, load  # noqa: E402
from kestrix_rl.search import search  # noqa: E402
from kestrix_rl.seat import KestrixSeatEnv, KestrixSeatVectorEnv  # noqa: E402


def first_legal(mask):
    return int(np.flatnonzero(mask)[0])


@pytest.fixture(scope="module")
def roots():
    """Games at a few stages, the agent to move differing."""
    games = []
    for steps in (1, 6, 22, 41):
        one = VecKestrix(1, seed=steps)
        one.step_random(steps=steps)
        games.append(one.copy_game(0))
    return games


def test_it_plays_the_most_visited_action_of_a_search_guided_by_the_network(net_model, roots):
    """The network's priors and values, no playouts: the search's own choice with the network
    as its evaluator, whether the games are asked about together or one at a time, and not
    what the playouts' search plays."""
    player = NetMcts(12, net_model, seed=3)
    expected = [r.action for r in search(roots, simulations=12, evaluator=load(net_model),
                                         temperature=0, seed=0)]
    assert player.choose(roots) == expected
    assert [player.choose([game])[0] for game in roots] == expected
    rollouts = search(roots, simulations=12, temperature=0, seed=0)
    assert [r.action for r in rollouts] != expected
    assert player.name == f"net-mcts:12:{net_model}"


@pytest.mark.parametrize("name, text", [
    ("net-mcts:0:x.onnx", "the simulations after 'net-mcts:' must be an int"),
    ("net-mcts:x.onnx", "the simulations after 'net-mcts:' must be an int"),
    ("net-mcts:5:", "give the path of an ONNX model file (or of a checkpoint directory holding "
                    "model.onnx) after 'net-mcts:N:'"),
])
def test_a_bad_name_is_refused_naming_it(name, text):
    for refuse in (policies.built_in, lambda v: KestrixSeatVectorEnv(1, policies=v),
                   lambda v: Rollout(0, 1, policy=v), load_policy):
        with pytest.raises(ValueError, match=f"^{re.escape(repr(name))}: {re.escape(text)}"):
            refuse(name)


def test_the_vector_env_plays_the_searches_as_single_envs_do(net_model):
    """The games waiting at the search's seat are searched together: each plays as the single
    env of its seed, beside a network and a built-in policy."""
    chosen = ("greedy", f"net-mcts:6:{net_model}", f"net:{net_model}")
    vector = KestrixSeatVectorEnv(3, policies=chosen, seat=1)
    singles = [KestrixSeatEnv(policies=chosen, seat=1) for _ in range(3)]
    masks = vector.reset(seed=5)[0]["action_mask"]
    for i, env in enumerate(singles):
        env.reset(seed=5 + i)
    for _ in range(5):
        actions = [first_legal(m) for m in masks]
        masks = vector.step(actions)[0]["action_mask"]
        for i, env in enumerate(singles):
            env.step(actions[i])
            assert vector.game(i).to_bytes() == env.game().to_bytes()


def test_a_network_search_plays_in_matches_and_rollouts_as_its_choices(net_model):
    player = NetMcts(5, net_model)
    played = Rollout(0, 2, policy=f"net-mcts:5:{net_model}", seed=2, record=True).run(6)
    for states, actions in zip(played.trajectory.states, played.trajectory.actions):
        games = [PyKestrix.from_bytes(state.tobytes()) for state in states]
        assert player.choose(games) == actions.tolist()
    # SelfPlay sends its workers the search itself, pickled with its model's bytes.
    given = Rollout(0, 2, policy=pickle.loads(pickle.dumps(player)), seed=2).run(6)
    assert given.states.tobytes() == played.states.tobytes()
    results = match([f"net-mcts:5:{net_model}", "greedy"], games=2, seed=1, openings=3)
    assert results == match([player, "greedy"], games=2, seed=1, openings=3)


def failing_calls(name):
    """(call, states): a call that runs the search `name` and what must be as it was after the
    call fails."""
    env = KestrixSeatEnv(policies=("random", name, "greedy"), seat=0)
    observation, _ = env.reset(seed=4)
    vector = KestrixSeatVectorEnv(3, policies=(name, "random", "greedy"), seat=0)
    masks = vector.reset(seed=2)[0]["action_mask"]
    rollout = Rollout(0, 3, policy=name, seed=1)
    return {
        "seat env": (lambda: env.step(first_legal(observation["action_mask"])),
                     lambda: (env.game().to_bytes(), vars(env.opponents[1])["_calls"])),
        "vector env": (lambda: vector.step([first_legal(m) for m in masks]),
                       lambda: ([vector._batch.get_state(i) for i in range(3)],
                                vars(vector.opponents[0])["_calls"])),
        "rollout": (lambda: rollout.run(2), rollout.checkpoint),
        "match": (lambda: match([name, "greedy"], games=2), lambda: None),
    }


def test_a_network_returning_nan_fails_the_search_naming_it_and_no_game_changes(tmp_path):
    path = tmp_path / "nan.onnx"
    onnx_models.write(path, nan="values")
    for where, (call, states) in failing_calls(f"net-mcts:3:{path}").items():
        before = states()
        with pytest.raises(ValueError, match=re.escape(f"the network {str(path)!r} returned NaN")):
            call()
        assert states() == before, where


@pytest.mark.parametrize("prefix", ["net:", "net-mcts:4:"])
def test_a_checkpoint_directory_plays_the_model_it_holds(net_model, tmp_path, prefix):
    checkpoint = tmp_path / "000007"
    checkpoint.mkdir()
    (checkpoint / "model.onnx").write_bytes(net_model.read_bytes())
    from_directory = policies.built_in(f"{prefix}{checkpoint}")
    assert from_directory.net.path == str(checkpoint / "model.onnx")
    from_file = policies.built_in(f"{prefix}{net_model}")
    assert (match([from_directory, "greedy"], games=2, seed=3)[0].rewards
            == match([from_file, "greedy"], games=2, seed=3)[0].rewards)
    empty = tmp_path / "empty"
    empty.mkdir()
    with pytest.raises(FileNotFoundError,
                       match=re.escape(f"no ONNX model at {str(empty / 'model.onnx')!r}")):
        policies.built_in(f"{prefix}{empty}")
