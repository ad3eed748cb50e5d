"""A four-player polyomino placement game engine for reinforcement learning.

`PyKestrix` is one game: create it, read `observe(agent)` for the agent to move, play one of the
action indices marked in its `action_mask` with `step`, and read `scores`, `rewards` and
`outcome(mode)`. `legal_actions(game, agent)` gives the indices of that mask, ascending, without
building the observation. `PyObservation` is what `observe` returns; `as_arrays` wraps it as numpy arrays
and `board_svg` draws a game. `VecKestrix` steps a batch of games in C++.
`kestrix_rl.pettingzoo` is the game as a PettingZoo environment, `kestrix_rl.seat` one seat of it
against built-in opponents as Gymnasium environments, `kestrix_rl.match` plays policies against
each other, `kestrix_rl.distributed` is self-play on Ray actors and `kestrix_rl.rllib` the
environment for RLlib; `kestrix_rl.policies` is the table of the built-in policies they share.
"""

from importlib import import_module

from kestrix_rl._kestrix import PyKestrix, PyObservation

# Type checkers do not run `__getattr__`: they read the lazy names' real definitions from here,
# taking any `TYPE_CHECKING` for true (importing `typing` for it would cost more than the package
# itself). "import X as X" marks each as exported, for checkers that follow `--strict`.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from kestrix_rl._vec import VecKestrix as VecKestrix
    from kestrix_rl._vec import legal_actions as legal_actions
    from kestrix_rl.arrays import ObservationArrays as ObservationArrays
    from kestrix_rl.arrays import as_arrays as as_arrays
    from kestrix_rl.svg import BoardSvg as BoardSvg
    from kestrix_rl.svg import board_svg as board_svg

# The helpers pull in typing, numpy and the batch module's worker threads; loading them on first
# use keeps `import kestrix_rl` as cheap as loading the extension itself.
_LAZY = {
    "BoardSvg": "kestrix_rl.svg",
    "ObservationArrays": "kestrix_rl.arrays",
    "VecKestrix": "kestrix_rl._vec",
    "as_arrays": "kestrix_rl.arrays",
    "board_svg": "kestrix_rl.svg",
    "legal_actions": "kestrix_rl._vec",
}

__all__ = ["PyKestrix", "PyObservation", *_LAZY]


def __getattr__(name: str) -> object:
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'kestrix_rl' has no attribute {name!r}")
    value = getattr(import_module(module), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted({*globals(), *_LAZY})
