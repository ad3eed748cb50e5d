from collections.abc import Callable, Sequence
from typing import Any

from kestrix_rl._kestrix import PyKestrix

def search(
    roots: Sequence[PyKestrix],
    simulations: int,
    evaluator: Callable[[int], tuple[Any, Any]] | None,
    c_puct: float,
    dirichlet_alpha: float | None,
    dirichlet_weight: float,
    temperature: float,
    seed: int,
    threads: int,
    reward_mode: str,
    planes: Any,
    masks: Any,
    movers: Any,
) -> list[tuple[list[int], list[int], int, int, tuple[float, float, float, float]]]: ...
