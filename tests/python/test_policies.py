"""The one table of built-in policies (kestrix_rl.policies): every name of it plays in the seat
environments, in matches and in self-play; every refusal of a name lists them all; the C++
batches play exactly the table's batch names; and the former keywords still work."""

import re

import numpy as np
import pytest

pytest.importorskip("gymnasium")

from kestrix_rl import policies
from kestrix_rl._vec import SeatKestrix, VecKestrix
from kestrix_rl.distributed import Rollout
from kestrix_rl.match import load_policy, match
from kestrix_rl.search import Mcts
from kestrix_rl.seat import VECTOR_NAMES, KestrixSeatEnv, KestrixSeatVectorEnv

def cheap(entry, request):
    """The entry's name, a searching one with few simulations so that it plays quickly, a
    network one with a small model."""
    if entry.parameter == "model":
        return f"{entry.name}:{request.getfixturevalue('net_model')}"
    if entry.parameter == "searched model":
        return f"{entry.name}:2:{request.getfixturevalue('net_model')}"
    return entry.name if entry.parameter is None else f"{entry.name}:2"


def first_legal(observation, mask):
    return int(np.flatnonzero(mask)[0])


@pytest.mark.parametrize("entry", policies.TABLE, ids=lambda entry: entry.name)
def test_every_built_in_policy_plays_in_the_seat_env_in_matches_and_in_self_play(entry, request):
    name = cheap(entry, request)
    env = KestrixSeatEnv(policies=name, seat=1)
    observation, _ = env.reset(seed=3)
    env.step(first_legal(None, observation["action_mask"]))
    assert env.game().ply > 2

    results = match([name, first_legal], games=2, seed=1)
    assert [r.name for r in results][0] == name

    rollout = Rollout(0, 3, policy=name, seed=5)
    start = rollout.checkpoint()
    first = rollout.run(4)
    rollout.restore(start)
    again = rollout.run(4)
    assert first.turns == 12 and np.array_equal(first.states, again.states)
    assert not np.array_equal(first.states, Rollout(0, 3, policy=name, seed=5).run(1).states)


def test_the_batches_play_exactly_the_tables_batch_names():
    for name in policies.IN_BATCH:
        assert SeatKestrix(1, policies=(name, None, name)).policies == (name, None, name)
        assert callable(getattr(VecKestrix(1), f"step_{name}"))
    searched = [entry.name for entry in policies.TABLE if not entry.in_batch]
    for name in searched:
        with pytest.raises(ValueError) as refused:
            SeatKestrix(1, policies=(name, None, None))
        # After the name refused, the text lists the C++ table: it must be the Python one's.
        assert re.findall(r"'([^']*)'", str(refused.value))[1:] == list(policies.IN_BATCH)
    assert policies.built_in("mcts").simulations == Mcts.SIMULATIONS


@pytest.mark.parametrize("name", ["random\0", "greedy\0junk"])
def test_a_name_is_read_whole_by_the_batch(name):
    """A name with a NUL in it is no name the batch plays, not the name before the NUL."""
    with pytest.raises(ValueError, match="unknown policy"):
        SeatKestrix(1, policies=(name, None, None))
    with pytest.raises(ValueError, match="unknown policy"):
        SeatKestrix(1).choose(name)


def listed_names(text, names):
    """Every name of `names` quoted in `text`, with each spelling of its parameter beside those
    taking one ('mcts:N', 'net:PATH', 'net-mcts:N' and 'net-mcts:N:PATH')."""
    for entry in policies.TABLE:
        quoted = f"'{entry.name}'" in text
        assert quoted == (entry.name in names), (entry.name, text)
        for placeholder in entry.placeholders if entry.parameter else ():
            spelled = f"'{entry.name}:{placeholder}'"
            assert (spelled in text) == (entry.name in names), (spelled, text)


# (where, the call refusing the value, the names its text lists, and what else it takes).
SURFACES = {
    "seat env": (lambda v: KestrixSeatEnv(policies=v), policies.NAMES, "a callable"),
    "seat env, one seat": (lambda v: KestrixSeatEnv(policies=("random", v, "greedy")),
                           policies.NAMES, "a callable"),
    "vector env": (lambda v: KestrixSeatVectorEnv(1, policies=v), VECTOR_NAMES, None),
    "match": (lambda v: match([v, "random"], games=1), policies.NAMES, "a callable"),
    "match command line": (load_policy, policies.NAMES, "module:callable"),
    "self-play": (lambda v: Rollout(0, 1, policy=v), policies.NAMES, "a callable"),
    "batch": (lambda v: SeatKestrix(1, policies=(v, None, None)), policies.IN_BATCH, None),
    "batch choose": (lambda v: SeatKestrix(1).choose(v), policies.IN_BATCH, None),
}


@pytest.mark.parametrize("refuse, names, others", SURFACES.values(), ids=SURFACES.keys())
def test_every_refusal_of_a_name_lists_every_name(refuse, names, others):
    # A count after a name that takes none names no policy; on the command line, where
    # module:callable is a policy too, it is a module to import.
    values = ["best", "Random"] + ([] if others == "module:callable" else ["greedy:2"])
    for value in values:
        with pytest.raises(ValueError, match=f"^unknown policy {re.escape(repr(value))}: use"
                           ) as info:
            refuse(value)
        listed_names(str(info.value), names)
        assert others is None or str(info.value).endswith(f" or {others}")


@pytest.mark.parametrize("refuse, names", [
    (lambda v: KestrixSeatEnv(policies=("random", v, "random")), policies.NAMES),
    (lambda v: Rollout(0, 1, policy=v), policies.NAMES),
    (lambda v: KestrixSeatVectorEnv(1, policies=("random", v, "random")), VECTOR_NAMES),
    (lambda v: SeatKestrix(1, policies=(v, None, None)), policies.IN_BATCH),
], ids=["seat env", "self-play", "vector env", "batch"])
def test_a_value_of_no_policys_type_is_refused_listing_every_name(refuse, names):
    with pytest.raises(TypeError, match="^a policy is .*, not 7$") as info:
        refuse(7)
    listed_names(str(info.value), names)


def test_the_vector_env_refuses_what_its_batch_cannot_play_listing_what_it_can():
    for policy, shown in [("mcts:2", "'mcts:2'"), (first_legal, "first_legal")]:
        with pytest.raises(TypeError, match="only the policies its batch plays") as info:
            KestrixSeatVectorEnv(1, policies=("random", policy, "random"))
        assert shown in str(info.value)
        listed_names(str(info.value), VECTOR_NAMES)


def test_the_former_keywords_and_attributes_still_work():
    chosen = ("greedy", "random", "greedy")
    for env in (KestrixSeatEnv(opponent=chosen), KestrixSeatVectorEnv(2, opponent=chosen),
                KestrixSeatEnv(chosen)):
        assert env.policies == env.opponents == chosen
    batch = SeatKestrix(2, opponents=chosen, seed=1)
    assert batch.policies == batch.opponents == chosen
    twin = SeatKestrix(2, policies=chosen, seed=1)
    assert bytes(batch.choose(opponent="random")) == bytes(twin.choose(policy="random"))
    with pytest.raises(TypeError, match="former name"):
        KestrixSeatEnv(policies="greedy", opponent="random")
    with pytest.raises(TypeError, match="got multiple values for argument 'policies'"):
        SeatKestrix(2, policies=chosen, opponents=chosen)
    with pytest.raises(TypeError, match="got multiple values for argument 'policy'"):
        batch.choose("random", opponent="random")


def test_a_colon_is_followed_by_the_path_of_a_model():
    for refuse in (KestrixSeatEnv, lambda v: match([v, "random"], games=1),
                   lambda v: Rollout(0, 1, policy=v), load_policy):
        with pytest.raises(ValueError, match="^'net:': give the path of an ONNX model file"):
            refuse("net:")


@pytest.mark.parametrize("name, simulations", [("net", None), ("net-mcts", 200),
                                               ("net-mcts:7", 7)])
def test_a_network_named_without_a_path_is_the_packages_own(name, simulations):
    pytest.importorskip("onnxruntime")
    player = policies.built_in(name)
    assert player.net.path == policies.NET_MODEL
    assert getattr(player, "simulations", None) == simulations
