"""A four-player polyomino placement game engine for reinforcement learning.

`PyKestrix` is one game: create it, read `observe(agent)` for the agent to move, play one of the
action indices marked in its `action_mask` with `step`, and read `scores`, `rewards` and
`outcome(mode)`. `legal_actions(game, agent)` gives the indices of that mask, ascending, without
building the observation. `PyObservation` is what `observe` returns; `as_arrays` wraps it as numpy arrays
and `board_svg` draws a game. `VecKestrix` steps a batch of games in C++.
`kestrix_rl.pettingzoo` is the game as a PettingZoo environment.
"""

from importlib import import_module

from kestrix_rl._kestrix import PyKestrix, PyObservation, legal_actions

# The helpers pull in typing, numpy and the batch module's worker threads; loading them on first
# use keeps `import kestrix_rl` as cheap as loading the extension itself.
_LAZY = {
    "BoardSvg": "kestrix_rl.svg",
    "ObservationArrays": "kestrix_rl.arrays",
    "VecKestrix": "kestrix_rl._vec",
    "as_arrays": "kestrix_rl.arrays",
    "board_svg": "kestrix_rl.svg",
}

__all__ = ["PyKestrix", "PyObservation", "legal_actions", *_LAZY]


def __getattr__(name: str) -> object:
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'kestrix_rl' has no attribute {name!r}")
    value = getattr(import_module(module), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted({*globals(), *_LAZY})
