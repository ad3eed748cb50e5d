"""One rule for the integer arguments of the batch classes, the package's own: an int or an object
with __index__ (numpy's integers among them), never a bool, in a range, with the very texts of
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
