from collections.abc import Callable, Sequence
from typing import Any, final

from kestrix_rl._kestrix import PyKestrix

def search(
    roots: Sequence[PyKestrix],
    simulations: int,
    evaluator: Callable[..., tuple[Any, Any]] | None,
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
    pieces: Any,
    offsets: Any,
) -> list[tuple[list[int], list[int], int, int, tuple[float, float, float, float]]]: ...

@final
class Searcher:
    """Trees and worker threads kept for search after search: once it has held a search as
    large, another allocates nothing for its trees. One call at a time. A searcher inherited
    across fork() starts worker threads of its own in the child."""

    def __new__(cls, threads: int = 1) -> Searcher: ...
    @property
    def threads(self) -> int:
        """The worker threads, the caller's among them."""
    def search(
        self,
        roots: Sequence[PyKestrix],
        simulations: int,
        evaluator: Callable[..., tuple[Any, Any]] | None,
        c_puct: float,
        dirichlet_alpha: float | None,
        dirichlet_weight: float,
        temperature: float,
        seed: int,
        reward_mode: str,
        planes: Any,
        masks: Any,
        movers: Any,
        pieces: Any,
        offsets: Any,
    ) -> list[tuple[list[int], list[int], int, int, tuple[float, float, float, float]]]:
        """Searches every root on the searcher's threads, as the function search does;
        kestrix_rl.search.Searcher is the documented entry. RuntimeError while another call of
        the same searcher runs."""
