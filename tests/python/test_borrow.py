"""Borrow guards. An index argument is converted while the call holds its borrow, so an
`__index__` that calls back into the same game is the one way to meet a borrow from a single
thread: readers of a game that is being stepped are refused, a second reader is not."""

import pytest

from kestrix_rl._kestrix import PyKestrix
from conftest import NEW_GAME_STATE, Reentrant, raises_exactly

SHARED_REFUSED = "Already mutably borrowed"
EXCLUSIVE_REFUSED = "Already borrowed"

READERS = {
    "ply": lambda g: g.ply,
    "agents": lambda g: g.agents,
    "agent_selection": lambda g: g.agent_selection,
    "scores": lambda g: g.scores,
    "rewards": lambda g: g.rewards,
    "terminations": lambda g: g.terminations,
    "is_over": lambda g: g.is_over,
    "outcome": lambda g: g.outcome("score"),
    "observe": lambda g: g.observe(0),
    "copy": lambda g: g.copy(),
    "__copy__": lambda g: g.__copy__(),
    "__deepcopy__": lambda g: g.__deepcopy__(None),
    "to_bytes": lambda g: g.to_bytes(),
    "__getstate__": lambda g: g.__getstate__(),
}
WRITERS = {
    "step": lambda g: g.step(0),
    "reset": lambda g: g.reset(),
    "__setstate__": lambda g: g.__setstate__(NEW_GAME_STATE),
}


def still_free(game):
    """The game answers a reader and a writer, so no borrow was left behind."""
    game.__setstate__(game.to_bytes())
    return True


@pytest.mark.parametrize("inner", sorted(READERS) + sorted(WRITERS))
def test_nothing_reads_or_writes_a_game_while_it_is_stepped(game, inner):
    call = {**READERS, **WRITERS}[inner]
    message = EXCLUSIVE_REFUSED if inner in WRITERS else SHARED_REFUSED
    with raises_exactly(RuntimeError, message, note="while processing 'action_idx'"):
        game.step(Reentrant(game, call))
    assert game.to_bytes() == NEW_GAME_STATE
    assert still_free(game)


@pytest.mark.parametrize("inner", sorted(WRITERS))
def test_nothing_writes_a_game_while_it_is_observed(game, inner):
    with raises_exactly(RuntimeError, EXCLUSIVE_REFUSED, note="while processing 'agent_idx'"):
        game.observe(Reentrant(game, WRITERS[inner]))
    assert game.to_bytes() == NEW_GAME_STATE
    assert still_free(game)


@pytest.mark.parametrize("inner", sorted(READERS))
def test_readers_share_a_game_that_is_being_observed(game, inner):
    observation = game.observe(Reentrant(game, READERS[inner]))
    assert observation.action_mask == game.observe(0).action_mask
    assert still_free(game)


def test_from_bytes_needs_no_borrow(game):
    def restore(g):
        assert PyKestrix.from_bytes(NEW_GAME_STATE).to_bytes() == NEW_GAME_STATE
        assert g.from_bytes(NEW_GAME_STATE).ply == 0

    game.step(Reentrant(game, restore))
    assert game.ply == 1


def test_a_borrow_taken_on_one_game_leaves_others_free(game):
    other = PyKestrix()
    game.step(Reentrant(game, lambda g: other.step(0)))
    assert game.ply == other.ply == 1


@pytest.mark.parametrize("failing", [
    lambda g: g.step(-1),
    lambda g: g.step(1),
    lambda g: g.step(None),
    lambda g: g.observe(4),
    lambda g: g.observe(1.5),
    lambda g: g.outcome("Score"),
    lambda g: g.outcome(None),
    lambda g: g.__setstate__(b""),
    lambda g: g.__setstate__(bytearray(NEW_GAME_STATE)),
], ids=["step-overflow", "step-refused", "step-none", "observe-unknown", "observe-float",
        "outcome-unknown", "outcome-none", "setstate-refused", "setstate-bytearray"])
def test_failed_calls_release_their_borrow(game, failing):
    with pytest.raises(Exception):
        failing(game)
    assert still_free(game)
    game.step(0)
    assert game.ply == 1
