"""A four-player polyomino placement game engine for reinforcement learning.

`PyKestrix` is one game: create it, read `observe(agent)` for the agent to move, play one of the
action indices marked in its `action_mask` with `step`, and read `scores`, `rewards` and
`outcome(mode)`. `PyObservation` is what `observe` returns; `as_arrays` wraps it as numpy arrays
and `board_svg` draws a game. `kestrix_rl.pettingzoo` is the game as a PettingZoo environment.
"""

from kestrix_rl._kestrix import PyKestrix, PyObservation
from kestrix_rl._vec import VecKestrix
from kestrix_rl.arrays import ObservationArrays, as_arrays
from kestrix_rl.svg import BoardSvg, board_svg

__all__ = [
    "BoardSvg", "ObservationArrays", "PyKestrix", "PyObservation", "VecKestrix", "as_arrays",
    "board_svg",
]
