"""Creating and resetting game objects, and the turn properties ply, agents, agent_selection."""

import pytest

from kestrix_rl._kestrix import PyKestrix
from conftest import (ALL_PIECES, NEW_GAME_STATE, game_from, pieces_of, pieces_without,
                      play_random, raises_exactly, snapshot)


def test_new_game(game):
    assert game.ply == 0
    assert game.agent_selection == 0
    assert game.agents == [0, 1, 2, 3]
    assert type(game.ply) is int and type(game.agent_selection) is int
    assert type(game.agents) is list
    assert game.to_bytes() == NEW_GAME_STATE


def test_new_called_directly_as_unpickling_does():
    assert PyKestrix.__new__(PyKestrix).to_bytes() == NEW_GAME_STATE
    with raises_exactly(TypeError, "PyKestrix.__new__() takes 0 positional arguments but 1 was given"):
        PyKestrix.__new__(PyKestrix, 1)
    with pytest.raises(TypeError):
        PyKestrix.__new__(int)


def test_new_games_are_independent():
    first, second = PyKestrix(), PyKestrix()
    first.step(0)
    assert second.to_bytes() == NEW_GAME_STATE


def test_turn_goes_round_the_four_agents(game):
    for ply in range(8):
        assert (game.ply, game.agent_selection) == (ply, ply % 4)
        game.step(0 if ply < 4 else 421)
    assert (game.ply, game.agent_selection) == (8, 0)


def test_agents_is_a_new_list_on_every_read(game):
    agents = game.agents
    agents.append(4)
    agents[0] = 9
    assert game.agents == [0, 1, 2, 3]
    assert game.agents is not game.agents


@pytest.mark.parametrize("position", [
    dict(play=(1, 30)),
    dict(play=(2, None)),
    dict(remaining=(0, 0, 0, 0), last=(1, 1, 1, 1), current=3),
], ids=["mid-game", "finished", "all-pieces-placed"])
def test_reset_answers_as_a_new_game(position):
    if "play" in position:
        game = play_random(*position["play"])
    else:
        game = game_from(**position)
    alias = game
    kept = game.copy()
    before = snapshot(game)
    assert game.reset() is None
    assert alias is game
    assert snapshot(alias) == snapshot(PyKestrix())
    assert snapshot(kept) == before


def test_ply_counts_placements_from_the_remaining_pieces():
    game = game_from(remaining=(pieces_without("I1"), pieces_of("I5"), ALL_PIECES, 0), current=2)
    assert game.ply == 1 + 20 + 0 + 21
    assert game.agent_selection == 2
