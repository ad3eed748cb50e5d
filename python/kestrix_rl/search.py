"""Batched Monte Carlo tree search over `PyKestrix` games, in C++.

`search(roots, simulations=..., evaluator=...)` searches every root at once, each in a tree of
its own, and returns one `SearchResult` per root. Every node keeps a value for each of the four
agents; selection maximises the mover's own value by PUCT over the evaluator's priors, agents
that are finished are passed as the engine passes them, and a game over backs up its
`outcome(reward_mode)`.

Evaluators:

- ``"random_rollout"`` (the default): uniform priors over the legal placements, and as value the
  outcome of one uniformly random playout, all in C++. Needs no numpy.
- a Python callable ``evaluator(planes, masks, movers) -> (priors, values)``, the mask form,
  called once per simulation wave with the waiting leaves of every root together (B of them):
  ``planes`` int8 (B, 12, 20, 20), the mover's observation planes in its own frame (occupied,
  corners, blocked, each for the four agents in the mover's relative order); ``masks`` int8
  (B, 36400), the mover's legal action indices; ``movers`` int64 (B,). It returns ``priors``
  float32 (B, 36400), non-negative weights of which only the legal entries are read (scaled to
  sum to 1; uniform where they sum to 0), and ``values`` float32 (B, 4), each leaf's value for
  the four agents in the mover's relative order (entry j is agent (mover + j) % 4).
- an object with a method ``evaluate_legal(planes, pieces, actions, offsets, movers) ->
  (priors, values)`` (`LegalEvaluator`), the legal-list form, called once per wave as the mask
  form is: ``planes`` uint8 (B, 12, 20, 20) as above; ``pieces`` uint8 (B, 4, 21), 1 where agent
  j in the mover's relative order holds piece type t; ``actions`` uint16 (N,), the leaves'
  legal action indices, ascending within each leaf, leaf k's at ``actions[offsets[k]:offsets[k
  + 1]]``; ``offsets`` int64 (B + 1,), from 0 to N; ``movers`` int64 (B,). It returns ``priors``
  float32 (N,), a non-negative weight per entry of ``actions`` (scaled per leaf as above), and
  ``values`` float32 (B, 4) as above. The search writes only each leaf's own list, where the
  mask form writes and reads a row of 36,400 entries. An object with ``evaluate_legal`` is
  taken in this form even if it is also callable.

The arrays either form is given are read-only and reused by the next wave: copy what must
outlive the call. The tree work runs in C++ with the interpreter lock released between calls.
Both need numpy.

`Searcher(threads)` makes the same searches on threads and trees that it keeps from call to
call, where `search` starts its own for each call: a caller that searches move after move
(`Mcts` does) keeps one.

`Mcts(simulations)` is the built-in "mcts" opponent of the seat environments and matches: it
plays the most visited action of a random-rollout search of each game it is asked about.

The first wave evaluates the roots themselves; each of the `simulations` waves after it adds
one leaf to every tree, so a root's visit counts sum to `simulations`. A root's search depends
only on its game, the arguments and its position in `roots`, never on `threads`.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any, Literal, Protocol, runtime_checkable

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl._search import Searcher as _Searcher
from kestrix_rl._search import search as _search
from kestrix_rl.integers import checked_int

__all__ = ["MAX_SIMULATIONS", "LegalEvaluator", "Mcts", "SearchResult", "Searcher", "mcts_named",
           "search"]

NUM_ACTIONS = PyKestrix.num_actions
MAX_SIMULATIONS = 2**32 - 2
"""The most simulations a search takes: a root's visits, and the one evaluation more of the root
itself, fit in 32 bits."""
MAX_SEED = 2**64 - 1


@runtime_checkable
class LegalEvaluator(Protocol):
    """An evaluator in the legal-list form, which `search` and `Searcher.search` take as
    `evaluator`: any object with this method, callable or not."""

    def evaluate_legal(self, planes: Any, pieces: Any, actions: Any, offsets: Any,
                       movers: Any) -> tuple[Any, Any]:
        """Evaluates a wave of B leaves: `planes` uint8 (B, 12, 20, 20) and `pieces` uint8
        (B, 4, 21) in each mover's frame and relative order, `actions` uint16 (N,) the leaves'
        legal action indices (leaf k's, ascending, at ``actions[offsets[k]:offsets[k + 1]]``),
        `offsets` int64 (B + 1,), `movers` int64 (B,), all read-only and reused by the next
        wave. Returns (priors, values): float32 (N,) non-negative weights aligned with
        `actions`, and float32 (B, 4) values in each mover's relative order."""
        ...


MaskEvaluator = Callable[[Any, Any, Any], tuple[Any, Any]]
Evaluator = MaskEvaluator | LegalEvaluator
# c_puct, dirichlet_alpha, dirichlet_weight, temperature, seed, reward_mode
_Options = tuple[float, float | None, float, float, int, str]


@dataclass(frozen=True)
class SearchResult:
    """The search of one root."""

    actions: tuple[int, ...]
    """The mover's legal action indices, in its own frame, in ascending order."""
    counts: tuple[int, ...]
    """The visits of each action, in the order of `actions`; they sum to the simulations."""
    action: int
    """The chosen action: the most visited at temperature 0, else drawn from the counts."""
    mover: int
    """The agent whose actions these are: the root's agent to move, or, where that one is
    finished, the next that is not (the engine's pass). Pass the finished agents with
    `step(None)` before playing `action`."""
    values: tuple[float, float, float, float]
    """The root's mean value for agents 0..3 (absolute order)."""


def search(
    roots: Sequence[PyKestrix],
    *,
    simulations: int,
    evaluator: Literal["random_rollout"] | Evaluator = "random_rollout",
    c_puct: float = 1.25,
    dirichlet_alpha: float | None = None,
    dirichlet_weight: float = 0.25,
    temperature: float = 1.0,
    seed: int | None = None,
    threads: int = 1,
    reward_mode: Literal["score", "win_share", "rank"] = "rank",
) -> list[SearchResult]:
    """Search every root; the roots are copied and never changed.

    `c_puct` weighs the priors against the mean values, which lie in 0..1 in the "rank" and
    "win_share" modes (scale it up for "score"). `dirichlet_alpha` mixes Dirichlet noise at the
    weight `dirichlet_weight` into each root's priors. `temperature` chooses the action: 0 takes
    the most visited (the first in `actions` of those most visited), T > 0 draws with weights
    count ** (1 / T). `seed` (any 64-bit unsigned number; fresh randomness when None) decides
    the noise, the playouts and the choice. Roots must not be games that are over.

    The options are checked before any search: `simulations` in 0..MAX_SIMULATIONS, `threads`
    at least 1, `seed` in 0..2**64 - 1 (ints, numpy's among them, never bools); `c_puct` and
    `temperature` at least 0, `dirichlet_alpha` above 0 (or None), all finite as the float32
    the search holds (1e39 is not), and `dirichlet_weight` in 0..1. A refused option raises
    TypeError or ValueError naming it.

    `evaluator` is "random_rollout", a mask-form callable or a `LegalEvaluator` (see the
    module's documentation). A bad return of the evaluator (shape, dtype, a NaN or an infinity,
    a negative prior) raises TypeError or ValueError, and an exception it raises propagates;
    Ctrl-C ends the search within a fraction of a second with KeyboardInterrupt, with any
    evaluator. The roots are never changed.

    Each call starts its own threads and trees; a `Searcher` keeps them from call to call.
    """
    roots = list(roots)
    options = _options(c_puct, dirichlet_alpha, dirichlet_weight, temperature, seed, reward_mode)

    def run(evaluator: Callable[..., tuple[Any, Any]] | None, *rows: Any) -> list[Any]:
        return _search(roots, simulations, evaluator, *options[:5], threads, options[5], *rows)

    return _run(run, roots, evaluator, _LeafRows(), _LegalRows())


class Searcher:
    """Searches as `search` does, on threads and trees kept from call to call: once it has held
    a search of as many roots and simulations, another allocates nothing for its trees, and
    starts no thread. `Mcts` plays through one.

    `threads` (at least 1) is fixed when it is made: a search of fewer roots leaves the threads
    beyond one a root idle. A searcher makes one search at a time: a call while another runs,
    from another thread or from inside the evaluator, raises RuntimeError and changes nothing.
    The interpreter lock is released while it works, as `search` releases it, and a searcher
    inherited across fork() starts threads of its own in the child."""

    def __init__(self, threads: int = 1) -> None:
        self._searcher = _Searcher(threads)
        self._rows = _LeafRows()
        self._legal_rows = _LegalRows()

    @property
    def threads(self) -> int:
        """The worker threads, the caller's among them."""
        return self._searcher.threads

    def search(
        self,
        roots: Sequence[PyKestrix],
        *,
        simulations: int,
        evaluator: Literal["random_rollout"] | Evaluator = "random_rollout",
        c_puct: float = 1.25,
        dirichlet_alpha: float | None = None,
        dirichlet_weight: float = 0.25,
        temperature: float = 1.0,
        seed: int | None = None,
        reward_mode: Literal["score", "win_share", "rank"] = "rank",
    ) -> list[SearchResult]:
        """The results of `search` with the same arguments, whatever the searcher's threads."""
        roots = list(roots)
        options = _options(c_puct, dirichlet_alpha, dirichlet_weight, temperature, seed,
                           reward_mode)

        def run(evaluator: Callable[..., tuple[Any, Any]] | None, *rows: Any) -> list[Any]:
            return self._searcher.search(roots, simulations, evaluator, *options, *rows)

        return _run(run, roots, evaluator, self._rows, self._legal_rows)

    def __repr__(self) -> str:
        return f"Searcher(threads={self.threads})"


class Mcts:
    """The built-in "mcts" opponent: for each game it is asked about, a search of `simulations`
    simulations with the random-rollout evaluator in the "rank" mode, playing the most visited
    action. Its calls are seeded in turn from `seed`, so a match or an episode with it repeats;
    games asked about together are searched together on `threads` threads, which changes no
    choice, by a `Searcher` that it keeps (a copy or an unpickled one makes its own). "mcts"
    names it with `SIMULATIONS` simulations, "mcts:N" with N."""

    SIMULATIONS = 1000

    def __init__(self, simulations: int = SIMULATIONS, *, seed: int = 0,
                 threads: int | None = None) -> None:
        self.simulations = checked_int(simulations, "simulations", 1, MAX_SIMULATIONS)
        self.threads = (checked_int(threads, "threads", 1) if threads is not None
                        else os.cpu_count() or 1)
        self._seed = checked_int(seed, "seed", 0, MAX_SEED)
        self._calls = 0
        self._searcher: Searcher | None = None

    @property
    def name(self) -> str:
        return f"mcts:{self.simulations}"

    def reseed(self, seed: int) -> None:
        """Seeds the calls from now on from `seed`, as a new opponent would be."""
        self._seed = checked_int(seed, "seed", 0, MAX_SEED)
        self._calls = 0

    def choose(self, games: Sequence[PyKestrix]) -> list[int]:
        """The action index, in the frame of its agent to move, that it plays in each game;
        every agent to move must have a legal placement."""
        seed = (self._seed * 0x9E3779B97F4A7C15 + self._calls) % (MAX_SEED + 1)
        self._calls += 1
        results = self._searcher_for(len(games)).search(
            games, simulations=self.simulations, evaluator=self._evaluator(), temperature=0.0,
            seed=seed)
        return [r.action for r in results]

    def _evaluator(self) -> Literal["random_rollout"] | Evaluator:
        """What evaluates the leaves: the playouts here, a network in `kestrix_rl.onnx.NetMcts`."""
        return "random_rollout"

    def _searcher_for(self, games: int) -> Searcher:
        """The kept searcher, made anew with more threads where `games` can use more: a seat
        env's one game a move then holds no idle thread."""
        wanted = max(1, min(self.threads, games))
        if self._searcher is None or self._searcher.threads < wanted:
            self._searcher = Searcher(wanted)
        return self._searcher

    def __getstate__(self) -> dict[str, Any]:
        # A copy or an unpickled opponent searches on threads of its own.
        return {**vars(self), "_searcher": None}

    def __repr__(self) -> str:
        return f"Mcts({self.simulations})"


def mcts_named(name: str, seed: int = 0) -> Mcts | None:
    """The "mcts" opponent that `name` ("mcts" or "mcts:N") names, None for another name;
    ValueError naming a bad N, one that is no decimal int in 1..MAX_SIMULATIONS. The names are
    read by `kestrix_rl.policies`, the table of the built-in policies."""
    from kestrix_rl.policies import built_in  # which imports this module

    found = built_in(name, seed)
    return found if isinstance(found, Mcts) else None


def _options(c_puct: float, dirichlet_alpha: float | None, dirichlet_weight: float,
             temperature: float, seed: int | None, reward_mode: str) -> _Options:
    if seed is None:
        seed = int.from_bytes(os.urandom(8), "little")
    return c_puct, dirichlet_alpha, dirichlet_weight, temperature, seed, reward_mode


def _run(run: Callable[..., list[Any]], roots: list[PyKestrix],
         evaluator: Literal["random_rollout"] | Evaluator, rows: _LeafRows,
         legal_rows: _LegalRows) -> list[SearchResult]:
    """The results of run(wave, planes, masks, movers, pieces, offsets), the call of the C++
    search, for `evaluator` on the rows of its form, `rows` or `legal_rows`."""
    if isinstance(evaluator, str):
        if evaluator != "random_rollout":
            raise ValueError(f"evaluator must be {_EVALUATORS}, got {evaluator!r}")
        raw = run(None, None, None, None, None, None)
    elif isinstance(evaluator, LegalEvaluator):
        evaluate_legal = evaluator.evaluate_legal
        if not callable(evaluate_legal):
            raise TypeError(f"the evaluator's evaluate_legal must be callable, got "
                            f"{evaluate_legal!r}")
        raw = legal_rows.run(run, len(roots), evaluate_legal)
    elif callable(evaluator):
        raw = rows.run(run, len(roots), evaluator)
    else:
        raise TypeError(f"evaluator must be {_EVALUATORS}, got {evaluator!r}")
    return [SearchResult(tuple(a), tuple(c), action, mover, values)
            for a, c, action, mover, values in raw]


_EVALUATORS = "'random_rollout', a callable or an object with evaluate_legal"


def _noted(error: Exception) -> None:
    error.add_note("raised by the search's evaluator")


def _read_only(array: Any) -> Any:
    """A view of `array` whose base is a read-only buffer, so that the evaluator cannot turn it
    writeable again as it could the owner of the data."""
    import numpy as np

    return np.frombuffer(memoryview(array).toreadonly(), array.dtype).reshape(array.shape)


class _LeafRows:
    """The arrays that show the Python evaluator its leaves, kept for the next search of as many
    roots. The search leaves the masks all 0 when it ends; one that fails may leave marks, and
    then the arrays are dropped."""

    def __init__(self) -> None:
        self._arrays: tuple[Any, ...] = ()
        self._views: tuple[Any, ...] = ()

    def run(self, run: Callable[..., list[Any]], count: int,
            evaluator: MaskEvaluator) -> list[Any]:
        if not self._arrays or len(self._arrays[2]) < count:
            self._make(count)
        arrays, views = self._arrays, self._views

        def wave(rows: int) -> tuple[Any, Any]:
            try:
                return evaluator(*(view[:rows] for view in views))
            except Exception as error:
                _noted(error)
                raise

        try:
            return run(wave, *arrays, None, None)
        except BaseException:
            self._arrays = self._views = ()
            raise

    def _make(self, count: int) -> None:
        import numpy as np

        self._arrays = (np.zeros((count, 12, 20, 20), np.int8),
                        np.zeros((count, NUM_ACTIONS), np.int8), np.zeros(count, np.int64))
        self._views = tuple(_read_only(array) for array in self._arrays)


class _LegalRows:
    """The arrays that show a legal-list evaluator its leaves, kept for the next search of as
    many roots: planes, pieces, movers and offsets. The flat lists are in a bytearray of the C++
    search's, which it replaces by a larger one when a wave needs more; the view of the latest
    is kept beside it."""

    def __init__(self) -> None:
        self._arrays: tuple[Any, ...] = ()
        self._views: tuple[Any, ...] = ()
        self._actions: bytearray | None = None
        self._actions_view: Any = None

    def run(self, run: Callable[..., list[Any]], count: int,
            evaluate_legal: Callable[..., tuple[Any, Any]]) -> list[Any]:
        if not self._arrays or len(self._arrays[2]) < count:
            self._make(count)
        planes, pieces, movers, offsets = self._views

        def wave(rows: int, actions: bytearray, total: int) -> tuple[Any, Any]:
            if actions is not self._actions:
                import numpy as np

                self._actions = actions
                self._actions_view = np.frombuffer(memoryview(actions).toreadonly(), np.uint16)
            try:
                return evaluate_legal(planes[:rows], pieces[:rows], self._actions_view[:total],
                                      offsets[:rows + 1], movers[:rows])
            except Exception as error:
                _noted(error)
                raise

        planes_out, pieces_out, movers_out, offsets_out = self._arrays
        return run(wave, planes_out, None, movers_out, pieces_out, offsets_out)

    def _make(self, count: int) -> None:
        import numpy as np

        self._arrays = (np.zeros((count, 12, 20, 20), np.uint8),
                        np.zeros((count, 4, 21), np.uint8), np.zeros(count, np.int64),
                        np.zeros(count + 1, np.int64))
        self._views = tuple(_read_only(array) for array in self._arrays)
