"""numpy views of an observation. numpy is imported on the first call, so that the package itself
imports without it.

The views are int8, as are the PettingZoo environment's observation and mask: Gymnasium's
`Discrete.sample(mask)` takes an int8 mask. The batch (`VecKestrix`) keeps its 0/1 arrays
(`planes`, `pieces`, `done`, `action_mask`) and `agent_selection` as uint8 buffers,
`legal_actions` as uint16 and `legal_offsets` as int64, and `step` returns float32 rewards and
bool flags; `numpy.asarray(batch.action_mask).view(numpy.int8)` is its mask as int8, uncopied.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, NamedTuple

from kestrix_rl._kestrix import PyObservation

if TYPE_CHECKING:
    import numpy


class ObservationArrays(NamedTuple):
    """The six byte strings of a `PyObservation` as read-only int8 arrays of 0/1. Per-agent data
    is in agent-relative order (entry j is agent (observer + j) % 4), every plane in the
    observer's frame."""

    observation: numpy.ndarray
    """(4, 20, 20): the cells each agent covers."""
    corners: numpy.ndarray
    """(4, 20, 20): the cells each agent's next piece can attach to."""
    blocked: numpy.ndarray
    """(4, 20, 20): the cells each agent can never fill."""
    pieces: numpy.ndarray
    """(4, 21): the pieces each agent still holds, in `PyKestrix.piece_names` order."""
    done: numpy.ndarray
    """(4,): whether each agent is out of moves."""
    action_mask: numpy.ndarray
    """(91, 20, 20): the observer's legal action indices, (orientation, row, col)."""


_SHAPES = ((4, 20, 20), (4, 20, 20), (4, 20, 20), (4, 21), (4,), (91, 20, 20))


def as_arrays(observation: PyObservation) -> ObservationArrays:
    """Wraps each byte string of `observation` without copying it: every getter already returns a
    new bytes object, and the arrays are views of those (read-only, as bytes are)."""
    import numpy

    data = (
        observation.observation,
        observation.corners,
        observation.blocked,
        observation.pieces,
        observation.done,
        observation.action_mask,
    )
    return ObservationArrays(
        *(numpy.frombuffer(d, dtype=numpy.int8).reshape(s) for d, s in zip(data, _SHAPES))
    )
