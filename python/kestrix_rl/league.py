"""A league of networks as the seat environments' opponents: at every episode each opponent
seat draws one of the newest checkpoints of a learner (the `onnx` extra, to play them).

`League(source, size=8, seed=0)` takes a directory of checkpoints, or a sequence of paths:

- a directory: its entries that are checkpoints, a subdirectory holding `model.onnx` (as the
  trainer writes `DIR/checkpoints/NNNNNN/`) or a file ending in ".onnx", in name order, the
  last the newest; the directory is read again at every draw, so that checkpoints written
  since join the pool;
- a sequence: model files or checkpoint directories, oldest first.

The pool is the newest `size` of them; each seat draws one uniformly, independently, from a
generator seeded by `seed` (and by `reseed`, which the environments call at `reset(seed=)`).
A drawn network plays as "net:PATH" does, the legal action of highest logit. Each model is read
once while it is in the pool, and dropped when it leaves it. Given as `policies=` to
`kestrix_rl.seat.KestrixSeatEnv` it draws at every reset, and to `KestrixSeatVectorEnv` for
every game at each of its episodes. Needs only the standard library until a network is read.
"""

from __future__ import annotations

import os
import random
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, Union

from kestrix_rl.integers import checked_int

if TYPE_CHECKING:
    from kestrix_rl.onnx import NetPolicy

__all__ = ["League"]

MODEL_FILE = "model.onnx"
Source = Union[str, "os.PathLike[str]", Sequence[Union[str, "os.PathLike[str]"]]]


class League:
    """Draws opponents from the newest `size` checkpoints of `source` (see the module's
    documentation); the networks run on `threads` threads each."""

    def __init__(self, source: Source, *, size: int = 8, seed: int = 0,
                 threads: int = 1) -> None:
        if isinstance(source, (str, os.PathLike)):
            self.directory: str | None = os.fspath(source)
            if not os.path.isdir(self.directory):
                raise FileNotFoundError(f"League: {self.directory!r} is not a directory of "
                                        "checkpoints")
            self._given: tuple[str, ...] = ()
        elif isinstance(source, Sequence) and source:
            self.directory = None
            self._given = tuple(os.fspath(p) for p in source)
        else:
            raise TypeError("League: give a directory of checkpoints or a non-empty sequence "
                            f"of model paths, not {source!r}")
        self.size = checked_int(size, "size", 1)
        self.threads = checked_int(threads, "threads", 1)
        self._random = random.Random()
        self.reseed(seed)
        self._nets: dict[str, NetPolicy] = {}

    def reseed(self, seed: int) -> None:
        """Draws from now on as a league made with `seed` would."""
        self._random.seed(checked_int(seed, "seed", 0, 2**64 - 1))

    def pool(self) -> list[str]:
        """The paths of the newest `size` checkpoints, oldest first; a directory is read anew.
        FileNotFoundError where it holds none."""
        if self.directory is None:
            paths = list(self._given)
        else:
            paths = [os.path.join(self.directory, name)
                     for name in sorted(os.listdir(self.directory))
                     if _is_checkpoint(os.path.join(self.directory, name))]
            if not paths:
                raise FileNotFoundError(f"League: no checkpoint in {self.directory!r}: neither "
                                        f"a directory holding {MODEL_FILE} nor a .onnx file")
        return paths[-self.size:]

    def draw(self, count: int) -> list[NetPolicy]:
        """`count` networks, each drawn uniformly from the pool; the models of the pool that
        were not read yet are read (and checked: what `kestrix_rl.onnx.load` raises)."""
        from kestrix_rl.onnx import NetPolicy

        pool = self.pool()
        nets = {path: self._nets.get(path) or NetPolicy(path, threads=self.threads)
                for path in pool}
        self._nets = nets
        return [nets[self._random.choice(pool)] for _ in range(count)]

    def state(self) -> Any:
        """What `set_state` returns to: the draws' generator and the networks read."""
        return self._random.getstate(), dict(self._nets)

    def set_state(self, state: Any) -> None:
        generator, nets = state
        self._random.setstate(generator)
        self._nets = dict(nets)

    def __repr__(self) -> str:
        source = self.directory if self.directory is not None else list(self._given)
        return f"League({source!r}, size={self.size})"


def _is_checkpoint(path: str) -> bool:
    if os.path.isdir(path):
        return os.path.isfile(os.path.join(path, MODEL_FILE))
    return path.endswith(".onnx") and os.path.isfile(path)
