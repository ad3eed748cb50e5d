"""A four-player polyomino placement game engine for reinforcement learning.

`PyKestrix` is one game: create it, read `observe(agent)` for the agent to move, play one of the
action indices marked in its `action_mask` with `step`, and read `scores`, `rewards` and
`outcome(mode)`. `PyObservation` is what `observe` returns.
"""

from kestrix_rl._kestrix import PyKestrix, PyObservation

__all__ = ["PyKestrix", "PyObservation"]
