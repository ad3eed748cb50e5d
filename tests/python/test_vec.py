"""The batched environment VecKestrix against single PyKestrix games: the same actions give the
same observations and states, finished agents are passed, ended games report their outcome and
start again, random steps do not depend on the thread count, and refused calls change nothing."""

import array
import copy
import ctypes
import os
import pickle
import random
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kestrix_rl
from kestrix_rl import PyKestrix, VecKestrix, _vec
from conftest import (BAD_STATE, MODES, NEW_GAME_STATE, NUM_SLOTS, as_array,
                      pieces_of, raises_exactly, slot, state_bytes)

# Agent 1 holds no cells and agent 0 covers its start corner: agent 1 is finished from the start.
SHUT_OUT = dict(cells=({(0, 19)}, (), (), ()))
# Agent 0's last piece, I1, fits only at (1, 1); the others hold nothing and are finished.
ONE_MOVE_LEFT = dict(cells=({(0, 0)}, (), (), ()), remaining=(pieces_of("I1"), 0, 0, 0))
LAST_MOVE = slot(0, 1, 1)


def legal_of(vec, i):
    offsets = np.asarray(vec.legal_offsets)
    return np.asarray(vec.legal_actions)[offsets[i]:offsets[i + 1]].tolist()


def rows_of(vec, i):
    """Game i's part of every array the batch presents, as bytes."""
    return (bytes(np.asarray(vec.planes)[i]), bytes(np.asarray(vec.pieces)[i]),
            bytes(np.asarray(vec.done)[i]), bytes(np.asarray(vec.action_mask)[i]),
            int(np.asarray(vec.agent_selection)[i]), legal_of(vec, i))


def rows_of_game(game):
    """The same rows worked out from a single game and its mover's observation."""
    seen = game.observe(game.agent_selection)
    mask = seen.action_mask
    return (seen.observation + seen.corners + seen.blocked, seen.pieces, seen.done, mask,
            game.agent_selection, np.flatnonzero(as_array(mask)).tolist())


def snapshot(vec):
    """Everything a batch shows, for checking that a refused call changed nothing."""
    arrays = ("planes", "pieces", "done", "action_mask", "agent_selection", "legal_actions",
              "legal_offsets", "rewards", "ended")
    return (tuple(vec.get_state(i) for i in range(vec.num_envs)),
            tuple(bytes(getattr(vec, name)) for name in arrays))


def settle(game, mode):
    """Passes finished agents and restarts an ended game, as the batch does; the outcome of an
    ended episode, or None."""
    while not game.is_over and game.terminations[game.agent_selection]:
        game.step(None)
    if not game.is_over:
        return None
    outcome = game.outcome(mode)
    game.reset()
    return outcome


@pytest.fixture
def vec():
    vec = VecKestrix(4, threads=2, seed=5)
    for k in range(6):
        vec.step_random(k)
    return vec


# The batch keeps its planes, legal lists and mask up to date only while a view of them lives:
# with a view held over the steps every step keeps it; without, each new view writes it anew.
HELD_ROW = {"planes": 0, "action_mask": 3}


@pytest.mark.parametrize("mode,threads,held", [("score", 1, None), ("win_share", 3, "action_mask"),
                                               ("rank", 2, None), ("rank", 1, "planes")])
def test_games_follow_single_games_played_with_the_same_actions(mode, threads, held):
    n = 3
    vec = VecKestrix(n, reward_mode=mode, threads=threads)
    view = np.asarray(getattr(vec, held)) if held else None
    games = [PyKestrix() for _ in range(n)]
    ended = [0] * n
    rng = random.Random(mode)
    for turn in range(400):
        for i, game in enumerate(games):
            assert rows_of(vec, i) == rows_of_game(game), f"game {i} turn {turn}"
            if held:
                assert bytes(view[i]) == rows_of_game(game)[HELD_ROW[held]], f"game {i} {turn}"
            assert vec.get_state(i) == game.to_bytes()
        if min(ended) > 0:
            break
        actions = [rng.choice(legal_of(vec, i)) for i in range(n)]
        rewards, ended_now = vec.step(np.array(actions))
        for i, game in enumerate(games):
            game.step(actions[i])
            outcome = settle(game, mode)
            assert bool(ended_now[i]) == (outcome is not None)
            assert np.asarray(rewards)[i].tolist() == (outcome or [0.0] * 4)
            ended[i] += outcome is not None
    assert min(ended) > 0, "every game should have ended once"


def test_finished_agents_are_passed_at_once():
    vec = VecKestrix(2)
    vec.set_state(0, state_bytes(**SHUT_OUT, current=1))
    assert vec.get_state(0)[-1] == 2 and np.asarray(vec.agent_selection)[0] == 2
    vec.set_state(1, state_bytes(**SHUT_OUT))
    vec.step(np.array([legal_of(vec, 0)[0], legal_of(vec, 1)[0]]))
    game = vec.copy_game(1)
    assert game.agent_selection == 2 and game.terminations[1]
    assert rows_of(vec, 1) == rows_of_game(game)


@pytest.mark.parametrize("mode", MODES)
def test_the_step_that_ends_a_game_reports_its_outcome_and_starts_it_again(mode):
    single = PyKestrix.from_bytes(state_bytes(**ONE_MOVE_LEFT))
    single.step(LAST_MOVE)
    vec = VecKestrix(2, reward_mode=mode)
    vec.set_state(1, state_bytes(**ONE_MOVE_LEFT))
    assert legal_of(vec, 1) == [LAST_MOVE]
    rewards, ended = vec.step(np.array([legal_of(vec, 0)[0], LAST_MOVE]))
    assert np.asarray(ended).tolist() == [False, True]
    assert np.asarray(rewards).tolist() == [[0.0] * 4, single.outcome(mode)]
    assert vec.get_state(1) == NEW_GAME_STATE
    assert rows_of(vec, 1) == rows_of_game(PyKestrix())
    vec.step_random(0)
    assert not np.asarray(vec.ended).any() and not np.asarray(vec.rewards).any()


# Unwatched, a random step draws without listing the legal actions; the draws are the same.
def test_random_steps_depend_on_the_seed_and_not_on_the_thread_count():
    def play(threads, seeds, held=None):
        vec = VecKestrix(24, threads=threads, seed=77)
        kept = [getattr(vec, held)] if held else []  # a view alive over the steps
        for seed in seeds:
            vec.step_random(seed)
        return snapshot(vec)

    for seeds in ([None] * 40, range(100, 140)):
        one = play(1, seeds)
        assert all(play(threads, seeds) == one for threads in (2, 5))
        assert play(1, seeds, "legal_offsets") == one and play(2, seeds, "action_mask") == one
    assert play(1, [1] * 5) != play(1, [2] * 5)


@pytest.mark.parametrize("seed", [None, 9])
def test_several_random_turns_in_one_call_are_those_of_as_many_calls(seed):
    one, many = VecKestrix(6, seed=4), VecKestrix(6, seed=4)
    total = np.zeros((6, 4), np.float32)
    ended = np.zeros(6, bool)
    for k in range(150):
        rewards, done = one.step_random(None if seed is None else seed + k)
        total += rewards
        ended |= done
    rewards, done = many.step_random(seed, steps=150)
    assert [many.get_state(i) for i in range(6)] == [one.get_state(i) for i in range(6)]
    assert np.asarray(rewards).tolist() == total.tolist() and ended.all()
    assert np.asarray(done).tolist() == ended.tolist()


def test_several_greedy_turns_in_one_call_are_those_of_as_many_calls():
    one, many = VecKestrix(3, seed=4), VecKestrix(3, seed=4)
    total = np.zeros((3, 4), np.float32)
    for _ in range(90):
        total += one.step_greedy()[0]
    rewards, done = many.step_greedy(steps=90)
    assert many.get_states().tobytes() == one.get_states().tobytes()
    assert np.asarray(rewards).tolist() == total.tolist() and np.asarray(done).all()


@pytest.mark.parametrize("method", ["step_random", "step_greedy"])
@pytest.mark.parametrize("steps, error", [(0, ValueError), (-1, ValueError), (1.5, TypeError)])
def test_turns_a_call_are_at_least_one(method, steps, error):
    vec = VecKestrix(2)
    before = snapshot(vec)
    with pytest.raises(error):
        getattr(vec, method)(steps=steps)
    assert snapshot(vec) == before


def test_a_reset_seed_restarts_the_random_sequence():
    def play_three(vec):
        states = []
        for _ in range(3):
            vec.step_random()
            states.append(snapshot(vec))
        return states

    vec = VecKestrix(5, seed=3)
    first = play_three(vec)
    vec.reset(seed=3)
    assert vec.get_state(0) == NEW_GAME_STATE
    assert play_three(vec) == first


def test_arrays_are_read_only_views_updated_in_place():
    vec = VecKestrix(3)
    planes = np.asarray(vec.planes)
    assert planes.shape == (3, 3, 4, 20, 20) and planes.dtype == np.uint8
    assert not planes.flags.writeable
    with pytest.raises(ValueError):
        planes[0, 0, 0, 0, 0] = 1
    before = planes.copy()
    vec.step_random(1)
    assert np.shares_memory(planes, np.asarray(vec.planes))
    assert not np.array_equal(planes, before)
    shapes = {"pieces": ((3, 4, 21), "B"), "done": ((3, 4), "B"),
              "action_mask": ((3, NUM_SLOTS), "B"), "agent_selection": ((3,), "B"),
              "legal_offsets": ((4,), "q"), "rewards": ((3, 4), "f"), "ended": ((3,), "?"),
              "actions": ((3,), "H")}
    for name, (shape, fmt) in shapes.items():
        view = getattr(vec, name)
        assert (view.shape, view.format, view.readonly) == (shape, fmt, True), name
    assert vec.legal_actions.format == "H"
    assert len(vec.legal_actions) == np.asarray(vec.legal_offsets)[-1]


# Unwatched, a random step draws its actions without listing the legal ones; watched, from the
# lists. Either way the twin, stepped with what it played, follows it through several episodes.
@pytest.mark.parametrize("held", [None, "legal_offsets"])
def test_the_actions_a_random_step_played_replay_it_through_step(held):
    vec = VecKestrix(5, reward_mode="win_share", threads=2, seed=9)
    kept = [getattr(vec, held)] if held else []  # a view alive over the steps
    twin = VecKestrix(5, reward_mode="win_share")
    episodes = 0
    for turn in range(200):
        rewards, ended = vec.step_random()
        played = np.asarray(vec.actions).copy()
        twin_rewards, twin_ended = twin.step(played)
        assert np.array_equal(np.asarray(twin.actions), played), turn
        assert bytes(twin.get_states()) == bytes(vec.get_states()), turn
        assert bytes(twin_rewards) == bytes(rewards) and bytes(twin_ended) == bytes(ended), turn
        episodes += int(np.asarray(ended).sum())
    assert episodes > 5


def test_the_states_of_every_game_at_once_are_a_snapshot(vec):
    states = vec.get_states()
    assert (states.shape, states.format, states.readonly) == ((4, 278), "B", True)
    before = bytes(states)
    assert [bytes(row) for row in np.asarray(states)] == [vec.get_state(i) for i in range(4)]
    vec.step_random()
    assert bytes(states) == before != bytes(vec.get_states())


def test_the_module_imports_and_serves_buffers_without_numpy():
    code = ("import sys; sys.modules['numpy'] = None\n"
            "from kestrix_rl._vec import VecKestrix\n"
            "vec = VecKestrix(2)\n"
            "print(vec.action_mask.tolist()[1][0], list(vec.legal_offsets))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["1", "[0,", "58,", "116]"]


def test_the_package_exports_the_class():
    assert kestrix_rl.VecKestrix is VecKestrix and "VecKestrix" in kestrix_rl.__all__
    assert VecKestrix.__module__ == "kestrix_rl._vec"


BAD_ACTIONS = [
    pytest.param([1, 2, 3, 4], TypeError, "actions must be a buffer of integers, such as a numpy "
                 "array, not 'list'", id="list"),
    pytest.param(np.zeros(4), TypeError, "actions must be integers, not of buffer format 'd'",
                 id="float64"),
    pytest.param(np.zeros(4, dtype=bool), TypeError,
                 "actions must be integers, not of buffer format '?'", id="bool"),
    pytest.param(np.zeros(4, dtype=">i8"), TypeError,
                 "actions must be integers, not of buffer format '>q'", id="big-endian"),
    pytest.param(np.zeros((2, 2), dtype=np.int64), ValueError,
                 "actions must have one dimension, not 2", id="2d"),
    pytest.param(np.zeros(3, dtype=np.int64), ValueError,
                 "actions must hold one action per game, 4, not 3", id="short"),
    pytest.param(np.zeros(5, dtype=np.uint16), ValueError,
                 "actions must hold one action per game, 4, not 5", id="long"),
]


@pytest.mark.parametrize("actions,exc,message", BAD_ACTIONS)
def test_actions_of_the_wrong_form_are_refused(vec, actions, exc, message):
    before = snapshot(vec)
    with raises_exactly(exc, message):
        vec.step(actions)
    assert snapshot(vec) == before


def numpy_view(dtype, step):
    """Actions as a view of every |step|-th entry of a larger numpy array, backwards if step < 0."""
    def make(actions):
        whole = np.zeros(len(actions) * abs(step), dtype=dtype)
        view = whole[::step]
        view[:] = actions
        return view
    return make


def read_only(actions):
    array = np.array(actions, dtype=np.int32)
    array.flags.writeable = False
    return array


# Every way of exporting a buffer of integers that the buffer protocol allows: ctypes arrays
# give neither strides nor a contiguous flag, memoryview casts only a format and a shape.
EXPORTERS = {
    **{f"numpy {np.dtype(t).name}": numpy_view(t, 1)
       for t in (np.uint16, np.int32, np.uint32, np.uint64)},
    "numpy strided": numpy_view(np.int64, 2),
    "numpy reversed": numpy_view(np.int32, -1),
    "numpy reversed strided": numpy_view(np.uint32, -3),
    **{f"ctypes {t.__name__}": (lambda t: lambda a: (t * len(a))(*a))(t)
       for t in (ctypes.c_uint16, ctypes.c_int32, ctypes.c_int64,
                 ctypes.c_uint64, ctypes.c_long, ctypes.c_size_t)},
    **{f"array {code}": (lambda code: lambda a: array.array(code, a))(code)
       for code in "HiIlLqQ"},
    "memoryview cast of bytes": lambda a: memoryview(array.array("H", a).tobytes()).cast("H"),
    "memoryview cast twice": lambda a: memoryview(array.array("q", a)).cast("B").cast("Q"),
    "read-only numpy": read_only,
}


@pytest.mark.parametrize("make", EXPORTERS.values(), ids=EXPORTERS.keys())
def test_any_exporter_of_native_integers_is_read(vec, make):
    actions = [legal_of(vec, i)[-1] for i in range(4)]
    other = copy.deepcopy(vec)
    vec.step(make(actions))
    other.step(np.array(actions, dtype=np.int64))
    assert snapshot(vec) == snapshot(other)


@pytest.mark.parametrize("bad", ["unmarked", 36400, -1, 2**40])
def test_an_illegal_action_names_the_first_game_and_changes_no_game(vec, bad):
    actions = np.array([legal_of(vec, i)[0] for i in range(4)], dtype=np.int64)
    if bad == "unmarked":
        bad = int(np.flatnonzero(np.asarray(vec.action_mask)[2] == 0)[0])
    actions[2] = bad
    actions[3] = 36400
    before = snapshot(vec)
    with raises_exactly(ValueError, f"Illegal action {bad} for game 2: not marked in its "
                        "action_mask; no game was changed"):
        vec.step(actions)
    assert snapshot(vec) == before


def test_refused_states_change_nothing(vec):
    before = snapshot(vec)
    over = state_bytes(remaining=(0, 0, 0, 0))
    cases = [
        (lambda: vec.set_state(4, NEW_GAME_STATE), IndexError,
         "Game index 4 out of range for a batch of 4 games"),
        (lambda: vec.set_state(1, NEW_GAME_STATE[:-1]), ValueError, BAD_STATE),
        (lambda: vec.set_state(1, over), ValueError, "The game is over: no agent is left to move"),
        (lambda: vec.get_state(9), IndexError, "Game index 9 out of range for a batch of 4 games"),
        (lambda: vec.copy_game(4), IndexError, "Game index 4 out of range for a batch of 4 games"),
        (lambda: vec.__setstate__(vec.__getstate__()[:-1]), ValueError,
         "Not a batch state written by __getstate__() of a batch of 4 games"),
    ]
    for call, exc, message in cases:
        with raises_exactly(exc, message):
            call()
    with raises_exactly(TypeError, "'bytearray' object is not an instance of 'bytes'",
                        "while processing 'data'"):
        vec.set_state(0, bytearray(NEW_GAME_STATE))
    with raises_exactly(IndexError, "Game index -1 out of range for a batch of 4 games"):
        vec.get_state(-1)
    assert snapshot(vec) == before


@pytest.mark.parametrize("kwargs,exc,message", [
    (dict(num_envs=0), ValueError, "num_envs must be at least 1, not 0"),
    (dict(num_envs=2, threads=0), ValueError, "threads must be at least 1, not 0"),
    (dict(num_envs=2, reward_mode="Score"), ValueError, "Unknown reward mode Score"),
    (dict(num_envs=2, seed=-1), ValueError, "seed must be 0..18446744073709551615, not -1"),
    (dict(num_envs=2, seed=1.5), TypeError, "seed must be an int, not 1.5"),
])
def test_bad_construction_arguments_are_refused(kwargs, exc, message):
    with raises_exactly(exc, message):
        VecKestrix(**kwargs)


@pytest.mark.parametrize("cls", ["VecKestrix", "SeatKestrix"])
def test_a_batch_too_large_for_the_machine_says_how_many_bytes_it_takes(cls):
    """Refused before anything is written: the games' arrays would not fit in this machine's
    memory; and past 2**64 bytes the system cannot even be asked."""
    make = getattr(_vec, cls)
    with pytest.raises(MemoryError) as info:
        make(10**9)
    found = re.fullmatch(r"A batch of 1000000000 games needs (\d+) bytes as it starts \((\d+) a "
                         r"game\), more than the (\d+) bytes of memory of this machine",
                         str(info.value))
    assert found, str(info.value)
    total, per_game, memory = map(int, found.groups())
    assert total == 10**9 * per_game > memory > 0
    with pytest.raises(MemoryError) as info:
        make(2**62)
    assert re.fullmatch(rf"Cannot allocate a batch of {2**62} games: it asks for more than "
                        r"2\*\*64 bytes \(\d+ a game, most of them room for the legal lists "
                        r"that only their use fills\)", str(info.value)), str(info.value)


RESIDENT_PER_GAME = """
import sys
from kestrix_rl import VecKestrix

def resident():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))

games = int(sys.argv[1])
start = resident()
batch = VecKestrix(games, seed=1)
batch.step_random()
views, sizes = [], [resident() - start]
for names in [("legal_actions", "legal_offsets"), ("planes",), ("action_mask",)]:
    views.extend(getattr(batch, name) for name in names)
    sizes.append(resident() - start)
print(*(size // games for size in sizes))
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status") or os.sysconf("SC_PAGE_SIZE") != 4096,
                    reason="reads Linux's VmRSS, in pages of 4 KB")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's shadow memory and redzones count as resident")
def test_the_planes_and_the_mask_take_memory_only_once_viewed():
    """Resident bytes a game, in a process of its own: with no view, with the legal lists viewed
    (a page a game for each game's own list, and the compact list), then the planes as well
    (4800 bytes a game), then the mask (36400)."""
    run = subprocess.run([sys.executable, "-c", RESIDENT_PER_GAME, "8000"], capture_output=True,
                         text=True, check=True)
    unviewed, lists, planes, mask = map(int, run.stdout.split())
    assert unviewed < 4096
    assert lists < 8192
    assert 4000 < planes - lists < 6000
    assert 30000 < mask - planes < 40000


@pytest.mark.skipif(not os.path.exists("/proc/sys/vm/overcommit_memory"),
                    reason="reads Linux's overcommit mode")
def test_a_batch_whose_room_for_legal_lists_passes_the_machines_memory_is_made():
    """Each array of legal lists has room for every placement of the catalogue, 30433 entries of
    two bytes a game, of which only those written take memory: a batch whose room passes the
    machine's memory takes only address space for it."""
    with open("/proc/sys/vm/overcommit_memory") as f:
        if f.read().strip() == "2":
            pytest.skip("the system backs all address space it gives with memory")
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    games = memory // (2 * 30000) + 1
    if games > 1_000_000:
        pytest.skip(f"{games} games would take more than a test should of this machine's memory")
    batch = VecKestrix(games, threads=4)
    batch.step_random()
    assert batch.num_envs == games


def test_options_are_keyword_only_and_reported():
    with pytest.raises(TypeError):
        VecKestrix(2, "rank")
    vec = VecKestrix(2, reward_mode="rank", threads=8)
    assert (vec.num_envs, vec.reward_mode, vec.threads) == (2, "rank", 2)


def test_state_transfer_of_one_game(vec):
    game = vec.copy_game(3)
    assert type(game) is PyKestrix and game.to_bytes() == vec.get_state(3)
    moved = vec.get_state(0)
    vec.set_state(1, moved)
    assert vec.get_state(1) == moved and rows_of(vec, 1) == rows_of(vec, 0)
    game.step(legal_of(vec, 3)[0])
    assert vec.get_state(3) != game.to_bytes()


@pytest.mark.parametrize("clone", [lambda v: pickle.loads(pickle.dumps(v)), copy.deepcopy],
                         ids=["pickle", "deepcopy"])
def test_a_pickled_batch_continues_exactly_as_the_original(vec, clone):
    other = clone(vec)
    assert (other.num_envs, other.reward_mode, other.threads) == (4, "score", 2)
    assert snapshot(other)[0] == snapshot(vec)[0]
    for _ in range(5):
        vec.step_random()
        other.step_random()
    assert snapshot(other) == snapshot(vec)


def test_a_call_during_a_step_on_another_thread_is_refused():
    vec = VecKestrix(3000, threads=1)
    refused = []
    stop = threading.Event()

    def play():
        while not stop.is_set() and not refused:
            vec.step_random()

    worker = threading.Thread(target=play)
    worker.start()
    deadline = time.monotonic() + 10
    try:
        while not refused and time.monotonic() < deadline:
            try:
                vec.get_state(0)
            except RuntimeError as e:
                refused.append(str(e))
    finally:
        stop.set()
        worker.join()
    assert refused == ["Already mutably borrowed"]


def greedy_choice(game):
    """The built-in greedy opponent's rule worked out on copies of the game: the legal placement
    with the most cells, then the largest gain of corner cells (the mover's own gained, plus the
    others' it covers), then the lowest index."""
    mover = game.agent_selection
    corners = lambda g, a: int(as_array(g.observe(a).corners)[:400].sum())
    cells = lambda g: int(as_array(g.observe(mover).observation)[:400].sum())
    best = None
    for action in np.flatnonzero(as_array(game.observe(mover).action_mask)).tolist():
        after = copy.copy(game)
        after.step(action)
        gain = corners(after, mover) - corners(game, mover) + sum(
            corners(game, a) - corners(after, a) for a in range(4) if a != mover)
        key = (cells(after) - cells(game), gain, -action)
        best = max(best or key, key)
    return -best[2]


def test_greedy_steps_play_the_greedy_rule_in_every_game():
    vec = VecKestrix(3, threads=2, seed=4)
    for k in range(3):
        vec.step_random(k)
    for _ in range(4):
        games = [vec.copy_game(i) for i in range(3)]
        expected = [greedy_choice(game) for game in games]
        vec.step_greedy()
        assert np.asarray(vec.actions).tolist() == expected
        for i, game in enumerate(games):
            game.step(expected[i])
            settle(game, "score")
            assert vec.get_state(i) == game.to_bytes()
