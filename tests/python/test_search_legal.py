"""The search's legal-list evaluators: what they are shown, that they search as the mask form
does with the same answers, and the refusals of their answers."""

import numpy as np
import pytest

from conftest import NUM_SLOTS, play_random
from kestrix_rl import PyKestrix
from kestrix_rl.catalogue import orientations
from kestrix_rl.search import LegalEvaluator, Searcher, search


def action_weights(actions):
    return (actions % 7 + 1).astype(np.float32)


def leaf_values(planes, movers):
    """Values that differ by leaf: from its cells and its mover."""
    cells = planes.reshape(len(movers), -1).sum(axis=1, dtype=np.int64)
    return ((cells[:, None] + movers[:, None] + np.arange(4)) % 5 / 4).astype(np.float32)


def graded_masks(planes, masks, movers):
    """The mask form of GradedLists: the same priors and values for the same leaves."""
    return masks * action_weights(np.arange(NUM_SLOTS)), leaf_values(planes, movers)


class GradedLists:
    def evaluate_legal(self, planes, pieces, actions, offsets, movers):
        return action_weights(actions), leaf_values(planes, movers)


def rows_of(actions, offsets):
    return [actions[offsets[k]:offsets[k + 1]] for k in range(len(offsets) - 1)]


def opening(agents_moved):
    """The opening after the first `agents_moved` agents each played their first placement:
    few placements at the roots, many more a few plies on."""
    game = PyKestrix()
    for _ in range(agents_moved):
        game.step(game.observe(game.agent_selection).action_mask.index(1))
    return game


SEARCHES = {
    "mid_game": dict(roots=[play_random(seed, 20 + 3 * seed) for seed in range(5)],
                     simulations=30, seed=3, dirichlet_alpha=0.3),
    "openings": dict(roots=[opening(k) for k in range(4)] * 2, simulations=40, seed=4,
                     temperature=0.0),
    # Near the end, one agent to move finished and passed: games over among the leaves.
    "late": dict(roots=[play_random(0, 50), play_random(2, 60), play_random(3, 49)],
                 simulations=20, seed=5, reward_mode="score", c_puct=3.0),
}


def kept_searcher(threads, **kwargs):
    return Searcher(threads).search(**kwargs)


def fresh_search(threads, **kwargs):
    return search(threads=threads, **kwargs)


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("entry", [fresh_search, kept_searcher], ids=["search", "searcher"])
@pytest.mark.parametrize("kwargs", SEARCHES.values(), ids=SEARCHES.keys())
def test_the_legal_form_searches_as_the_mask_form_with_the_same_answers(kwargs, entry, threads):
    legal = entry(threads, evaluator=GradedLists(), **kwargs)
    assert legal == entry(threads, evaluator=graded_masks, **kwargs)
    assert legal == search(evaluator=GradedLists(), **kwargs)


class Recorder:
    """Records a copy of every wave it is shown, answering as GradedLists."""

    def __init__(self):
        self.waves = []

    def evaluate_legal(self, planes, pieces, actions, offsets, movers):
        self.waves.append(dict(planes=planes.copy(), pieces=pieces.copy(), actions=actions.copy(),
                               offsets=offsets.copy(), movers=movers.copy(),
                               room=actions.ctypes.data))
        return GradedLists().evaluate_legal(planes, pieces, actions, offsets, movers)


def record_masks(seen):
    def evaluator(planes, masks, movers):
        seen.append((planes.copy(), masks.copy(), movers.copy()))
        return graded_masks(planes, masks, movers)
    return evaluator


PIECE_SIZE = {o.piece: len(o.cells) for o in orientations()}


def placed_cells(held):
    """The cells an agent covers where it holds `held` (21 bytes of 0/1)."""
    return sum(PIECE_SIZE[name] for name, kept in zip(PyKestrix.piece_names, held) if not kept)


def test_the_roots_wave_shows_each_roots_observation_by_its_mover():
    roots = [play_random(3, 10), PyKestrix(), play_random(4, 41)]
    recorder = Recorder()
    search(roots, simulations=0, evaluator=recorder, seed=0)
    [wave] = recorder.waves
    assert wave["planes"].shape == (3, 12, 20, 20) and wave["planes"].dtype == np.uint8
    assert wave["pieces"].shape == (3, 4, 21) and wave["pieces"].dtype == np.uint8
    assert wave["actions"].dtype == np.uint16 and wave["offsets"].dtype == np.int64
    assert wave["movers"].dtype == np.int64
    for k, (root, row) in enumerate(zip(roots, rows_of(wave["actions"], wave["offsets"]))):
        seen = root.observe(root.agent_selection)
        assert wave["movers"][k] == root.agent_selection
        assert wave["planes"][k].tobytes() == seen.observation + seen.corners + seen.blocked
        assert wave["pieces"][k].tobytes() == seen.pieces
        assert row.tolist() == np.flatnonzero(np.frombuffer(seen.action_mask, np.uint8)).tolist()


def test_every_wave_shows_the_lists_and_pieces_of_the_leaves_the_mask_form_is_shown():
    """Wave by wave, the same planes and movers as the mask form, each leaf's list its mask's
    marks in ascending order, and pieces that account for each agent's covered cells; the
    openings' lists outgrow their first room, so the later waves are written into a new one."""
    kwargs = SEARCHES["openings"]
    recorder, masks_seen = Recorder(), []
    searcher = Searcher(3)
    searcher.search(evaluator=recorder, **kwargs)
    searcher.search(evaluator=record_masks(masks_seen), **kwargs)
    assert len(recorder.waves) == len(masks_seen) == kwargs["simulations"] + 1
    assert len({wave["room"] for wave in recorder.waves}) > 1
    for wave, (planes, masks, movers) in zip(recorder.waves, masks_seen):
        offsets = wave["offsets"]
        assert offsets[0] == 0 and offsets[-1] == len(wave["actions"])
        assert len(offsets) == len(movers) + 1
        assert np.array_equal(wave["planes"], planes.view(np.uint8))
        assert np.array_equal(wave["movers"], movers)
        for row, mask in zip(rows_of(wave["actions"], offsets), masks):
            assert row.tolist() == np.flatnonzero(mask).tolist()
        covered = wave["planes"][:, :4].reshape(len(movers), 4, -1).sum(axis=2)
        assert covered.tolist() == [[placed_cells(held) for held in leaf]
                                    for leaf in wave["pieces"]]


def test_the_legal_forms_arrays_cannot_be_made_writeable():
    refused = []

    class FlipWriteable:
        def evaluate_legal(self, *arrays):
            for array in arrays:
                with pytest.raises(ValueError, match="WRITEABLE"):
                    array.flags.writeable = True
                with pytest.raises(ValueError, match="read-only"):
                    array[0] = 1
                refused.append(array.dtype)
            return GradedLists().evaluate_legal(*arrays)

    search([play_random(2, 6), play_random(3, 7)], simulations=2, evaluator=FlipWriteable(),
           seed=0)
    assert len(refused) == 15


class CallableToo(GradedLists):
    def __call__(self, planes, masks, movers):
        raise AssertionError("called in the mask form")


def test_an_object_with_evaluate_legal_is_taken_in_that_form_even_if_callable():
    assert isinstance(CallableToo(), LegalEvaluator)
    kwargs = dict(roots=[play_random(1, 8)], simulations=5, seed=1)
    assert search(evaluator=CallableToo(), **kwargs) == search(evaluator=GradedLists(), **kwargs)


class NotCallable:
    evaluate_legal = 3


@pytest.mark.parametrize("evaluator, text", [
    (NotCallable(), "the evaluator's evaluate_legal must be callable, got 3"),
    (object(), "evaluator must be 'random_rollout', a callable or an object with evaluate_legal"),
], ids=["not_callable", "neither"])
def test_an_evaluator_of_neither_form_is_refused(evaluator, text):
    with pytest.raises(TypeError, match=text):
        search([PyKestrix()], simulations=2, evaluator=evaluator)


class Boom(Exception):
    pass


def answering(answer):
    """A legal-list evaluator answering answer(priors, values, count, total)."""
    class Answering:
        def evaluate_legal(self, planes, pieces, actions, offsets, movers):
            priors, values = GradedLists().evaluate_legal(planes, pieces, actions, offsets,
                                                          movers)
            return answer(priors, values, len(movers), len(actions))
    return Answering()


def set_first(array, value):
    array.flat[0] = value
    return array


def explode(priors, values, count, total):
    raise Boom("no")


BAD_ANSWERS = [
    ("priors_short", lambda p, v, n, t: (p[:-1], v),
     ValueError, r"the evaluator's priors must have shape \({t},\), got \({t_less},\)"),
    ("priors_as_rows", lambda p, v, n, t: (p[None], v),
     ValueError, r"the evaluator's priors must have shape \({t},\), got \(1, {t}\)"),
    ("values_shape", lambda p, v, n, t: (p, v[:, :3]),
     ValueError, r"the evaluator's values must have shape \({n}, 4\), got \({n}, 3\)"),
    ("priors_dtype", lambda p, v, n, t: (p.astype(np.float64), v),
     TypeError, "the evaluator's priors must be float32, got format 'd'"),
    ("priors_list", lambda p, v, n, t: (p.tolist(), v),
     TypeError, r"the evaluator's priors must be a float32 array of shape \({t},\), got list"),
    ("values_dtype", lambda p, v, n, t: (p, v.astype(np.float16)),
     TypeError, "the evaluator's values must be float32"),
    ("not_a_pair", lambda p, v, n, t: [p, v], TypeError, "the evaluator must return a pair"),
    ("nan_value", lambda p, v, n, t: (p, set_first(v, np.nan)), ValueError, "not finite"),
    ("inf_value", lambda p, v, n, t: (p, set_first(v, -np.inf)), ValueError, "not finite"),
    ("nan_prior", lambda p, v, n, t: (set_first(p, np.nan), v), ValueError, "not finite"),
    ("inf_prior", lambda p, v, n, t: (set_first(p, np.inf), v), ValueError, "not finite"),
    ("negative_prior", lambda p, v, n, t: (set_first(p, -1.0), v), ValueError, "negative"),
    ("exception", explode, Boom, "no"),
]


@pytest.mark.parametrize("answer, error, text", [case[1:] for case in BAD_ANSWERS],
                         ids=[case[0] for case in BAD_ANSWERS])
@pytest.mark.parametrize("wave", [0, 3], ids=["roots", "later"])
def test_a_bad_answer_raises_and_leaves_the_roots(answer, error, text, wave):
    calls, sizes = [], []
    good, bad = GradedLists().evaluate_legal, answering(answer).evaluate_legal

    class AtWave:
        def evaluate_legal(self, planes, pieces, actions, offsets, movers):
            calls.append(1)
            sizes.append((len(movers), len(actions)))
            return (good if len(calls) <= wave else bad)(planes, pieces, actions, offsets, movers)

    roots = [play_random(1, 20), play_random(2, 25)]
    before = [root.to_bytes() for root in roots]
    with pytest.raises(error) as info:
        search(roots, simulations=5, evaluator=AtWave(), seed=0)
    n, t = sizes[-1]
    assert info.match(text.format(n=n, t=t, t_less=t - 1))
    if error is Boom:
        assert info.value.__notes__ == ["raised by the search's evaluator"]
    assert [root.to_bytes() for root in roots] == before
    assert len(calls) == wave + 1


class RowSums:
    """Values from the whole content of each leaf's list and pieces: an entry left over from
    another search or wave shows."""

    def evaluate_legal(self, planes, pieces, actions, offsets, movers):
        sums = np.add.reduceat(actions.astype(np.int64), offsets[:-1])
        held = pieces.reshape(len(movers), -1).sum(axis=1)
        values = (sums + held)[:, None] + np.arange(4)
        return action_weights(actions), (values % 5 / 4).astype(np.float32)


@pytest.mark.parametrize("threads", [1, 4])
def test_a_searcher_gives_the_legal_forms_results_of_search_call_after_call(threads):
    """Larger and smaller searches, and one that fails, leave nothing behind in the kept rows
    or the lists' room."""
    order = [SEARCHES["late"], SEARCHES["openings"], SEARCHES["mid_game"]]
    expected = [search(evaluator=RowSums(), **kwargs) for kwargs in order]
    searcher = Searcher(threads)
    assert [searcher.search(evaluator=RowSums(), **kwargs) for kwargs in order] == expected
    with pytest.raises(Boom):
        searcher.search(evaluator=answering(explode), **order[1])
    assert [searcher.search(evaluator=RowSums(), **kwargs) for kwargs in order[::-1]] == \
        expected[::-1]
