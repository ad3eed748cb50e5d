"""The batched tree search: what it returns, its evaluators, and its refusals."""

import copy
import math
import pickle
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from conftest import NUM_SLOTS, interrupted, play_random, random_playthrough
from kestrix_rl import PyKestrix, VecKestrix
from kestrix_rl.search import MAX_SIMULATIONS, Mcts, Searcher, mcts_named, search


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


def test_the_values_of_the_python_evaluator_are_read_in_the_movers_relative_order():
    """Entry j of a leaf's values is agent (mover + j) % 4's: distinct values per entry, and the
    root's value per agent is the mean of what every evaluated leaf gave that agent."""
    by_entry = np.array([0.1, 0.2, 0.3, 0.4], np.float32)
    movers_seen = []

    def by_seat(planes, masks, movers):
        movers_seen.extend(movers.tolist())
        return masks.astype(np.float32), np.tile(by_entry, (len(movers), 1))

    for root in [play_random(7, steps) for steps in (0, 1, 2, 3)]:
        for simulations in (0, 2):
            movers_seen.clear()
            [result] = search([root], simulations=simulations, evaluator=by_seat, seed=0)
            assert movers_seen[0] == root.agent_selection
            assert len(set(movers_seen)) == simulations + 1
            expected = np.mean([np.roll(by_entry, mover) for mover in movers_seen], axis=0)
            assert result.values == pytest.approx(tuple(expected))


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


def graded_evaluator(planes, masks, movers):
    """Priors that differ from one legal action to the next and values that differ by leaf."""
    priors = masks * (np.arange(NUM_SLOTS, dtype=np.float32) % 7 + 1)
    values = (movers[:, None] + np.arange(4)).astype(np.float32) % 5 / 4
    return priors, values


def strided(array):
    wide = np.zeros((array.shape[0], 2 * array.shape[1]), array.dtype)
    wide[:, ::2] = array
    return wide[:, ::2]


LAYOUTS = {
    "fortran": np.asfortranarray,
    "strided": strided,
    "transposed": lambda array: np.ascontiguousarray(array.T).T,
    "rows_reversed": lambda array: np.flip(np.flip(array, 0).copy(), 0),
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_the_evaluators_arrays_are_read_in_any_layout(layout):
    def laid_out(planes, masks, movers):
        priors, values = graded_evaluator(planes, masks, movers)
        priors, values = layout(priors), layout(values)
        assert not priors.flags.c_contiguous and not values.flags.c_contiguous
        return priors, values

    roots = [play_random(seed, 16) for seed in range(3)]
    kwargs = dict(simulations=12, seed=4, temperature=0.0)
    assert (search(roots, evaluator=laid_out, **kwargs)
            == search(roots, evaluator=graded_evaluator, **kwargs))


def test_the_evaluator_cannot_make_its_arrays_writeable():
    refused = []

    def flip_writeable(planes, masks, movers):
        for array in (planes, masks, movers):
            with pytest.raises(ValueError, match="WRITEABLE"):
                array.flags.writeable = True
            with pytest.raises(ValueError, match="read-only"):
                array[0] = 1
            refused.append(array.dtype)
        return flat_evaluator(planes, masks, movers)

    roots = [play_random(2, 6), play_random(3, 7)]
    search(roots, simulations=2, evaluator=flip_writeable, seed=0)
    assert len(refused) == 9


def argmaxes(results):
    return {result.counts.index(max(result.counts)) for result in results}


@pytest.mark.parametrize("alpha", [1.4e-45, 1e-6], ids=["denormal", "tiny"])
def test_a_tiny_alpha_puts_the_noise_on_one_action_drawn_by_the_seed(alpha):
    """All the noise on one action, a different one from seed to seed: no NaN priors, which
    would send every visit to the first action."""
    results = [search([PyKestrix()], simulations=20, evaluator=flat_evaluator, seed=seed,
                      dirichlet_alpha=alpha, dirichlet_weight=1.0)[0] for seed in range(6)]
    assert all(max(result.counts) == 20 for result in results)
    assert len(argmaxes(results)) > 1


FLOAT32_MAX = float(np.finfo(np.float32).max)


def uniform_priors_of(scale):
    def evaluator(planes, masks, movers):
        return masks * np.float32(scale), np.full((len(movers), 4), 0.5, np.float32)
    return evaluator


@pytest.mark.parametrize("scale", [3e37, FLOAT32_MAX, 1.4e-45, 0.0],
                         ids=["sum_beyond_float32", "largest", "denormal", "zero"])
def test_priors_of_any_size_are_scaled_alike(scale):
    """Equal priors, whatever their size (their sum over the 58 first placements beyond float32,
    denormal, or all zero), are uniform: with one value everywhere each placement is visited
    once; huge noise leaves them so."""
    [root] = roots = [PyKestrix()]
    for alpha in (None, FLOAT32_MAX):
        [result] = search(roots, simulations=len(root_slots(root)),
                          evaluator=uniform_priors_of(scale), seed=0, dirichlet_alpha=alpha)
        assert set(result.counts) == {1}


@pytest.mark.parametrize("value", [FLOAT32_MAX, -FLOAT32_MAX], ids=["largest", "lowest"])
def test_values_at_the_ends_of_float32_back_up_to_finite_means(value):
    def extreme(planes, masks, movers):
        return masks.astype(np.float32), np.full((len(movers), 4), value, np.float32)

    [result] = search([play_random(4, 8)], simulations=3, evaluator=extreme, seed=0)
    assert result.values == (value,) * 4


def test_at_temperature_zero_a_tie_goes_to_the_first_of_the_most_visited():
    """Equal priors on two actions and one value everywhere: each is visited once, and the
    first of them, in the order of `actions`, is chosen; with no visits the larger prior is."""
    root = play_random(6, 9)
    a, b = root_slots(root)[2], root_slots(root)[-3]

    def two_favourites(weight_a, weight_b):
        def evaluator(planes, masks, movers):
            priors = np.zeros((len(movers), NUM_SLOTS), np.float32)
            priors[0, [a, b]] = weight_a, weight_b
            return priors, np.full((len(movers), 4), 0.5, np.float32)
        return evaluator

    [tie] = search([root], simulations=2, evaluator=two_favourites(1, 1), temperature=0.0, seed=0)
    assert sorted(c for c in tie.counts if c) == [1, 1] and tie.action == a
    [unvisited] = search([root], simulations=0, evaluator=two_favourites(1, 2), temperature=0.0,
                         seed=0)
    assert unvisited.action == b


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
     TypeError, "the evaluator's values must be a float32 array"),
    ("not_a_pair", bad(shape=lambda p, v: [p, v]),
     TypeError, "the evaluator must return a pair"),
    ("nan_value", bad(values=lambda n: np.full((n, 4), np.nan, np.float32)),
     ValueError, "not finite"),
    ("inf_value", bad(values=lambda n: np.full((n, 4), -np.inf, np.float32)),
     ValueError, "not finite"),
    ("nan_prior", bad(priors=nan_at_first_legal), ValueError, "not finite"),
    ("inf_prior", bad(priors=lambda m: np.where(m, np.float32(np.inf), np.float32(0))),
     ValueError, "not finite"),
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
    ("simulations", lambda: dict(simulations=-1), ValueError,
     "simulations must be 0..4294967294, not -1"),
    ("simulations_beyond", lambda: dict(simulations=MAX_SIMULATIONS + 1), ValueError,
     f"simulations must be 0..{MAX_SIMULATIONS}, not {MAX_SIMULATIONS + 1}"),
    ("simulations_bool", lambda: dict(simulations=True), TypeError,
     "simulations must be an int, not True"),
    ("simulations_float", lambda: dict(simulations=5.0), TypeError,
     "simulations must be an int, not 5.0"),
    ("threads", lambda: dict(threads=0), ValueError, "threads must be at least 1, not 0"),
    ("threads_bool", lambda: dict(threads=True), TypeError, "threads must be an int, not True"),
    ("seed", lambda: dict(seed=-1), ValueError, "seed must be 0..18446744073709551615, not -1"),
    ("seed_beyond", lambda: dict(seed=2**64), ValueError, "seed must be 0..18446744073709551615"),
    ("seed_float", lambda: dict(seed=2.5), TypeError, "seed must be an int, not 2.5"),
    ("c_puct", lambda: dict(c_puct=-1.0), ValueError,
     "c_puct must be at least 0 and finite as a float32, not -1.0"),
    ("c_puct_text", lambda: dict(c_puct="1"), TypeError, "c_puct must be a float, not '1'"),
    ("c_puct_bool", lambda: dict(c_puct=True), TypeError, "c_puct must be a float, not True"),
    ("alpha", lambda: dict(dirichlet_alpha=0.0), ValueError,
     "dirichlet_alpha must be above 0 and finite as a float32, or None, not 0.0"),
    ("alpha_zero_as_float32", lambda: dict(dirichlet_alpha=1e-50), ValueError,
     "dirichlet_alpha must be above 0 .*, not 1e-50"),
    ("weight", lambda: dict(dirichlet_weight=1.5), ValueError,
     "dirichlet_weight must be 0..1, not 1.5"),
    ("temperature", lambda: dict(temperature=-1.0), ValueError, "temperature must be at least 0"),
    *[(f"{name}_{label}", lambda name=name, value=value: {name: value}, ValueError,
       f"{name} must be .*, not {re.escape(repr(value))}")
      for name in ("c_puct", "dirichlet_alpha", "dirichlet_weight", "temperature")
      for label, value in (("inf", math.inf), ("nan", math.nan), ("inf_as_float32", 1e39),
                           ("huge_int", 10**400))],
    ("mode", lambda: dict(reward_mode="rnak"), ValueError, "reward_mode"),
    ("evaluator", lambda: dict(evaluator="greedy"), ValueError, "evaluator"),
]


def kept_searcher(**kwargs):
    """search() through a Searcher made with the call's threads."""
    return Searcher(kwargs.pop("threads", 1)).search(**kwargs)


@pytest.mark.parametrize("change, error, text",
                         [c[1:] for c in BAD_ARGUMENTS], ids=[c[0] for c in BAD_ARGUMENTS])
@pytest.mark.parametrize("entry", [search, kept_searcher], ids=["search", "searcher"])
@EVALUATORS
def test_bad_arguments_are_refused_before_any_search(change, error, text, entry, evaluator):
    calls = []

    def counted(planes, masks, movers):
        calls.append(1)
        return flat_evaluator(planes, masks, movers)

    kwargs = dict(roots=[PyKestrix()], simulations=4, seed=0,
                  evaluator=evaluator if isinstance(evaluator, str) else counted)
    kwargs.update(change())
    with pytest.raises(error, match=text):
        entry(**kwargs)
    assert not calls


def test_numpy_integers_and_the_ends_of_the_float_ranges_are_taken():
    roots = [play_random(3, 12)]
    plain = search(roots, simulations=6, threads=2, seed=2**64 - 1, dirichlet_alpha=0.5)
    assert search(roots, simulations=np.int64(6), threads=np.int32(2), seed=np.uint64(2**64 - 1),
                  dirichlet_alpha=np.float32(0.5)) == plain
    for extreme in (dict(c_puct=FLOAT32_MAX, temperature=FLOAT32_MAX),
                    dict(c_puct=0.0, temperature=1.4e-45, dirichlet_weight=1.0,
                         dirichlet_alpha=FLOAT32_MAX)):
        [result] = search(roots, simulations=6, seed=1, **extreme)
        assert sum(result.counts) == 6 and result.action in result.actions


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


@pytest.mark.parametrize("name", ["mcts:0", "mcts:x", "mcts:", "mcts:-3", "mcts:\u00b2",
                                  "mcts:4294967295", "mcts:99999999999"])
def test_bad_mcts_names_are_refused_naming_them(name):
    with pytest.raises(ValueError, match=re.escape(repr(name))):
        mcts_named(name)


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(simulations=True), TypeError, "simulations must be an int, not True"),
    (dict(simulations=MAX_SIMULATIONS + 1), ValueError, f"simulations must be 1..{MAX_SIMULATIONS}"),
    (dict(seed=2.5), TypeError, "seed must be an int, not 2.5"),
    (dict(seed=-1), ValueError, "seed must be 0..18446744073709551615, not -1"),
    (dict(threads=0), ValueError, "threads must be at least 1, not 0"),
], ids=["simulations_bool", "simulations_beyond", "seed_float", "seed_negative", "threads"])
def test_bad_mcts_arguments_are_refused_when_it_is_made(kwargs, error, text):
    with pytest.raises(error, match=text):
        Mcts(**kwargs)
    with pytest.raises(TypeError, match="seed must be an int, not 2.5"):
        Mcts(4).reseed(2.5)


def test_the_mcts_opponent_takes_numpy_integers_and_the_largest_name():
    assert mcts_named(f"mcts:{MAX_SIMULATIONS}").simulations == MAX_SIMULATIONS
    made = Mcts(np.int64(4), seed=np.uint64(3), threads=np.int8(2))
    assert made.simulations == 4 and type(made.simulations) is int
    assert made.choose([PyKestrix()]) == Mcts(4, seed=3, threads=2).choose([PyKestrix()])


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


def test_a_copied_or_pickled_mcts_opponent_chooses_as_the_original():
    """The opponent keeps a searcher after its first call; its copies search on their own."""
    games = [play_random(seed, 10) for seed in range(2)]
    original = Mcts(8, seed=3, threads=2)
    original.choose(games)
    twins = [copy.copy(original), copy.deepcopy(original), pickle.loads(pickle.dumps(original))]
    expected = original.choose(games)
    assert [twin.choose(games) for twin in twins] == [expected] * 3


SEARCHES = [
    dict(roots=[play_random(seed, 30) for seed in range(6)], simulations=24, seed=5,
         dirichlet_alpha=0.3),
    dict(roots=[play_random(seed, 12) for seed in range(9)], simulations=40, seed=6,
         temperature=0.0),
    dict(roots=[play_random(3, 50)], simulations=5, seed=7, reward_mode="score"),
    dict(roots=[], simulations=3, seed=0),
]


def mark_counting(planes, masks, movers):
    """Values that count the marks of each mask row: a mark left from another search shows."""
    counts = masks.sum(axis=1, dtype=np.float32)[:, None]
    return masks.astype(np.float32), (counts + np.arange(4, dtype=np.float32)) % 5 / 4


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("evaluator", ["random_rollout", mark_counting], ids=["rollout", "python"])
def test_a_searcher_gives_the_results_of_search_call_after_call(threads, evaluator):
    """Larger, smaller and failed searches in turn leave nothing behind in the kept trees, the
    kept rows the evaluator is shown or the results."""
    searcher = Searcher(threads)
    expected = [search(evaluator=evaluator, **kwargs) for kwargs in SEARCHES]
    assert [searcher.search(evaluator=evaluator, **kwargs) for kwargs in SEARCHES] == expected
    calls = []

    def fails_late(planes, masks, movers):
        calls.append(1)
        return (explode if len(calls) > 3 else flat_evaluator)(planes, masks, movers)

    with pytest.raises(Boom):
        searcher.search(SEARCHES[1]["roots"], simulations=9, evaluator=fails_late, seed=0)
    assert [searcher.search(evaluator=evaluator, **kwargs) for kwargs in SEARCHES[::-1]] == \
        expected[::-1]
    assert searcher.threads == threads


REFUSED = "Searcher.search\\(\\) is already running on this searcher"


def test_a_searcher_refuses_a_call_from_its_own_evaluator():
    searcher = Searcher(2)
    refusals = []

    def reentering(planes, masks, movers):
        with pytest.raises(RuntimeError, match=REFUSED):
            searcher.search([PyKestrix()], simulations=1)
        refusals.append(1)
        return flat_evaluator(planes, masks, movers)

    kwargs = dict(roots=SEARCHES[0]["roots"], simulations=6, seed=1)
    assert searcher.search(evaluator=reentering, **kwargs) == search(
        evaluator=flat_evaluator, **kwargs)
    assert len(refusals) == 7


def test_a_searcher_refuses_another_thread_while_it_searches_without_the_lock():
    """The main thread runs while another's search is under way, so the search released the
    interpreter lock, and its call is refused; the search it met is unharmed."""
    searcher = Searcher(2)
    kwargs = dict(roots=[PyKestrix(), play_random(1, 4)], simulations=6000, seed=2)
    calling, found = threading.Event(), []

    def run():
        calling.set()
        found.extend(searcher.search(**kwargs))

    worker = threading.Thread(target=run)
    worker.start()
    calling.wait()
    time.sleep(0.1)
    with pytest.raises(RuntimeError, match=REFUSED):
        searcher.search([PyKestrix()], simulations=1)
    assert worker.is_alive()
    worker.join()
    assert found == search(**kwargs)


# The child searches with the searcher it inherited, the parent then the same: equal results.
FORKED_SEARCHER = """
import os, pickle, sys
from kestrix_rl import PyKestrix
from kestrix_rl.search import Searcher
searcher = Searcher(int(sys.argv[1]))
roots = [PyKestrix() for _ in range(5)]
searcher.search(roots, simulations=20, seed=1)

def play():
    return pickle.dumps(searcher.search(roots, simulations=30, seed=2))

read_end, write_end = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(read_end)
    os.write(write_end, play())
    os._exit(0)
os.close(write_end)
with os.fdopen(read_end, "rb") as pipe:
    child = pipe.read()
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0, status
assert child == play(), "the child's search differs from the parent's"
print("same")
"""


@pytest.mark.parametrize("threads", [1, 3])
def test_a_forked_child_searches_with_the_searcher_it_inherited(threads):
    result = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c",
                             FORKED_SEARCHER, str(threads)],
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "same\n", "")


# A search far longer than the wait for its signal, in a process of its own that says when it
# calls; the roots are those of the caller, which must come back unchanged.
INTERRUPTED = """
import sys, time
import numpy as np
from kestrix_rl import PyKestrix
from kestrix_rl.search import search

def flat(planes, masks, movers):
    return masks.astype(np.float32), np.full((len(movers), 4), 0.5, np.float32)

class FlatLists:
    def evaluate_legal(self, planes, pieces, actions, offsets, movers):
        return np.ones(len(actions), np.float32), np.full((len(movers), 4), 0.5, np.float32)

roots = [PyKestrix() for _ in range(4)]
for k, root in enumerate(roots):
    for _ in range(k):
        root.step(root.observe(root.agent_selection).action_mask.index(1))
before = [root.to_bytes() for root in roots]
print("calling", flush=True)
try:
    if sys.argv[1] == "rollout":
        search(roots, simulations=20000, threads=2, seed=0)
    else:
        evaluator = flat if sys.argv[1] == "python" else FlatLists()
        search(roots * 4, simulations=50000, evaluator=evaluator, threads=2, seed=0)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), [r.to_bytes() for r in roots] == before, flush=True)
else:
    print("returned", flush=True)
"""


@pytest.mark.parametrize("form", ["rollout", "python", "legal"])
def test_ctrl_c_ends_a_long_search_with_keyboard_interrupt_within_a_second(form):
    _, out, err, signalled = interrupted(INTERRUPTED, [form], "calling", 0.3)
    assert out.split()[::2] == ["interrupted", "True"], err
    assert float(out.split()[1]) - signalled < 1.0
