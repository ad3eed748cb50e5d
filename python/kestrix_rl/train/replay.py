"""The replay buffer: the newest positions of self-play, the planes packed to bits, sampled
uniformly into padded training batches."""

from __future__ import annotations

import os
from typing import NamedTuple

import numpy

from kestrix_rl.train.examples import PIECES_SHAPE, PLANES_SHAPE, Examples

PLANE_BYTES = 12 * 20 * 20 // 8


class Batch(NamedTuple):
    """A training batch of B positions: planes uint8 (B, 12, 20, 20), pieces uint8 (B, 4, 21),
    actions int64 (B, L) padded with 0, legal bool (B, L), policy float32 (B, L) the visit
    shares (0 at padding), values float32 (B, 4)."""

    planes: numpy.ndarray
    pieces: numpy.ndarray
    actions: numpy.ndarray
    legal: numpy.ndarray
    policy: numpy.ndarray
    values: numpy.ndarray


class ReplayBuffer:
    """The newest `capacity` positions added, the oldest overwritten first: 686 bytes a position
    beside its legal list (6 bytes an action)."""

    def __init__(self, capacity: int) -> None:
        self.capacity = capacity
        self.planes = numpy.zeros((capacity, PLANE_BYTES), numpy.uint8)
        self.pieces = numpy.zeros((capacity, *PIECES_SHAPE), numpy.uint8)
        self.values = numpy.zeros((capacity, 4), numpy.float32)
        self.lists: list[tuple[numpy.ndarray, numpy.ndarray]] = [
            (numpy.zeros(0, numpy.uint16), numpy.zeros(0, numpy.float32))] * capacity
        self.size = 0
        self.next = 0
        self.added = 0
        """Positions added since the buffer was made, overwritten ones among them."""

    def add(self, examples: Examples) -> None:
        count = len(examples)
        first = max(0, count - self.capacity)
        at = (self.next + numpy.arange(count - first)) % self.capacity
        flat = examples.planes[first:].reshape(count - first, -1)
        self.planes[at] = numpy.packbits(flat, axis=1)
        self.pieces[at] = examples.pieces[first:]
        self.values[at] = examples.values[first:]
        offsets = examples.offsets
        for slot, n in zip(at.tolist(), range(first, count)):
            self.lists[slot] = (examples.actions[offsets[n]:offsets[n + 1]].copy(),
                                examples.policy[offsets[n]:offsets[n + 1]].copy())
        self.next = (self.next + count - first) % self.capacity
        self.size = min(self.capacity, self.size + count)
        self.added += count

    def sample(self, rng: numpy.random.Generator, size: int) -> Batch:
        """`size` positions drawn uniformly, with replacement, by `rng`."""
        rows = rng.integers(self.size, size=size)
        lists = [self.lists[r] for r in rows]
        width = max(1, max(len(a) for a, _ in lists))
        actions = numpy.zeros((size, width), numpy.int64)
        policy = numpy.zeros((size, width), numpy.float32)
        lengths = numpy.asarray([len(a) for a, _ in lists])
        legal = numpy.arange(width) < lengths[:, None]
        actions[legal] = numpy.concatenate([a for a, _ in lists])
        policy[legal] = numpy.concatenate([p for _, p in lists])
        planes = numpy.unpackbits(self.planes[rows], axis=1).reshape(size, *PLANES_SHAPE)
        return Batch(planes, self.pieces[rows], actions, legal, policy, self.values[rows])

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the buffer to `path` (numpy's .npz), replacing the file only once written."""
        lengths = numpy.asarray([len(a) for a, _ in self.lists[:self.size]], numpy.int64)
        flat = [a for a, _ in self.lists[:self.size]]
        shares = [p for _, p in self.lists[:self.size]]
        partial = f"{os.fspath(path)}.partial"
        with open(partial, "wb") as file:
            numpy.savez(file, planes=self.planes[:self.size], pieces=self.pieces[:self.size],
                        values=self.values[:self.size], lengths=lengths,
                        actions=numpy.concatenate(flat) if flat else numpy.zeros(0, numpy.uint16),
                        policy=numpy.concatenate(shares) if shares else numpy.zeros(0, numpy.float32),
                        counters=numpy.asarray([self.capacity, self.next, self.added]))
        os.replace(partial, path)

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> ReplayBuffer:
        with numpy.load(path) as saved:
            capacity, next_, added = (int(x) for x in saved["counters"])
            buffer = cls(capacity)
            size = len(saved["lengths"])
            buffer.planes[:size] = saved["planes"]
            buffer.pieces[:size] = saved["pieces"]
            buffer.values[:size] = saved["values"]
            ends = numpy.cumsum(saved["lengths"])
            actions = numpy.split(saved["actions"], ends[:-1]) if size else []
            policy = numpy.split(saved["policy"], ends[:-1]) if size else []
            buffer.lists[:size] = list(zip(actions, policy))
        buffer.size, buffer.next, buffer.added = size, next_, added
        return buffer
