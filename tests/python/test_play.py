"""step, and the result members scores, rewards, terminations, is_over and outcome."""

import struct

import pytest

from kestrix_rl._kestrix import PyKestrix
from conftest import (ALL_PIECES, CODES, INVALID_ACTION, I1, I2_FLAT, I2_UPRIGHT, MODES, O,
                      PIECE, PIECE_CELLS, agent_cells, game_from, pieces_of, pieces_without,
                      random_playthrough, raises_exactly, remaining_of, slot)


def f32(value):
    """The double that a single-precision result converts to exactly."""
    return struct.unpack("f", struct.pack("f", value))[0]


def test_new_game_results(game):
    assert game.scores == [-89, -89, -89, -89]
    assert game.rewards == [None, None, None, None]
    assert game.terminations == [False, False, False, False]
    assert all(type(flag) is bool for flag in game.terminations)
    assert game.is_over is False
    for mode in MODES:
        assert game.outcome(mode) is None


@pytest.mark.parametrize("action", [
    None, slot(I1, 0, 1), slot(I1, 19, 19), slot(I2_FLAT, 0, 19), 36320, 36399, 36400,
    2**31, 4294967295,
], ids=["None", "I1-off-corner", "I1-far-corner", "empty-slot-419", "empty-slot-36320",
        "last-slot-36399", "36400", "2^31", "2^32-1"])
def test_refused_actions_change_nothing(game, action):
    with raises_exactly(AssertionError, INVALID_ACTION):
        game.step(action)
    assert game.to_bytes() == PyKestrix().to_bytes()
    assert (game.ply, game.agent_selection) == (0, 0)


def test_index_beyond_32_bits_is_a_conversion_error_not_a_refusal(game):
    with raises_exactly(OverflowError, "number too large to fit in target type",
                        note="while processing 'action_idx'"):
        game.step(4294967296)


def test_legal_step_places_the_piece_and_passes_the_turn(game):
    assert game.step(0) is None
    assert (game.ply, game.agent_selection) == (1, 1)
    assert agent_cells(game, 0) == {(0, 0)}
    assert game.scores == [-88, -89, -89, -89]


def test_slot_zero_is_every_agents_own_start_corner(game):
    for _ in range(4):
        game.step(0)
    assert [agent_cells(game, agent) for agent in range(4)] == [
        {(0, 0)}, {(0, 19)}, {(19, 19)}, {(19, 0)}]
    assert (game.ply, game.agent_selection) == (4, 0)


@pytest.mark.parametrize("agent, cells", [
    (0, {(0, 0), (0, 1)}),
    (1, {(0, 19), (1, 19)}),
    (2, {(19, 19), (19, 18)}),
    (3, {(19, 0), (18, 0)}),
])
def test_actions_are_read_in_the_frame_of_the_agent_to_move(agent, cells):
    game = game_from(current=agent)
    game.step(slot(I2_FLAT, 0, 0))
    assert agent_cells(game, agent) == cells
    assert game.agent_selection == (agent + 1) % 4


# Agent 0 holds (5, 5) with I1 placed, agent 1 holds (7, 6); agent 0 to move. Agent 0's
# corner cells are (4, 4), (4, 6), (6, 4) and (6, 6).
MIDFIELD = dict(cells=({(5, 5)}, {(7, 6)}, (), ()),
                remaining=(pieces_without("I1"), pieces_without("I1"), ALL_PIECES, ALL_PIECES),
                last=(1, 1, 0, 0))


@pytest.mark.parametrize("action, placed", [
    (slot(I2_FLAT, 4, 6), {(4, 6), (4, 7)}),
    (slot(I2_FLAT, 6, 6), {(6, 6), (6, 7)}),
    (slot(I2_UPRIGHT, 4, 4), None),
    (slot(I2_FLAT, 5, 6), None),
    (slot(I2_UPRIGHT, 6, 6), None),
    (slot(O, 4, 4), None),
    (slot(I1, 4, 6), None),
    (slot(I2_FLAT, 10, 10), None),
], ids=["corner-only", "edge-of-another-agent", "edge-and-corner-of-own", "edge-of-own",
        "covers-another-agent", "covers-own", "piece-already-placed", "touches-nothing"])
def test_placement_rules(action, placed):
    game = game_from(**MIDFIELD)
    before = game.to_bytes()
    if placed is None:
        with raises_exactly(AssertionError, INVALID_ACTION):
            game.step(action)
        assert game.to_bytes() == before
        return
    game.step(action)
    assert agent_cells(game, 0) == {(5, 5)} | placed
    assert (game.ply, game.agent_selection) == (3, 1)
    block = game.to_bytes()[1:70]
    assert block[64:68] == struct.pack("<I", pieces_without("I1", "I2"))
    assert block[68] == CODES[PIECE["I2"]]


@pytest.mark.parametrize("action", [None, 0, 1, 36400, 4294967295],
                         ids=["None", "legal-for-others", "illegal", "36400", "2^32-1"])
def test_finished_agent_passes_with_any_action(action):
    game = game_from(remaining=(0, ALL_PIECES, ALL_PIECES, ALL_PIECES), last=(1, 0, 0, 0))
    assert game.terminations == [True, False, False, False]
    before = game.to_bytes()
    assert game.step(action) is None
    assert game.agent_selection == 1
    assert game.ply == 21
    assert game.to_bytes()[:-1] == before[:-1]


def test_finished_agent_still_gets_conversion_errors():
    game = game_from(remaining=(0, ALL_PIECES, ALL_PIECES, ALL_PIECES), last=(1, 0, 0, 0))
    with raises_exactly(OverflowError, note="while processing 'action_idx'"):
        game.step(-1)
    assert game.agent_selection == 0


def test_turn_passes_to_a_finished_agent_which_then_passes():
    # Agent 0 holds agent 1's start corner, so agent 1 is finished without having moved.
    game = game_from(cells=({(0, 19)}, (), (), ()), remaining=(pieces_without("I1"),) + (ALL_PIECES,) * 3,
                     last=(1, 0, 0, 0))
    assert game.terminations == [False, True, False, False]
    game.step(slot(I2_FLAT, 1, 17))
    assert (game.ply, game.agent_selection) == (2, 1)
    game.step(None)
    assert (game.ply, game.agent_selection) == (2, 2)


def test_a_placement_can_finish_another_agent():
    # Agent 1 has placed nothing; agent 0 takes its start corner with I1.
    game = game_from(cells=({(1, 18)}, (), (), ()), remaining=(pieces_without("I2"),) + (ALL_PIECES,) * 3,
                     last=(2, 0, 0, 0))
    assert game.terminations == [False, False, False, False]
    game.step(slot(I1, 0, 19))
    assert game.terminations == [False, True, False, False]
    assert game.rewards == [None, -89, None, None]
    assert game.is_over is False
    for mode in MODES:
        assert game.outcome(mode) is None


@pytest.mark.parametrize("remaining, last, score", [
    (0, CODES[PIECE["I1"]], 20),
    (0, CODES[PIECE["I5"]], 15),
    (0, CODES[PIECE["O"]], 15),
    (0, 0, 15),
    (pieces_of("I1"), CODES[PIECE["I2"]], -1),
    (pieces_of("I1", "I2"), 0, -3),
    (pieces_of("I5"), CODES[PIECE["I1"]], -5),
    (pieces_without("I1"), CODES[PIECE["I1"]], -88),
    (ALL_PIECES, 0, -89),
], ids=["all-placed-I1-last", "all-placed-I5-last", "all-placed-O-last", "all-placed-no-last",
        "holds-I1", "holds-I1-I2", "holds-I5", "placed-I1", "holds-everything"])
def test_scores(remaining, last, score):
    game = game_from(remaining=(ALL_PIECES, ALL_PIECES, remaining, ALL_PIECES), last=(0, 0, last, 0))
    assert game.scores == [-89, -89, score, -89]


# Each agent as (remaining, last piece code). Agent 0 has placed everything and holds the start
# corners of the others, so an agent that has pieces left has nowhere to start: all are finished.
SCORE_20 = (0, 1)
SCORE_15 = (0, 101)
SCORE_MINUS_3 = (pieces_of("I1", "I2"), 0)
SCORE_MINUS_5 = (pieces_of("I5"), 0)
SCORE_MINUS_10 = (pieces_of("N", "I5"), 0)
SCORE_MINUS_12 = (pieces_of("I2", "N", "I5"), 0)
SCORE_MINUS_89 = (ALL_PIECES, 0)


def finished_game(*agents):
    return game_from(cells=({(0, 19), (19, 19), (19, 0)}, (), (), ()),
                     remaining=tuple(remaining for remaining, _ in agents),
                     last=tuple(last for _, last in agents))


@pytest.mark.parametrize("agents, scores, win_share, rank", [
    ((SCORE_20, SCORE_15, SCORE_MINUS_3, SCORE_MINUS_10), [20, 15, -3, -10],
     [1.0, 0.0, 0.0, 0.0], [1.0, f32(0.6666667), f32(0.33333334), 0.0]),
    ((SCORE_20, SCORE_20, SCORE_MINUS_3, SCORE_MINUS_10), [20, 20, -3, -10],
     [0.5, 0.5, 0.0, 0.0], [f32(0.8333334), f32(0.8333334), f32(0.33333334), 0.0]),
    ((SCORE_20, SCORE_15, SCORE_MINUS_3, SCORE_MINUS_3), [20, 15, -3, -3],
     [1.0, 0.0, 0.0, 0.0], [1.0, f32(0.6666667), f32(0.16666667), f32(0.16666667)]),
    ((SCORE_15, SCORE_15, SCORE_15, SCORE_15), [15, 15, 15, 15],
     [0.25] * 4, [0.5] * 4),
    ((SCORE_15, SCORE_15, SCORE_15, SCORE_MINUS_3), [15, 15, 15, -3],
     [f32(1 / 3)] * 3 + [0.0], [f32(0.6666667)] * 3 + [0.0]),
    ((SCORE_15, SCORE_MINUS_12, SCORE_MINUS_5, SCORE_MINUS_89), [15, -12, -5, -89],
     [1.0, 0.0, 0.0, 0.0], [1.0, f32(0.33333334), f32(0.6666667), 0.0]),
], ids=["all-different", "two-tied-first", "two-tied-last", "all-tied", "three-tied-first",
        "negative-scores-compare-signed"])
def test_outcome_of_a_finished_game(agents, scores, win_share, rank):
    game = finished_game(*agents)
    assert game.is_over is True
    assert game.scores == scores
    assert game.rewards == scores
    assert game.terminations == [True] * 4
    assert game.outcome("score") == [float(score) for score in scores]
    assert game.outcome("win_share") == win_share
    assert game.outcome(mode="rank") == rank
    assert all(type(value) is float for value in game.outcome("rank"))
    assert game.outcome("rank") is not game.outcome("rank")


@pytest.mark.parametrize("mode", ["Score", "", "rank ", " rank", "SCORE", "win-share",
                                  "scöre", "score\x00", "score\x00rank"],
                         ids=["capital", "empty", "trailing-blank", "leading-blank", "upper",
                              "dash", "non-ascii", "trailing-nul", "embedded-nul"])
@pytest.mark.parametrize("over", [False, True], ids=["in-play", "over"])
def test_unknown_reward_modes(mode, over):
    game = finished_game(SCORE_15, SCORE_15, SCORE_15, SCORE_15) if over else PyKestrix()
    with raises_exactly(ValueError, "Unknown reward mode " + mode):
        game.outcome(mode)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_games_keep_their_results_consistent(seed):
    previous = None
    for game, slots in random_playthrough(seed):
        terminations, scores = game.terminations, game.scores
        assert game.is_over is all(terminations)
        assert game.rewards == [s if done else None for s, done in zip(scores, terminations)]
        assert (slots == []) is terminations[game.agent_selection]
        if not game.is_over:
            assert [game.outcome(mode) for mode in MODES] == [None] * 3
        if previous is not None:
            ply, selection, was_done, passed = previous
            assert game.agent_selection == (selection + 1) % 4
            assert game.ply == ply + (0 if passed else 1)
            assert all(now or not before for now, before in zip(terminations, was_done))
        previous = (game.ply, game.agent_selection, terminations, slots == [])

    assert game.rewards == game.scores
    assert game.outcome("score") == [float(score) for score in game.scores]
    assert sum(game.outcome("win_share")) == pytest.approx(1.0, abs=1e-6)
    assert sum(game.outcome("rank")) == pytest.approx(2.0, abs=1e-6)
    remaining = [remaining_of(game, agent) for agent in range(4)]
    assert game.ply == sum(21 - bin(mask).count("1") for mask in remaining)
    for mask, score in zip(remaining, game.scores):
        if mask:
            assert score == -sum(cells for k, cells in enumerate(PIECE_CELLS) if mask >> k & 1)

    finished = game.to_bytes()
    for action in (None, 0, 36400):
        selection = game.agent_selection
        game.step(action)
        assert game.agent_selection == (selection + 1) % 4
        assert game.to_bytes()[:-1] == finished[:-1]
