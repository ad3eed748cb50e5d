"""Threads against one game object, threads racing to make the first game of a process, and
other threads running while a batch or a search works without the interpreter lock.

The borrow flag is what keeps a game whole when threads share it: a call that cannot get its
borrow fails at once with RuntimeError instead of seeing or leaving a half-changed game. With a
global interpreter lock no call gives the lock up while it holds a borrow, so the hammer below
must simply never crash or corrupt anything; on a free-threaded interpreter calls really run at
once and the refusals must show up."""

import collections
import json
import random
import subprocess
import sys
import sysconfig
import threading
import time

import pytest

from kestrix_rl._kestrix import PyKestrix
from conftest import (ALL_PIECES, INVALID_ACTION, MODES, NEW_GAME_STATE, PIECE_CELLS,
                      agent_cells, play_random, remaining_of)

SHARED_REFUSED = "Already mutably borrowed"
EXCLUSIVE_REFUSED = "Already borrowed"
THREADS = 8
CALLS_PER_THREAD = 400


def free_threaded():
    return bool(sysconfig.get_config_var("Py_GIL_DISABLED")) and not sys._is_gil_enabled()


@pytest.fixture
def fast_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def assert_whole(state):
    """A byte form as play leaves it: readable, written back unchanged, agents' cells disjoint
    and the piece counts matching the cells."""
    game = PyKestrix.from_bytes(state)
    assert game.to_bytes() == state
    seen = set()
    for agent in range(4):
        cells = agent_cells(game, agent)
        assert not cells & seen
        seen |= cells
        placed = ALL_PIECES & ~remaining_of(game, agent)
        assert len(cells) == sum(PIECE_CELLS[p] for p in range(21) if placed >> p & 1)
    assert game.ply == sum(21 - bin(remaining_of(game, a)).count("1") for a in range(4))


def read(game, rng):
    """One random query; its result is checked for shape and, for byte forms, for wholeness."""
    kind = rng.randrange(9)
    if kind == 0:
        obs = game.observe(rng.randrange(4))
        assert len(obs.observation) == 1600 and len(obs.action_mask) == 36400
    elif kind == 1:
        assert_whole(game.to_bytes())
    elif kind == 2:
        assert_whole(rng.choice([game.copy, game.__copy__, lambda: game.__deepcopy__(None)])()
                     .to_bytes())
    elif kind == 3:
        assert len(game.__getstate__()) == 278
    elif kind == 4:
        outcome = game.outcome(rng.choice(MODES))
        assert outcome is None or len(outcome) == 4
    else:
        value = getattr(game, rng.choice(["ply", "agents", "agent_selection", "scores",
                                          "rewards", "terminations", "is_over"]))
        assert value is not None


def write(game, rng, states):
    kind = rng.randrange(10)
    if kind == 0:
        game.reset()
    elif kind == 1:
        game.__setstate__(rng.choice(states))
    else:
        mask = game.observe(game.agent_selection).action_mask
        start = rng.randrange(len(mask))
        legal = mask.find(1, start)
        legal = legal if legal >= 0 else mask.find(1)
        game.step(rng.choice([legal, legal, rng.randrange(36400), None]) if legal >= 0 else None)


def hammer(game, states, seed, results):
    """One thread's share: random calls, each refusal counted by its text, anything unexpected
    kept for the report. The counts are the thread's own until it ends."""
    rng = random.Random(seed)
    counts, failures = collections.Counter(), []
    for _ in range(CALLS_PER_THREAD):
        writing = rng.random() < 0.3
        try:
            if writing:
                write(game, rng, states)
            else:
                read(game, rng)
        except RuntimeError as error:
            counts[str(error)] += 1
            expected = (SHARED_REFUSED, EXCLUSIVE_REFUSED) if writing else (SHARED_REFUSED,)
            if str(error) not in expected:
                failures.append(repr(error))
        except AssertionError as error:
            if str(error) != INVALID_ACTION:
                failures.append(repr(error))
        except BaseException as error:  # anything else is a fault, reported after the join
            failures.append(repr(error))
    results.append((counts, failures))


@pytest.fixture(scope="module")
def hammered():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        states = [play_random(seed, steps).to_bytes() for seed in range(3) for steps in (5, 40, 90)]
        game = PyKestrix()
        results = []
        threads = [threading.Thread(target=hammer, args=(game, states, seed, results))
                   for seed in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert len(results) == THREADS
        counts = sum((c for c, _ in results), collections.Counter())
        return game, counts, [f for _, failures in results for f in failures]
    finally:
        sys.setswitchinterval(old)


def test_hammered_game_stays_whole(hammered):
    game, _, failures = hammered
    assert failures == []
    assert_whole(game.to_bytes())
    game.__setstate__(game.to_bytes())
    slots = game.observe(game.agent_selection).action_mask
    game.step(slots.find(1) if 1 in slots else None)


def test_free_threaded_hammer_meets_borrow_refusals(hammered):
    _, counts, _ = hammered
    if not free_threaded():
        pytest.skip(f"needs a free-threaded interpreter; {sys.version.split()[0]} has a global "
                    f"lock (borrow refusals seen: {dict(counts) or 'none'})")
    assert counts[SHARED_REFUSED] > 0
    assert counts[EXCLUSIVE_REFUSED] > 0


class Blocking:
    """An index whose conversion, run while its call holds the borrow, parks that call until
    released, giving the interpreter lock to the other threads meanwhile."""

    def __init__(self, value):
        self.value, self.inside, self.release = value, threading.Event(), threading.Event()

    def __index__(self):
        self.inside.set()
        assert self.release.wait(30)
        return self.value


READERS = [lambda g: g.ply, lambda g: g.scores, lambda g: g.observe(0), lambda g: g.copy(),
           lambda g: g.to_bytes(), lambda g: g.outcome("score"), lambda g: g.render()]
WRITERS = [lambda g: g.step(0), lambda g: g.reset(), lambda g: g.__setstate__(NEW_GAME_STATE)]


def while_parked(call, index, then):
    """Runs `call(index)` in a thread, and `then()` in this one while the call is parked."""
    outcome = []
    worker = threading.Thread(target=lambda: outcome.append(call(index)))
    worker.start()
    assert index.inside.wait(30)
    try:
        then()
    finally:
        index.release.set()
        worker.join()
    return outcome


def test_a_parked_step_refuses_every_other_thread(fast_switching):
    game = PyKestrix()

    def others():
        for reader in READERS:
            with pytest.raises(RuntimeError, match=f"^{SHARED_REFUSED}$"):
                reader(game)
        for writer in WRITERS:
            with pytest.raises(RuntimeError, match=f"^{EXCLUSIVE_REFUSED}$"):
                writer(game)

    assert while_parked(game.step, Blocking(0), others) == [None]
    assert game.ply == 1


def test_a_parked_observer_lets_readers_in_and_keeps_writers_out(fast_switching, capfd):
    game = PyKestrix()

    def others():
        for reader in READERS:
            reader(game)
        for writer in WRITERS:
            with pytest.raises(RuntimeError, match=f"^{EXCLUSIVE_REFUSED}$"):
                writer(game)

    assert len(while_parked(game.observe, Blocking(2), others)) == 1
    assert game.to_bytes() == NEW_GAME_STATE
    game.step(0)
    assert game.ply == 1
    capfd.readouterr()


# Runs in a fresh process: the threads meet at a barrier and then make the first game of the
# process at once (half by construction, half from bytes), so that the catalogue, the interned
# note name and the internal-error type are each created while the others wait for them. Fd 1
# is closed so that every thread's render reaches the internal error.
FIRST_USE = r"""
import json, os, sys, threading
sys.setswitchinterval(1e-6)
from kestrix_rl._kestrix import PyKestrix

NEW = bytes.fromhex(sys.argv[1])
COUNT = 16
barrier = threading.Barrier(COUNT)
results = [None] * COUNT

def first_game(i):
    barrier.wait()
    try:
        game = PyKestrix() if i % 2 else PyKestrix.from_bytes(NEW)
        try:
            game.step(1.5)
        except TypeError as error:
            note = error.__notes__
        try:
            game.render()
        except BaseException as error:
            internal = type(error)
        legal = game.observe(0).action_mask.count(1)
        game.step(0)
        results[i] = [game.to_bytes().hex(), legal, note, id(internal),
                      internal.__bases__ == (BaseException,)]
    except BaseException as error:
        results[i] = repr(error)

os.close(1)
threads = [threading.Thread(target=first_game, args=(i,)) for i in range(COUNT)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
sys.stderr.write(json.dumps(results) + "\n")
"""


@pytest.mark.parametrize("run", range(3))
def test_threads_racing_for_the_first_game_all_get_the_same(run):
    result = subprocess.run([sys.executable, "-c", FIRST_USE, NEW_GAME_STATE.hex()],
                            capture_output=True, text=True, timeout=120, cwd="/")
    assert result.returncode == 0, result.stderr
    results = json.loads(result.stderr.splitlines()[-1])
    after_first_step = PyKestrix()
    after_first_step.step(0)
    first = [after_first_step.to_bytes().hex(), 58, ["while processing 'action_idx'"]]
    assert all(isinstance(r, list) and r[:3] == first for r in results), results
    assert len({r[3] for r in results}) == 1
    assert all(r[4] for r in results)


def long_batch_call():
    from kestrix_rl._vec import VecKestrix
    VecKestrix(256, seed=0).step_random(steps=1500)


def long_search():
    from kestrix_rl.search import search
    search([PyKestrix()], simulations=5000, seed=0)


@pytest.mark.parametrize("call", [long_batch_call, long_search], ids=["batch", "search"])
def test_batch_and_search_calls_let_other_python_threads_run(call):
    """docs/threads.md: _vec and _search release the interpreter lock for their work in C++. A
    call that kept it would leave this thread at most a switch interval of its half second (about
    1 % of it); on two cores shared with other test processes this thread still had half."""
    span = []

    def timed():
        start = time.monotonic()
        call()
        span.extend([start, time.monotonic()])

    worker = threading.Thread(target=timed)
    ran = set()  # the milliseconds in which this thread ran
    worker.start()
    while worker.is_alive():
        ran.add(int(time.monotonic() * 1000))
    worker.join()
    start, stop = (int(t * 1000) for t in span)
    assert len(ran & set(range(start + 1, stop))) > (stop - start) / 5
