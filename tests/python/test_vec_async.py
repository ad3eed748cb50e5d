"""VecKestrix played asynchronously: games sent in groups of any size and received as they are
done end where the same actions stepped together end; refused sends change nothing; while games
are in flight the calls that touch the games refuse, and reset() discards them; both ways
share the batch's threads."""

import gc
import os
import pickle

import numpy as np
import pytest

from kestrix_rl import VecKestrix
from conftest import NEW_GAME_STATE, raises_exactly

GAMES = 24
TURNS = 100


def choose(legal, turn, i):
    """A legal action that differs from game to game and turn to turn, without randomness, so
    that both ways of playing choose alike."""
    return int(legal[(turn * 31 + i * 7) % len(legal)])


def legal_lists(legal, offsets):
    legal, offsets = np.asarray(legal), np.asarray(offsets)
    return [legal[offsets[k]:offsets[k + 1]] for k in range(len(offsets) - 1)]


def play_stepped(mode):
    """Every game's TURNS turns by step(): the final states, the sum of each game's rewards and
    each game's last legal list."""
    vec = VecKestrix(GAMES, reward_mode=mode, seed=5)
    totals = np.zeros((GAMES, 4), np.float32)
    for turn in range(TURNS):
        lists = legal_lists(vec.legal_actions, vec.legal_offsets)
        vec.step(np.array([choose(lists[i], turn, i) for i in range(GAMES)]))
        totals += np.asarray(vec.rewards)
    lists = legal_lists(vec.legal_actions, vec.legal_offsets)
    return vec.get_states().tobytes(), totals, [x.tolist() for x in lists]


def play_sent(mode, threads, batch_sizes, hold_mask):
    """The same turns by send() and recv(), taking batch_sizes[k % len] games at the k-th recv
    and sending each game on until it has played TURNS turns."""
    vec = VecKestrix(GAMES, reward_mode=mode, threads=threads, seed=5)
    mask = vec.action_mask if hold_mask else None
    turns = np.zeros(GAMES, int)
    totals = np.zeros((GAMES, 4), np.float32)
    last = {}
    lists = legal_lists(vec.legal_actions, vec.legal_offsets)
    vec.send(np.array([choose(lists[i], 0, i) for i in range(GAMES)]), np.arange(GAMES))
    flying, k = GAMES, 0
    while flying:
        ids, legal, offsets = vec.recv(min(batch_sizes[k % len(batch_sizes)], flying))
        k += 1
        ids = np.array(ids)
        flying -= len(ids)
        again = []
        for i, listed in zip(ids, legal_lists(legal, offsets)):
            turns[i] += 1
            totals[i] += np.asarray(vec.rewards)[i]
            last[i] = listed.tolist()
            if mask is not None:
                assert np.flatnonzero(np.asarray(mask)[i]).tolist() == last[i]
            if turns[i] < TURNS:
                again.append((i, choose(listed, turns[i], i)))
        if again:
            vec.send(np.array([a for _, a in again]), np.array([i for i, _ in again]))
            flying += len(again)
    assert (turns == TURNS).all()
    settled = legal_lists(vec.legal_actions, vec.legal_offsets)
    assert [x.tolist() for x in settled] == [last[i] for i in range(GAMES)]
    return vec.get_states().tobytes(), totals, [last[i] for i in range(GAMES)]


@pytest.mark.parametrize("mode, threads, batch_sizes, hold_mask", [
    ("score", 1, [GAMES], False),
    ("rank", 3, [5, 1, 9], False),
    ("score", 4, [1], True),
    ("rank", 2, [7, GAMES], True),
])
def test_games_received_as_they_are_done_end_as_stepped_together(mode, threads, batch_sizes,
                                                                 hold_mask):
    states, totals, lists = play_sent(mode, threads, batch_sizes, hold_mask)
    want_states, want_totals, want_lists = play_stepped(mode)
    assert states == want_states
    np.testing.assert_array_equal(totals, want_totals)
    assert lists == want_lists
    assert totals.any(), "no episode ended: the rewards were not compared"


def first_legal(vec, i):
    offsets = np.asarray(vec.legal_offsets)
    return int(np.asarray(vec.legal_actions)[offsets[i]])


@pytest.fixture
def flying():
    """A batch of 4 games, with games 0 and 1 in flight."""
    vec = VecKestrix(4, seed=3)
    vec.send(np.array([first_legal(vec, 0), first_legal(vec, 1)]), np.array([0, 1]))
    return vec


@pytest.mark.parametrize("actions, ids, exc, message", [
    ([0], [4], IndexError, "Game index 4 out of range for a batch of 4 games"),
    ([0], [-1], IndexError, "Game index -1 out of range for a batch of 4 games"),
    ([None], [1], ValueError, "Game 1 is sent twice: it is in flight until recv() returns it; "
                              "no game was sent"),
    ([None, None], [2, 2], ValueError, "Game 2 is sent twice: it is in flight until recv() "
                                       "returns it; no game was sent"),
    ([None, 7], [2, 3], ValueError, "Illegal action 7 for game 3: not marked in its "
                                    "action_mask; no game was sent"),
    ([None], [2, 3], ValueError, "actions must hold one action per game of ids, 2, not 1"),
    ([0] * 5, [0, 1, 2, 3, 3], ValueError, "ids must name at most the 4 games of the batch, "
                                           "not 5"),
])
def test_a_refused_send_sends_no_game(flying, actions, ids, exc, message):
    actions = [first_legal(flying, 2) if a is None else a for a in actions]
    with raises_exactly(exc, message):
        flying.send(np.array(actions), np.array(ids))
    ids, _, _ = flying.recv()
    assert sorted(ids) == [0, 1]
    with raises_exactly(ValueError, "No games are in flight: send() some first"):
        flying.recv()


def test_games_of_a_send_refused_for_an_illegal_action_can_be_sent_again(flying):
    """The refusal takes back the claims of the game whose action was illegal and of the games
    before it, so the next send of both is played and received."""
    with raises_exactly(ValueError, "Illegal action 7 for game 3: not marked in its action_mask; "
                                    "no game was sent"):
        flying.send(np.array([first_legal(flying, 2), 7]), np.array([2, 3]))
    flying.send(np.array([first_legal(flying, 2), first_legal(flying, 3)]), np.array([2, 3]))
    ids, _, _ = flying.recv()
    assert sorted(ids) == [0, 1, 2, 3]


@pytest.mark.parametrize("actions, ids, exc, message", [
    ([0], [0.5], TypeError, "ids must be integers, not of buffer format 'd'"),
    ([0], 3, TypeError, "ids must be a buffer of integers, such as a numpy array, not 'int'"),
    ([[0]], [[2]], ValueError, "actions must have one dimension, not 2"),
])
def test_lists_of_the_wrong_form_are_refused(flying, actions, ids, exc, message):
    ids = np.array(ids) if isinstance(ids, list) else ids
    with raises_exactly(exc, message):
        flying.send(np.array(actions), ids)


@pytest.mark.parametrize("batch_size, exc, message", [
    (0, ValueError, "batch_size must be 1..2, not 0"),
    (3, ValueError, "batch_size must be 1..2, not 3"),
    (-1, ValueError, "batch_size must be 1..2, not -1"),
    ("2", TypeError, "batch_size must be an int, not '2'"),
])
def test_a_batch_size_beyond_the_games_in_flight_is_refused(flying, batch_size, exc, message):
    with raises_exactly(exc, message):
        flying.recv(batch_size)
    assert len(flying.recv(2)[0]) == 2


IN_FLIGHT = "2 games sent are not received yet: recv() them, or reset(), first"


@pytest.mark.parametrize("call", [
    lambda vec: vec.step(np.array([first_legal(vec, i) for i in range(4)])),
    lambda vec: vec.step_random(),
    lambda vec: vec.step_greedy(),
    lambda vec: vec.get_state(3),
    lambda vec: vec.get_states(),
    lambda vec: vec.set_state(3, NEW_GAME_STATE),
    lambda vec: vec.copy_game(2),
    lambda vec: pickle.dumps(vec),
], ids=["step", "step_random", "step_greedy", "get_state", "get_states", "set_state",
        "copy_game", "pickle"])
def test_calls_that_touch_the_games_wait_for_recv(flying, call):
    with raises_exactly(ValueError, IN_FLIGHT):
        call(flying)
    flying.recv()
    call(flying)


def test_views_are_served_in_flight_but_an_unkept_mask_cannot_be_written(flying):
    assert np.asarray(flying.planes).shape == (4, 3, 4, 20, 20)
    assert len(flying.legal_offsets) == 5
    with raises_exactly(ValueError, "action_mask cannot be written while 2 games are in flight: "
                                    "take a view of it before send()"):
        flying.action_mask
    flying.recv()
    mask = np.asarray(flying.action_mask)
    assert mask[0].sum() == len(legal_lists(flying.legal_actions, flying.legal_offsets)[0])


def test_reset_discards_the_games_in_flight(flying):
    flying.reset(seed=8)
    fresh = VecKestrix(4, seed=8)
    assert flying.get_states().tobytes() == fresh.get_states().tobytes()
    with raises_exactly(ValueError, "No games are in flight: send() some first"):
        flying.recv()
    flying.send(np.array([first_legal(flying, 3)]), np.array([3], np.uint8))
    assert list(flying.recv(1)[0]) == [3]


def thread_count():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc/self/task")
@pytest.mark.parametrize("threads", [1, 4])
def test_a_batch_plays_both_ways_on_one_set_of_threads(threads):
    """The pool's threads - 1 helpers serve the calls that step every game, and with one thread
    more, once games are sent, the games sent as well, however the two follow each other; the
    batch's end ends them all."""
    gc.collect()
    before = thread_count()
    vec = VecKestrix(8, threads=threads, seed=3)
    held = [thread_count() - before]
    for _ in range(3):
        vec.step_random()
        vec.send(np.array([first_legal(vec, i) for i in range(8)]), np.arange(8))
        held.append(thread_count() - before)
        vec.recv(8)
        vec.step_greedy()
        held.append(thread_count() - before)
    assert held == [threads - 1] + [threads] * 6
    del vec
    gc.collect()
    assert thread_count() == before
