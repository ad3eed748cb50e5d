"""The arguments of the batch classes. They are bound by the binder of the whole binding, with its
texts; one rule for their integers, the package's own: an int or an object with __index__
(numpy's integers among them), never a bool, in a range, with the very texts of
kestrix_rl.integers.checked_int; and a game index out of range is an IndexError naming it and
the batch's size."""

import numpy as np
import pytest
from conftest import NEW_GAME_STATE, raises_exactly

from kestrix_rl._vec import SeatKestrix, VecKestrix
from kestrix_rl.integers import checked_int

SEED_MAX = 2**64 - 1


def flying():
    """A batch of 4 games, 2 of them in flight."""
    vec = VecKestrix(4, seed=0)
    legal, offsets = np.asarray(vec.legal_actions), np.asarray(vec.legal_offsets)
    vec.send(legal[offsets[:2]], np.array([0, 1]))
    return vec


# (surface, argument name, low, high, call taking the value).
INTEGERS = [
    ("VecKestrix num_envs", "num_envs", 1, None, lambda v: VecKestrix(v)),
    ("VecKestrix threads", "threads", 1, None, lambda v: VecKestrix(2, threads=v)),
    ("VecKestrix seed", "seed", 0, SEED_MAX, lambda v: VecKestrix(2, seed=v)),
    ("VecKestrix.reset seed", "seed", 0, SEED_MAX, lambda v: VecKestrix(2).reset(seed=v)),
    ("step_random seed", "seed", 0, SEED_MAX, lambda v: VecKestrix(2).step_random(seed=v)),
    ("step_random steps", "steps", 1, None, lambda v: VecKestrix(2).step_random(steps=v)),
    ("step_greedy steps", "steps", 1, None, lambda v: VecKestrix(2).step_greedy(steps=v)),
    ("recv batch_size", "batch_size", 1, 2, lambda v: flying().recv(v)),
    ("SeatKestrix num_envs", "num_envs", 1, None, lambda v: SeatKestrix(v)),
    ("SeatKestrix threads", "threads", 1, None, lambda v: SeatKestrix(2, threads=v)),
    ("SeatKestrix seat", "seat", 0, 3, lambda v: SeatKestrix(2, seat=v)),
    ("SeatKestrix seed", "seed", 0, SEED_MAX, lambda v: SeatKestrix(2, seed=v)),
    ("SeatKestrix.reset seed", "seed", 0, SEED_MAX, lambda v: SeatKestrix(2).reset(seed=v)),
]


def refusals(low, high):
    """Values the rule refuses for low..high: of other types, and out of range either way, by
    little and by far (beyond 64 bits)."""
    values = [True, False, 1.5, "3", None, low - 1, -2**70]
    return values + ([high + 1, 2**70] if high is not None else [])


@pytest.mark.parametrize("name, low, high, call", [case[1:] for case in INTEGERS],
                         ids=[case[0] for case in INTEGERS])
def test_integer_arguments_follow_the_packages_rule_with_its_texts(name, low, high, call):
    for value in refusals(low, high):
        if value is None and name in ("seed", "seat", "batch_size"):
            continue  # None means no value there
        with pytest.raises((TypeError, ValueError)) as expected:
            checked_int(value, name, low, high)
        with raises_exactly(type(expected.value), str(expected.value)):
            call(value)
    if high is None:  # past 64 bits the module's own bound is named
        with raises_exactly(ValueError, f"{name} must be {low}..{SEED_MAX}, not {2**70}"):
            call(2**70)
    for value in (low, np.int64(low), np.uint8(high if high is not None and high < 256 else low)):
        call(value)


GAME_INDEXES = {
    "VecKestrix.get_state": (VecKestrix, lambda batch, i: batch.get_state(i)),
    "VecKestrix.set_state": (VecKestrix, lambda batch, i: batch.set_state(i, NEW_GAME_STATE)),
    "VecKestrix.copy_game": (VecKestrix, lambda batch, i: batch.copy_game(i)),
    "SeatKestrix.get_state": (SeatKestrix, lambda batch, i: batch.get_state(i)),
}


@pytest.mark.parametrize("make, call", GAME_INDEXES.values(), ids=GAME_INDEXES.keys())
def test_game_indexes_are_integers_by_the_rule_and_index_errors_out_of_range(make, call):
    batch = make(4, seed=0)
    for value in (True, 1.5, "0", None):
        with pytest.raises(TypeError) as expected:
            checked_int(value, "i")
        with raises_exactly(TypeError, str(expected.value)):
            call(batch, value)
    for value in (-1, 4, -2**70, 2**70):
        with raises_exactly(IndexError, f"Game index {value} out of range for a batch of 4 games"):
            call(batch, value)
    for value in (0, np.int64(3), np.uint8(2)):
        call(batch, value)


# (call, the binder's text): every member with optional or keyword-only parameters.
BINDING = {
    "VecKestrix-positional-option": (
        lambda: VecKestrix(2, "rank"),
        "VecKestrix.__new__() takes 1 positional arguments but 2 were given"),
    "VecKestrix-missing": (
        lambda: VecKestrix(reward_mode="rank"),
        "VecKestrix.__new__() missing 1 required positional argument: 'num_envs'"),
    "VecKestrix-twice": (
        lambda: VecKestrix(2, num_envs=2),
        "VecKestrix.__new__() got multiple values for argument 'num_envs'"),
    "VecKestrix-unknown": (
        lambda: VecKestrix(2, opponents=None),
        "VecKestrix.__new__() got an unexpected keyword argument 'opponents'"),
    "SeatKestrix-positional-option": (
        lambda: SeatKestrix(2, ("random",) * 3),
        "SeatKestrix.__new__() takes 1 positional arguments but 2 were given"),
    "SeatKestrix-missing": (
        lambda: SeatKestrix(),
        "SeatKestrix.__new__() missing 1 required positional argument: 'num_envs'"),
    "SeatKestrix-unknown": (
        lambda: SeatKestrix(2, steps=1),
        "SeatKestrix.__new__() got an unexpected keyword argument 'steps'"),
    "VecKestrix.reset-too-many": (
        lambda: VecKestrix(2).reset(1, 2),
        "VecKestrix.reset() takes from 0 to 1 positional arguments but 2 were given"),
    "VecKestrix.reset-twice": (
        lambda: VecKestrix(2).reset(1, seed=1),
        "VecKestrix.reset() got multiple values for argument 'seed'"),
    "SeatKestrix.reset-unknown": (
        lambda: SeatKestrix(2).reset(steps=1),
        "SeatKestrix.reset() got an unexpected keyword argument 'steps'"),
    "step_random-too-many": (
        lambda: VecKestrix(2).step_random(1, 2, 3),
        "VecKestrix.step_random() takes from 0 to 2 positional arguments but 3 were given"),
    "step_random-twice": (
        lambda: VecKestrix(2).step_random(1, 2, steps=2),
        "VecKestrix.step_random() got multiple values for argument 'steps'"),
    "step_greedy-too-many": (
        lambda: VecKestrix(2).step_greedy(1, 2),
        "VecKestrix.step_greedy() takes from 0 to 1 positional arguments but 2 were given"),
    "step_greedy-unknown": (
        lambda: VecKestrix(2).step_greedy(seed=1),
        "VecKestrix.step_greedy() got an unexpected keyword argument 'seed'"),
    "recv-too-many": (
        lambda: flying().recv(1, 2),
        "VecKestrix.recv() takes from 0 to 1 positional arguments but 2 were given"),
    "recv-unknown": (
        lambda: flying().recv(size=1),
        "VecKestrix.recv() got an unexpected keyword argument 'size'"),
}


@pytest.mark.parametrize("call, message", BINDING.values(), ids=BINDING.keys())
def test_arguments_are_bound_with_the_binders_texts(call, message):
    with raises_exactly(TypeError, message):
        call()


@pytest.mark.parametrize("make", [VecKestrix, SeatKestrix])
def test_reward_mode_is_a_str_refused_as_outcome_refuses_it(make):
    with raises_exactly(TypeError, "'int' object is not an instance of 'str'",
                        "while processing 'reward_mode'"):
        make(2, reward_mode=1)
    with raises_exactly(ValueError, "Unknown reward mode Score"):
        make(2, reward_mode="Score")
    assert make(2).reward_mode == "score"


def effect(batch, call):
    """What `call` returns and leaves in `batch`: its games, with their random streams."""
    returned = call(batch)
    seen = [bytes(view) for view in returned or ()]
    if isinstance(batch, VecKestrix):
        return seen, batch.__getstate__()
    return seen, [batch.get_state(i) for i in range(batch.num_envs)], bytes(batch.choose("random"))


# (the batch, calls that must be the same call: by position, by keyword, defaults spelt out).
SAME_CALLS = {
    "VecKestrix.reset": (lambda: VecKestrix(4, seed=0), [
        lambda b: b.reset(3), lambda b: b.reset(seed=3)]),
    "SeatKestrix.reset": (lambda: SeatKestrix(4, seed=0), [
        lambda b: b.reset(3), lambda b: b.reset(seed=3)]),
    "step_random": (lambda: VecKestrix(4, seed=0), [
        lambda b: b.step_random(3, 2), lambda b: b.step_random(steps=2, seed=3)]),
    "step_random-defaults": (lambda: VecKestrix(4, seed=0), [
        lambda b: b.step_random(), lambda b: b.step_random(None, 1)]),
    "step_greedy": (lambda: VecKestrix(4, seed=0), [
        lambda b: b.step_greedy(2), lambda b: b.step_greedy(steps=2)]),
    "step_greedy-defaults": (lambda: VecKestrix(4, seed=0), [
        lambda b: b.step_greedy(), lambda b: b.step_greedy(1)]),
    "recv": (flying, [lambda b: b.recv(2), lambda b: b.recv(batch_size=2)]),
    "recv-defaults": (flying, [lambda b: b.recv(), lambda b: b.recv(None)]),
}


@pytest.mark.parametrize("make, calls", SAME_CALLS.values(), ids=SAME_CALLS.keys())
def test_optional_arguments_by_position_keyword_or_default_are_the_same_call(make, calls):
    first, *others = (effect(make(), call) for call in calls)
    assert all(other == first for other in others)
