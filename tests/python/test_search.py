"""The batched tree search: what it returns, its evaluators, and its refusals."""

import re

import numpy as np
import pytest

from conftest import NUM_SLOTS, play_random, random_playthrough
from kestrix_rl import PyKestrix, VecKestrix
from kestrix_rl.search import Mcts, mcts_named, search


def flat_evaluator(planes, masks, movers):
    """Priors from the masks, the same value for everybody: the tree alone decides."""
    return masks.astype(np.float32), np.full((len(movers), 4), 0.5, np.float32)


EVALUATORS = pytest.mark.parametrize(
    "evaluator", ["random_rollout", flat_evaluator], ids=["rollout", "python"])


def positions(keep, seeds=range(40), limit=3):
    """Positions of seeded random games for which keep(game, slots) holds, one a game."""
    found = []
    for seed in seeds:
        for game, slots in random_playthrough(seed):
            if not game.is_over and keep(game, slots):
                found.append(game.copy())
                break
        if len(found) == limit:
            break
    return found


def final_scores(game, slots):
    """The mover's score after each slot, where every slot ends the game; else None."""
    own = []
    for slot in slots:
        after = game.copy()
        after.step(slot)
        if not after.is_over:
            return None
        own.append(after.scores[game.agent_selection])
    return own


@EVALUATORS
def test_a_single_legal_placement_is_returned(evaluator):
    roots = positions(lambda game, slots: len(slots) == 1)
    assert len(roots) == 3
    results = search(roots, simulations=10, evaluator=evaluator, seed=1)
    for root, result in zip(roots, results):
        only = np.flatnonzero(np.frombuffer(root.observe(root.agent_selection).action_mask, np.uint8))
        assert result.actions == tuple(only) and result.counts == (10,)
        assert result.action == only[0]


@EVALUATORS
def test_one_placement_from_the_end_the_mover_takes_its_best_outcome(evaluator):
    def keep(game, slots):
        own = final_scores(game, slots)
        return own is not None and len(set(own)) > 1

    roots = positions(keep, seeds=range(300))
    assert roots
    results = search(roots, simulations=100, evaluator=evaluator, seed=2, temperature=0.0,
                     reward_mode="score", c_puct=20.0)
    for root, result in zip(roots, results):
        own = dict(zip(root_slots(root), final_scores(root, root_slots(root))))
        assert own[result.action] == max(own.values())


def root_slots(game):
    mask = np.frombuffer(game.observe(game.agent_selection).action_mask, np.uint8)
    return np.flatnonzero(mask).tolist()


@EVALUATORS
def test_results_sum_to_the_simulations_repeat_for_a_seed_and_ignore_threads(evaluator):
    roots = [play_random(seed, 30) for seed in range(6)]
    before = [root.to_bytes() for root in roots]
    kwargs = dict(simulations=24, evaluator=evaluator, dirichlet_alpha=0.3, seed=5)
    alone = search(roots, threads=1, **kwargs)
    assert search(roots, threads=4, **kwargs) == alone
    assert search(roots, **{**kwargs, "seed": 6}) != alone
    assert [root.to_bytes() for root in roots] == before
    for root, result in zip(roots, alone):
        assert sum(result.counts) == 24
        assert list(result.actions) == root_slots(root)
        assert result.action in result.actions
        assert all(0.0 <= v <= 1.0 for v in result.values)


def test_the_values_of_the_python_evaluator_are_read_in_the_movers_order():
    """A leaf's value of 1 for the mover only: the root's mover values itself at 1."""
    def mover_wins(planes, masks, movers):
        values = np.zeros((len(movers), 4), np.float32)
        values[:, 0] = 1.0
        return masks.astype(np.float32), values

    roots = [play_random(7, steps) for steps in (1, 2, 3)]
    for root, result in zip(roots, search(roots, simulations=1, evaluator=mover_wins, seed=0)):
        mover = root.agent_selection
        # The root's own value (1 for its mover) and one leaf's, whose mover is another agent.
        assert result.values[mover] == pytest.approx(0.5)
        assert sum(result.values) == pytest.approx(1.0)


def test_the_evaluator_sees_the_leaves_observations():
    seen = []

    def record(planes, masks, movers):
        seen.append((planes.copy(), masks.copy(), movers.copy()))
        return flat_evaluator(planes, masks, movers)

    roots = [play_random(3, 10), play_random(4, 11)]
    search(roots, simulations=0, evaluator=record, seed=0)
    [(planes, masks, movers)] = seen
    assert planes.shape == (2, 12, 20, 20) and planes.dtype == np.int8
    for k, root in enumerate(roots):
        observation = root.observe(root.agent_selection)
        assert movers[k] == root.agent_selection
        assert masks[k].tobytes() == observation.action_mask
        shown = observation.observation + observation.corners + observation.blocked
        assert planes[k].tobytes() == shown


def test_a_finished_agent_to_move_is_passed():
    [root] = positions(lambda game, slots: game.terminations[game.agent_selection], limit=1)
    passed = root.copy()
    while passed.terminations[passed.agent_selection]:
        passed.step(None)
    [result] = search([root], simulations=4, seed=0)
    assert result.mover == passed.agent_selection != root.agent_selection
    assert list(result.actions) == root_slots(passed)


def test_a_batchs_games_are_roots():
    batch = VecKestrix(3, seed=1)
    batch.step_random()
    roots = [batch.copy_game(i) for i in range(3)]
    results = search(roots, simulations=8, seed=3)
    assert [r.actions for r in results] == [tuple(root_slots(g)) for g in roots]


def bad(priors=None, values=None, shape=None):
    def evaluator(planes, masks, movers):
        count = len(movers)
        p = masks.astype(np.float32) if priors is None else priors(masks)
        v = np.full((count, 4), 0.5, np.float32) if values is None else values(count)
        return (p, v) if shape is None else shape(p, v)
    return evaluator


def nan_at_first_legal(masks):
    priors = masks.astype(np.float32)
    priors[0, np.flatnonzero(masks[0])[0]] = np.nan
    return priors


class Boom(Exception):
    pass


def explode(planes, masks, movers):
    raise Boom("no")


BAD_RETURNS = [
    ("priors_shape", bad(priors=lambda m: np.ones((len(m), NUM_SLOTS - 1), np.float32)),
     ValueError, "the evaluator's priors must have shape"),
    ("values_shape", bad(values=lambda n: np.ones((n, 3), np.float32)),
     ValueError, "the evaluator's values must have shape"),
    ("values_rows", bad(values=lambda n: np.ones((n + 1, 4), np.float32)),
     ValueError, "the evaluator's values must have shape"),
    ("priors_dtype", bad(priors=lambda m: m.astype(np.float64)),
     TypeError, "the evaluator's priors must be float32"),
    ("values_list", bad(values=lambda n: [[0.5] * 4] * n),
     TypeError, "the evaluator's values must be a C-contiguous float32 array"),
    ("not_a_pair", bad(shape=lambda p, v: [p, v]),
     TypeError, "the evaluator must return a pair"),
    ("nan_value", bad(values=lambda n: np.full((n, 4), np.nan, np.float32)),
     ValueError, "not finite"),
    ("nan_prior", bad(priors=nan_at_first_legal), ValueError, "not finite"),
    ("negative_prior", bad(priors=lambda m: -m.astype(np.float32)), ValueError, "negative"),
    ("exception", explode, Boom, "no"),
]


@pytest.mark.parametrize("evaluator, error, text",
                         [case[1:] for case in BAD_RETURNS], ids=[c[0] for c in BAD_RETURNS])
@pytest.mark.parametrize("wave", [0, 3], ids=["roots", "later"])
def test_a_bad_evaluator_return_raises_and_leaves_the_roots(evaluator, error, text, wave):
    calls = []

    def at_wave(planes, masks, movers):
        calls.append(1)
        answer = flat_evaluator if len(calls) <= wave else evaluator
        return answer(planes, masks, movers)

    roots = [play_random(1, 20), play_random(2, 25)]
    before = [root.to_bytes() for root in roots]
    with pytest.raises(error, match=text) as info:
        search(roots, simulations=5, evaluator=at_wave, seed=0)
    if error is Boom:
        assert info.value.__notes__ == ["raised by the search's evaluator"]
    assert [root.to_bytes() for root in roots] == before


def game_over():
    for game, _ in random_playthrough(0):
        pass
    return game


BAD_ARGUMENTS = [
    ("game_over", lambda: dict(roots=[game_over()]), ValueError, "root 0 is a game that is over"),
    ("not_a_game", lambda: dict(roots=[object()]), TypeError, "expected a PyKestrix"),
    ("simulations", lambda: dict(simulations=-1), ValueError, "simulations"),
    ("threads", lambda: dict(threads=0), ValueError, "threads"),
    ("alpha", lambda: dict(dirichlet_alpha=0.0), ValueError, "dirichlet_alpha"),
    ("temperature", lambda: dict(temperature=-1.0), ValueError, "temperature"),
    ("seed", lambda: dict(seed=-1), ValueError, "seed"),
    ("mode", lambda: dict(reward_mode="rnak"), ValueError, "reward_mode"),
    ("evaluator", lambda: dict(evaluator="greedy"), ValueError, "evaluator"),
]


@pytest.mark.parametrize("change, error, text",
                         [c[1:] for c in BAD_ARGUMENTS], ids=[c[0] for c in BAD_ARGUMENTS])
def test_bad_arguments_are_refused(change, error, text):
    kwargs = dict(roots=[PyKestrix()], simulations=4, seed=0)
    kwargs.update(change())
    with pytest.raises(error, match=text):
        search(**kwargs)


def test_without_a_seed_searches_differ_and_an_empty_list_searches_nothing():
    roots = [play_random(5, 12)]
    assert search([], simulations=3) == []
    draws = {search(roots, simulations=30, dirichlet_alpha=0.1)[0].counts for _ in range(4)}
    assert len(draws) > 1


@pytest.mark.parametrize("name, simulations", [
    ("mcts", Mcts.SIMULATIONS), ("mcts:7", 7), ("greedy", None), ("mcts7", None),
])
def test_mcts_names_give_the_opponent_with_their_simulations(name, simulations):
    found = mcts_named(name)
    assert (found.simulations if found else None) == simulations


@pytest.mark.parametrize("name", ["mcts:0", "mcts:x", "mcts:", "mcts:-3"])
def test_bad_mcts_names_are_refused_naming_them(name):
    with pytest.raises(ValueError, match=re.escape(repr(name))):
        mcts_named(name)


def test_the_mcts_opponent_plays_legal_moves_and_repeats_for_a_seed():
    games = positions(lambda game, slots: game.ply >= 8, seeds=range(3), limit=3)
    runs = [Mcts(16, seed=5, threads=t).choose(games) + Mcts(16, seed=5).choose(games[:1])
            for t in (1, 3)]
    assert runs[0] == runs[1]
    for game, action in zip(games, runs[0]):
        assert game.observe(game.agent_selection).action_mask[action] == 1
    searcher = Mcts(16, seed=5)
    assert searcher.choose(games) == runs[0][:3]
    searcher.reseed(5)
    assert searcher.choose(games) == runs[0][:3]
