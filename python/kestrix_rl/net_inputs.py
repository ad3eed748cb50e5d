"""The inputs of a policy-value network, built from games, observations or batches (needs numpy).

A network sees a position as its agent to move sees it: the 12 observation planes in the mover's
frame, the pieces every agent still holds, and the mover's legal actions, for which alone it
computes logits. `inputs(source)` gives them for a batch of B positions as a `NetInputs`:

- planes: uint8 (B, 12, 20, 20), channel 4 * k + j being plane k (0: the cells covered, 1: the
  cells the next piece can attach to, 2: the cells never to be filled) of the agent j places
  after the mover, as the seat environment's "observation" and the search's evaluator planes;
- pieces: uint8 (B, 4, 21), 1 where the agent j places after the mover holds piece type t;
- actions: int64 (B, L), each row's legal action indices in ascending order, padded with 0 up to
  L, the longest row's count (at least 1, so that a row with no legal action still has a shape);
- legal: bool (B, L), True at the entries that are legal actions.

Rows are built with whole-array operations, never a Python loop over positions, except for games
given as `PyKestrix` objects, each of which is observed in turn. Where the source's own arrays
hold the planes or pieces as they are, the result is a view of them: a batch's rows change with
its next call, so copy what must outlive it.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any, NamedTuple

import numpy

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl._vec import SeatKestrix, VecKestrix, legal_actions

PLANES_SHAPE = (12, 20, 20)
PIECES_SHAPE = (4, 21)


class NetInputs(NamedTuple):
    """A batch of positions as a network reads them (see the module's documentation)."""

    planes: numpy.ndarray
    pieces: numpy.ndarray
    actions: numpy.ndarray
    legal: numpy.ndarray


def padded(actions: Any, offsets: Any, rows: Any = None) -> tuple[numpy.ndarray, numpy.ndarray]:
    """The flat legal lists `actions`, row i's at actions[offsets[i]:offsets[i + 1]] (as a
    batch's `legal_actions` and `legal_offsets`), as the padded pair (actions, legal) of
    `NetInputs`; of the rows `rows` alone, in that order, where it is given."""
    flat = numpy.asarray(actions)
    offsets = numpy.asarray(offsets, numpy.int64)
    starts = offsets[:-1] if rows is None else offsets[:-1][rows]
    counts = (offsets[1:] if rows is None else offsets[1:][rows]) - starts
    width = max(1, int(counts.max(initial=0)))
    legal = numpy.arange(width) < counts[:, None]
    out = numpy.zeros(legal.shape, numpy.int64)
    if flat.size:
        at = numpy.minimum(starts[:, None] + numpy.arange(width), flat.size - 1)
        numpy.copyto(out, flat[at], where=legal)
    return out, legal


def from_masks(masks: Any) -> tuple[numpy.ndarray, numpy.ndarray]:
    """The padded pair (actions, legal) of the action masks `masks` (B, 36400)."""
    masks = numpy.asarray(masks).reshape(-1, PyKestrix.num_actions)
    rows, columns = numpy.nonzero(masks)
    offsets = numpy.zeros(len(masks) + 1, numpy.int64)
    numpy.cumsum(numpy.bincount(rows, minlength=len(masks)), out=offsets[1:])
    return padded(columns, offsets)


def inputs(source: Any, rows: Any = None) -> NetInputs:
    """The `NetInputs` of `source`:

    - a `PyKestrix`, or a sequence of them: each game's agent to move;
    - an observation dict with "observation", "action_mask" and "pieces" (the environments'
      observation with `pieces=True`), of one position or a batch of them;
    - a `VecKestrix` or `SeatKestrix`: every game's agent to move, from the batch's views; with
      `rows` (indices of games), those games alone, in that order.
    """
    if isinstance(source, PyKestrix):
        return _of_games([source])
    if isinstance(source, (VecKestrix, SeatKestrix)):
        return _of_batch(source, rows)
    if isinstance(source, Mapping):
        return _of_observation(source)
    if isinstance(source, Sequence) and all(isinstance(g, PyKestrix) for g in source):
        return _of_games(source)
    raise TypeError(f"inputs() takes a PyKestrix, a sequence of them, an observation dict or a "
                    f"batch, not {type(source).__name__}")


def _as_bytes(array: Any, shape: tuple[int, ...]) -> numpy.ndarray:
    """`array` (0/1 of any integer or bool type) as uint8 rows of `shape`, uncopied where it is
    already one byte an entry."""
    array = numpy.asarray(array)
    if array.dtype.itemsize == 1 and array.dtype.kind in "biu":
        array = numpy.ascontiguousarray(array).view(numpy.uint8)
    else:
        array = array.astype(numpy.uint8)
    return array.reshape(-1, *shape)


def observed(games: Sequence[PyKestrix]) -> tuple[numpy.ndarray, numpy.ndarray]:
    """The planes and pieces of `inputs(games)` alone, without listing the legal actions: read-only
    rows over bytes of their own, which no later call changes."""
    seen = [game.observe(game.agent_selection) for game in games]
    planes = b"".join(s.observation + s.corners + s.blocked for s in seen)
    pieces = b"".join(s.pieces for s in seen)
    return (numpy.frombuffer(planes, numpy.uint8).reshape(-1, *PLANES_SHAPE),
            numpy.frombuffer(pieces, numpy.uint8).reshape(-1, *PIECES_SHAPE))


def _of_games(games: Sequence[PyKestrix]) -> NetInputs:
    lists = [legal_actions(game, game.agent_selection) for game in games]
    offsets = numpy.zeros(len(lists) + 1, numpy.int64)
    numpy.cumsum([len(listed) for listed in lists], out=offsets[1:])
    flat = numpy.frombuffer(b"".join(listed.tobytes() for listed in lists), numpy.uint16)
    return NetInputs(*observed(games), *padded(flat, offsets))


def _of_observation(observation: Mapping[str, Any]) -> NetInputs:
    if "pieces" not in observation:
        raise ValueError("the observation has no 'pieces': make the environment with "
                         "pieces=True")
    return NetInputs(_as_bytes(observation["observation"], PLANES_SHAPE),
                     _as_bytes(observation["pieces"], PIECES_SHAPE),
                     *from_masks(observation["action_mask"]))


def _of_batch(batch: VecKestrix | SeatKestrix, rows: Any) -> NetInputs:
    planes = numpy.asarray(batch.planes).reshape(-1, *PLANES_SHAPE)
    pieces = numpy.asarray(batch.pieces)
    if rows is not None:
        rows = numpy.asarray(rows, numpy.int64)
        planes, pieces = planes[rows], pieces[rows]
    return NetInputs(planes, pieces, *padded(batch.legal_actions, batch.legal_offsets, rows))
