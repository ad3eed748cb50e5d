"""kestrix_rl.onnx: a model is checked against the contract when it is loaded and returns what
the same network computes in numpy; "net:PATH" plays the highest legal logit wherever a policy
is named; and a missing file, a wrong model, a missing ONNX Runtime or a NaN is a clear error
raised before any game changes."""

import os
import pickle
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

onnx_models = pytest.importorskip("onnx_models")
pytest.importorskip("onnxruntime")

from kestrix_rl._kestrix import PyKestrix  # noqa: E402
from kestrix_rl._vec import VecKestrix  # noqa: E402
from kestrix_rl.distributed import Rollout, SelfPlay  # noqa: E402
from kestrix_rl.match import load_policy, match  # noqa: E402
from kestrix_rl.net_inputs import inputs  # noqa: E402
from kestrix_rl.onnx import FORKED, NetPolicy, load  # noqa: E402
from kestrix_rl.search import search  # noqa: E402
from kestrix_rl.seat import KestrixSeatEnv, KestrixSeatVectorEnv  # noqa: E402

CONTRACT = ("Expected inputs planes uint8 [B, 12, 20, 20], pieces uint8 [B, 4, 21], actions "
            "int64 [B, L] and outputs logits float32 [B, L], values float32 [B, 4]")


@pytest.fixture(scope="module")
def batch():
    """Games at many stages, some with agents out of moves, so that the rows' lists differ."""
    vec = VecKestrix(5, seed=3)
    for i, steps in enumerate((9, 30, 55, 70)):
        one = VecKestrix(1, seed=i)
        one.step_random(steps=steps)
        vec.set_state(i + 1, one.get_state(0))
    return vec


@pytest.fixture(scope="module")
def weights(net_model):
    """The weights of `net_model`, which onnx_models.write draws from its seed."""
    return onnx_models.weights()


def first_legal(mask):
    return int(np.flatnonzero(mask)[0])


def test_evaluate_returns_the_networks_logits_and_values(net_model, weights, batch):
    rows = inputs(batch)
    logits, values = load(net_model).evaluate(rows)
    expected_logits, expected_values = onnx_models.reference(weights, *rows[:3])
    assert logits.dtype == values.dtype == np.float32
    assert logits.shape == rows.actions.shape and values.shape == (5, 4)
    np.testing.assert_allclose(logits, expected_logits, rtol=1e-5, atol=1e-4)
    np.testing.assert_allclose(values, expected_values, rtol=1e-5, atol=1e-5)


def test_evaluate_legal_gives_the_softmax_over_each_rows_legal_actions(net_model, weights, batch):
    actions, offsets = np.asarray(batch.legal_actions), np.asarray(batch.legal_offsets)
    planes = np.asarray(batch.planes).reshape(-1, 12, 20, 20)
    priors, values = load(net_model).evaluate_legal(planes, np.asarray(batch.pieces), actions,
                                                    offsets, np.asarray(batch.agent_selection))
    assert priors.dtype == np.float32 and priors.shape == actions.shape
    for i in range(batch.num_envs):
        listed = actions[offsets[i]:offsets[i + 1]].astype(np.int64)
        logits, _ = onnx_models.reference(weights, planes[i:i + 1], batch.pieces[i:i + 1],
                                          listed[None])
        softmax = np.exp(logits[0] - logits[0].max())
        np.testing.assert_allclose(priors[offsets[i]:offsets[i + 1]], softmax / softmax.sum(),
                                   rtol=1e-4, atol=1e-7)


def test_the_policy_plays_the_highest_legal_logit_and_the_lowest_index_on_ties(
        net_model, weights, batch, tmp_path):
    rows = inputs(batch)
    logits, _ = onnx_models.reference(weights, *rows[:3])
    best = np.where(rows.legal, logits, -np.inf).argmax(axis=1)
    expected = rows.actions[np.arange(len(best)), best].tolist()
    policy = NetPolicy(net_model)
    games = [batch.copy_game(i) for i in range(batch.num_envs)]
    assert policy.choose(games) == expected == policy.choose_inputs(rows).tolist()
    assert policy.name == f"net:{net_model}" and policy.choose([]) == []

    onnx_models.write(tmp_path / "flat.onnx", scale=0.0)
    assert NetPolicy(tmp_path / "flat.onnx").choose(games) == rows.actions[:, 0].tolist()
    no_moves = (rows.planes[:1], rows.pieces[:1], np.zeros((1, 1), np.int64),
                np.zeros((1, 1), bool))
    with pytest.raises(ValueError, match="position 0 has no legal action"):
        policy.choose_inputs(no_moves)


def test_a_network_travels_as_its_models_bytes_runs_again_unpickled_and_refuses_a_fork(
        net_model, batch, tmp_path):
    copy = tmp_path / "copy.onnx"
    shutil.copy(net_model, copy)
    net, policy = load(copy, threads=2), NetPolicy(copy)
    assert net.session.get_session_options().intra_op_num_threads == 2
    assert policy.net.session.get_session_options().intra_op_num_threads == 1
    expected, chosen = net.evaluate(inputs(batch)), policy.choose_inputs(inputs(batch))
    pickled = pickle.dumps((net, policy))
    os.remove(copy)
    again, policy_again = pickle.loads(pickled)
    assert again.threads == 2
    for got, want in zip(again.evaluate(inputs(batch)), expected):
        assert got.tobytes() == want.tobytes()
    assert policy_again.choose_inputs(inputs(batch)).tolist() == chosen.tolist()

    # ONNX Runtime is not safe across fork(): a child refuses to run it rather than risk a
    # lock that a thread of the parent held.
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            try:
                net.evaluate(inputs(batch))
                os.write(writer, b"ran")
            except RuntimeError as error:
                os.write(writer, str(error).encode())
        finally:
            os._exit(0)
    os.close(writer)
    with os.fdopen(reader, "rb") as answer:
        said = answer.read().decode()
    os.waitpid(child, 0)
    assert said == f"{str(copy)!r}: {FORKED}"


@pytest.mark.parametrize("kwargs, wrong", [
    (dict(planes=(onnx_models.UINT8, ["B", 13, 20, 20])), "planes has shape ['B', 13, 20, 20]"),
    (dict(planes=(onnx_models.UINT8, [1, 12, 20, 20])), "planes has shape [1, 12, 20, 20]"),
    (dict(pieces=(onnx_models.FLOAT, ["B", 4, 21])), "pieces is tensor(float)"),
    (dict(actions=("moves", onnx_models.INT64, ["B", "L"])),
     "no actions; inputs beyond them: moves"),
    (dict(extra_input=True), "inputs beyond them: temperature"),
    (dict(outputs=("values",)), "no logits"),
    (dict(values=3), "values has shape ['B', 3]"),
    (dict(format=None), "metadata 'kestrix_rl.format' is None, not '1'"),
    (dict(format="2"), "metadata 'kestrix_rl.format' is '2', not '1'"),
], ids=["channels", "fixed-batch", "pieces-dtype", "renamed-input", "extra-input",
        "missing-output", "values-width", "no-format", "other-format"])
def test_a_model_breaking_the_contract_is_refused_naming_its_file_and_the_shapes(
        kwargs, wrong, tmp_path):
    path = tmp_path / "wrong.onnx"
    onnx_models.write(path, **kwargs)
    with pytest.raises(ValueError) as refused:
        load(path)
    text = str(refused.value)
    assert text.startswith(f"{str(path)!r} is not a kestrix_rl network model: {wrong}.")
    assert CONTRACT in text


def test_bad_arguments_are_refused_naming_them(net_model, batch):
    rows = inputs(batch)
    for call, error, text in [
        (lambda: load(net_model, threads=0), ValueError, "threads must be at least 1, not 0"),
        (lambda: load(net_model, threads=True), TypeError, "threads must be an int, not True"),
        (lambda: NetPolicy(net_model).reseed(-1), ValueError,
         "seed must be 0..18446744073709551615, not -1"),
        (lambda: load(net_model).evaluate((rows.planes[:, :6], *rows[1:])), ValueError,
         "planes has shape (5, 6, 20, 20)"),
        (lambda: load(net_model).evaluate((*rows[:3], rows.legal[:, :1])), ValueError,
         "legal has shape (5, 1)"),
    ]:
        with pytest.raises(error, match=re.escape(text)):
            call()


# Everywhere a policy is named: each makes the policy `name` and plays a move with it.
SURFACES = {
    "seat env": lambda name: KestrixSeatEnv(policies=name, seat=2).reset(seed=1),
    "vector env": lambda name: KestrixSeatVectorEnv(2, policies=name, seat=3),
    "match": lambda name: match([name, "random"], games=1),
    "match command line": load_policy,
    "rollout": lambda name: Rollout(0, 2, policy=name).run(1),
    "self-play": lambda name: SelfPlay(1, 2, policy=name),
}


@pytest.mark.parametrize("surface", SURFACES.values(), ids=SURFACES.keys())
def test_a_missing_or_broken_model_is_refused_wherever_a_policy_is_named(surface, tmp_path):
    missing = tmp_path / "missing.onnx"
    with pytest.raises(FileNotFoundError, match=re.escape(f"no ONNX model at {str(missing)!r}")):
        surface(f"net:{missing}")
    junk = tmp_path / "junk.onnx"
    junk.write_bytes(b"not a model")
    with pytest.raises(ValueError, match=re.escape(f"{str(junk)!r} is not an ONNX model")):
        surface(f"net:{junk}")


def failing_calls(name):
    """(call, states) for each surface: a call that runs the network `name`, and what must be
    the same after it fails as before."""
    env = KestrixSeatEnv(policies=("random", name, "greedy"), seat=0)
    observation, _ = env.reset(seed=4)
    vector = KestrixSeatVectorEnv(3, policies=(name, "random", "greedy"), seat=0)
    masks = vector.reset(seed=2)[0]["action_mask"]
    rollout = Rollout(0, 3, policy=name, seed=1)
    roots = [VecKestrix(2, seed=5).copy_game(i) for i in range(2)]
    return {
        "seat env": (lambda: env.step(first_legal(observation["action_mask"])),
                     lambda: env.game().to_bytes()),
        "vector env": (lambda: vector.step([first_legal(m) for m in masks]),
                       lambda: [vector._batch.get_state(i) for i in range(3)]),
        "rollout": (lambda: rollout.run(2), rollout.checkpoint),
        "search": (lambda: search(roots, simulations=4, evaluator=load(name[4:])),
                   lambda: [root.to_bytes() for root in roots]),
        "match": (lambda: match([name, "greedy"], games=2), lambda: None),
    }


@pytest.mark.parametrize("output", ["logits", "values"])
def test_a_network_returning_nan_fails_the_call_naming_it_and_no_game_changes(output, tmp_path):
    path = tmp_path / "nan.onnx"
    onnx_models.write(path, nan=output)
    for where, (call, states) in failing_calls(f"net:{path}").items():
        before = states()
        with pytest.raises(ValueError, match=re.escape(
                f"the network {str(path)!r} returned NaN or infinity in the {output} of row 0")):
            call()
        assert states() == before, where


def test_without_onnx_runtime_a_network_is_refused_naming_the_extra(net_model):
    """ONNX Runtime hidden in a child process: the package and its environments still import,
    and naming a network raises ImportError saying what to install, before any game is made."""
    script = f"""
import sys
sys.modules["onnxruntime"] = None
import kestrix_rl, kestrix_rl.policies, kestrix_rl.seat, kestrix_rl.match
from kestrix_rl.seat import KestrixSeatEnv
from kestrix_rl.match import match
for call in (lambda: __import__("kestrix_rl.onnx"),
             lambda: KestrixSeatEnv(policies="net:{net_model}"),
             lambda: match(["net:{net_model}", "random"], games=1)):
    try:
        call()
    except ImportError as error:
        print(error)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        "kestrix_rl.onnx needs onnxruntime: pip install 'kestrix_rl[onnx]'"] * 3


@pytest.mark.parametrize("given", ["name", "object"])
def test_the_seat_envs_network_opponents_play_the_networks_choices(net_model, given):
    policy = NetPolicy(net_model)
    env = KestrixSeatEnv(policies=f"net:{net_model}" if given == "name" else policy, seat=0)
    observation, _ = env.reset(seed=3)
    for _ in range(4):
        game = env.game()
        action = first_legal(observation["action_mask"])
        game.step(action)
        for _ in range(3):
            game.step(policy.choose([game])[0])
        observation, *_ = env.step(action)
        assert env.game().to_bytes() == game.to_bytes()


def test_a_match_plays_the_network_as_a_callable_of_its_choices_would(net_model, weights):
    """The games of a round waiting at the network's two seats are evaluated together: the
    rewards are those of a callable that runs the network in numpy one move at a time."""

    def in_numpy(observation, mask):
        listed = np.flatnonzero(mask)[None]
        logits, _ = onnx_models.reference(weights, observation[None], np.zeros((1, 4, 21)),
                                          listed)
        return int(listed[0, logits[0].argmax()])

    network = match([f"net:{net_model}", "greedy"], games=6, seed=4)
    numpy_twin = match([in_numpy, "greedy"], games=6, seed=4)
    assert network[0].name == f"net:{net_model}"
    assert [r.rewards for r in network] == [r.rewards for r in numpy_twin]


def test_a_rollout_plays_the_networks_choice_in_every_game_every_turn(net_model):
    policy = NetPolicy(net_model)
    played = Rollout(0, 3, policy=f"net:{net_model}", seed=2, record=True).run(12)
    for states, actions in zip(played.trajectory.states, played.trajectory.actions):
        games = [PyKestrix.from_bytes(state.tobytes()) for state in states]
        assert policy.choose(games) == actions.tolist()
    assert Rollout(0, 3, policy=policy, seed=2).run(12).states.tobytes() == played.states.tobytes()


def test_a_search_takes_the_network_as_its_legal_list_evaluator(net_model, batch):
    """The search evaluates the leaves of every root together in the list form, the one an
    OnnxNet offers: a wrapper that counts the leaves changes no result."""
    net = load(net_model)

    class Counted:
        def __init__(self):
            self.leaves = []

        def evaluate_legal(self, planes, *rest):
            self.leaves.append(len(planes))
            return net.evaluate_legal(planes, *rest)

    roots = [batch.copy_game(i) for i in range(3)]
    counted = Counted()
    results = search(roots, simulations=30, evaluator=net, seed=1, temperature=0)
    assert results == search(roots, simulations=30, evaluator=counted, seed=1, temperature=0)
    assert [sum(r.counts) for r in results] == [30] * 3
    assert counted.leaves[0] == 3 and len(counted.leaves) <= 31


def test_the_match_command_plays_a_network_and_names_a_bad_one_in_one_line(net_model, tmp_path):
    shutil.copy(net_model, tmp_path / "net.onnx")
    onnx_models.write(tmp_path / "nan.onnx", nan="logits")

    def command(*policies):
        return subprocess.run([sys.executable, "-m", "kestrix_rl", "match", *policies,
                               "--games", "2"], cwd=tmp_path, capture_output=True, text=True,
                              timeout=120)

    played = command("net:net.onnx", "random")
    assert played.returncode == 0, played.stderr
    assert [line.split()[0] for line in played.stdout.splitlines()[2:]] == ["net:net.onnx",
                                                                            "random"]
    for policy, text in [("net:missing.onnx", "no ONNX model at 'missing.onnx'"),
                         ("net:nan.onnx", "the network 'nan.onnx' returned NaN or infinity")]:
        failed = command(policy, "random")
        assert failed.returncode == 2 and failed.stdout == ""
        assert text in failed.stderr.strip().splitlines()[-1]
        assert "Traceback" not in failed.stderr
