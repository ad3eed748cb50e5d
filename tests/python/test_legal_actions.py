"""legal_actions: the indices of the action mask, ascending, in a compact array, for every
observer, and the errors of its arguments."""

import array
import pickle

import pytest

from kestrix_rl import PyKestrix, legal_actions
from conftest import legal_slots, random_playthrough, raises_exactly


@pytest.mark.parametrize("seed", [3, 4])
def test_the_masks_indices_for_every_observer_through_a_whole_game(seed):
    for game, slots in random_playthrough(seed):
        for agent in range(4):
            legal = legal_actions(game, agent)
            assert type(legal) is array.array and legal.typecode == "H"
            assert legal.tolist() == legal_slots(game, agent)
        # At the end every list is empty, finished agents' lists on the way too.
        assert legal_actions(game, game.agent_selection).tolist() == slots


def test_a_list_is_its_own_copy_and_pickles():
    game = PyKestrix()
    legal = legal_actions(game, 0)
    game.step(legal[0])
    assert legal == legal_actions(PyKestrix(), 0)
    assert pickle.loads(pickle.dumps(legal)) == legal


@pytest.mark.parametrize("args, kwargs, exc_type, message", [
    ((None, 0), {}, TypeError, "legal_actions() argument 'game' must be PyKestrix, not NoneType"),
    ((PyKestrix(), 4), {}, ValueError, "Unknown agent 4"),
    ((PyKestrix(),), {}, TypeError, "legal_actions() missing 1 required positional argument: 'agent_idx'"),
])
def test_argument_errors(args, kwargs, exc_type, message):
    with raises_exactly(exc_type, message):
        legal_actions(*args, **kwargs)


def test_keywords_and_an_index_object_are_accepted():
    game = PyKestrix()
    assert legal_actions(agent_idx=True, game=game) == legal_actions(game, 1)
