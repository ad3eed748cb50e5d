"""The cost and the learning speed of kestrix_rl.nn.KestrixNet (needs the `torch` extra).

    python bench/nn_bench.py [--section heads|pieces|sizes|proxy|all] [--seconds S]

- heads: forward + backward per position of the policy head as the network computes it (the
  orientation weights dotted with the anchor cell's features at the legal entries only) and as
  a 1x1 convolution to the 91 x 400 grid gathered at the legal entries, the same parameters
  and so the same logits, at batch 1 and 256 on 1 and 4 torch threads;
- pieces: the pieces entering through a linear layer (the network's) against 84 broadcast
  planes beside the 12 observation planes;
- sizes: forward + backward per position and the parameters of a few sizes (channels x
  blocks);
- proxy: how fast each size learns to imitate the built-in greedy policy, cross-entropy over
  the legal list, accuracy on held-out positions against steps and seconds.

Positions are taken from random games (VecKestrix.step_random), so that the legal lists have
the lengths of real play; a batch of 256 is padded to its longest list.
"""

from __future__ import annotations

import argparse
import time
from collections.abc import Callable, Iterator

import numpy
import torch
import torch.nn.functional as F
from torch import nn

from kestrix_rl import VecKestrix
from kestrix_rl.nn import KestrixNet, masked_distribution
from kestrix_rl.nn.net import AGENTS, PIECE_TYPES, PLANES

Batch = tuple[torch.Tensor, torch.Tensor, torch.Tensor, torch.Tensor]
SIZES = ((16, 2), (32, 2), (32, 4), (64, 2), (64, 4))


def snapshot(vec: VecKestrix) -> Batch:
    """The batch's positions as (planes, pieces, actions, legal), the lists padded."""
    num = vec.num_envs
    planes = numpy.asarray(vec.planes).reshape(num, PLANES, 20, 20).copy()
    pieces = numpy.asarray(vec.pieces).copy()
    offsets = numpy.asarray(vec.legal_offsets)
    flat = numpy.asarray(vec.legal_actions).astype(numpy.int64)
    counts = numpy.diff(offsets)
    length = max(int(counts.max()), 1)
    position = numpy.arange(length)
    legal = position[None, :] < counts[:, None]
    actions = numpy.zeros((num, length), numpy.int64)
    actions[legal] = flat
    return tuple(torch.from_numpy(a) for a in (planes, pieces, actions, legal))  # type: ignore


def trim(batch: Batch, rows: numpy.ndarray) -> Batch:
    planes, pieces, actions, legal = (t[rows] for t in batch)
    length = max(int(legal.sum(1).max()), 1)
    return planes, pieces, actions[:, :length].contiguous(), legal[:, :length].contiguous()


def random_positions(count: int, seed: int) -> Batch:
    """`count` positions drawn from every third turn of random games."""
    vec = VecKestrix(512, seed=seed)
    parts = []
    for turn in range(84):
        if turn % 3 == 0:
            parts.append(snapshot(vec))
        vec.step_random()
    length = max(p[2].shape[1] for p in parts)
    pool = [torch.cat([F.pad(p[i], (0, length - p[i].shape[1])) if i >= 2 else p[i]
                       for p in parts]) for i in range(4)]
    rows = numpy.random.default_rng(seed).choice(len(pool[0]), count, replace=False)
    return trim(tuple(pool), rows)  # type: ignore


def batches(pool: Batch, size: int, seed: int) -> Iterator[Batch]:
    rng = numpy.random.default_rng(seed)
    while True:
        yield trim(pool, rng.choice(len(pool[0]), size, replace=False))


def cost(net: nn.Module, pool: Batch, size: int, threads: int, seconds: float) -> float:
    """Microseconds of forward + backward per position."""
    torch.set_num_threads(threads)
    source = batches(pool, size, 1)
    prepared = [next(source) for _ in range(8)]
    step = 0
    start = time.perf_counter()
    while step < 3 or time.perf_counter() - start < seconds:
        planes, pieces, actions, legal = prepared[step % len(prepared)]
        logits, values = net(planes, pieces, actions)
        (logits.masked_fill(~legal, 0).sum() + values.sum()).backward()
        step += 1
    return (time.perf_counter() - start) / (step * size) * 1e6


class GridHead(KestrixNet):
    """The policy head as a 1x1 convolution to the whole 91 x 400 grid, then gathered."""

    def policy_logits(self, features: torch.Tensor, actions: torch.Tensor) -> torch.Tensor:
        weight = self.orientation_weight[:, :, None, None]
        grid = F.conv2d(features, weight, self.orientation_bias).flatten(1)
        return grid.gather(1, actions)


class PiecePlanes(KestrixNet):
    """The pieces broadcast as 84 planes beside the observation's 12."""

    def __init__(self, channels: int, blocks: int) -> None:
        super().__init__(channels, blocks)
        self.stem = nn.Conv2d(PLANES + AGENTS * PIECE_TYPES, channels, 3, padding=1)

    def features(self, planes: torch.Tensor, pieces: torch.Tensor) -> torch.Tensor:
        broadcast = pieces.flatten(1)[:, :, None, None].expand(-1, -1, 20, 20)
        x = self.stem(torch.cat([planes.to(torch.float32), broadcast], 1)) + self.stem_cells
        return self.blocks(torch.relu(x))


def table(title: str, rows: list[tuple[str, Callable[[int, int], float]]]) -> None:
    print(f"\n{title}: microseconds of forward + backward per position")
    print(f"{'':28s} {'B=1 1t':>9s} {'B=1 4t':>9s} {'B=256 1t':>9s} {'B=256 4t':>9s}")
    for name, measure in rows:
        figures = [measure(size, threads) for size in (1, 256) for threads in (1, 4)]
        print(f"{name:28s} " + " ".join(f"{f:9.0f}" for f in figures), flush=True)


def head_cost(net: KestrixNet, pool: Batch, size: int, threads: int, seconds: float) -> float:
    """Microseconds per position of the policy head alone, forward + backward, on the features
    of the torso taken as given."""
    torch.set_num_threads(threads)
    source = batches(pool, size, 1)
    prepared = []
    for _ in range(8):
        planes, pieces, actions, legal = next(source)
        with torch.no_grad():
            features = net.features(planes, pieces.to(torch.float32))
        prepared.append((features.requires_grad_(), actions, legal))
    step = 0
    start = time.perf_counter()
    while step < 3 or time.perf_counter() - start < seconds:
        features, actions, legal = prepared[step % len(prepared)]
        net.policy_logits(features, actions).masked_fill(~legal, 0).sum().backward()
        step += 1
    return (time.perf_counter() - start) / (step * size) * 1e6


def heads(pool: Batch, seconds: float) -> None:
    whole, alone = [], []
    for channels, blocks in ((32, 2), (64, 4)):
        factorised = KestrixNet(channels, blocks)
        grid = GridHead(channels, blocks)
        grid.load_state_dict(factorised.state_dict())
        planes, pieces, actions, _ = trim(pool, numpy.arange(16))
        with torch.no_grad():
            same = factorised(planes, pieces, actions)[0] - grid(planes, pieces, actions)[0]
        assert float(same.abs().max()) < 1e-5, float(same.abs().max())
        for name, net in (("factorised", factorised), ("grid + gather", grid)):
            label = f"{name} {channels}x{blocks}"
            whole.append((label, lambda s, t, net=net: cost(net, pool, s, t, seconds)))
            alone.append((label, lambda s, t, net=net: head_cost(net, pool, s, t, seconds)))
    table("Policy heads alone", alone)
    table("Policy heads in the whole network", whole)


def pieces_in(pool: Batch, seconds: float) -> None:
    rows = []
    for channels, blocks in ((32, 2), (64, 4)):
        for name, net in (("linear", KestrixNet(channels, blocks)),
                          ("84 planes", PiecePlanes(channels, blocks))):
            rows.append((f"pieces {name} {channels}x{blocks}",
                         lambda s, t, net=net: cost(net, pool, s, t, seconds)))
    table("Pieces into the torso", rows)


def parameters(net: nn.Module) -> int:
    return sum(p.numel() for p in net.parameters())


def sizes(pool: Batch, seconds: float) -> None:
    rows = []
    for channels, blocks in SIZES:
        net = KestrixNet(channels, blocks)
        rows.append((f"{channels}x{blocks} ({parameters(net):,} parameters)",
                     lambda s, t, net=net: cost(net, pool, s, t, seconds)))
    table("Sizes", rows)


def greedy_positions(count: int, seed: int) -> tuple[Batch, torch.Tensor]:
    """Positions of games of random and greedy moves, each labelled with the position in its
    legal list of the greedy policy's move."""
    vec = VecKestrix(256, seed=seed)
    rng = numpy.random.default_rng(seed)
    parts, labels = [], []
    while sum(len(p[0]) for p in parts) < count:
        if rng.random() < 0.5:
            vec.step_random()
            continue
        batch = snapshot(vec)
        vec.step_greedy()
        chosen = torch.from_numpy(numpy.asarray(vec.actions).astype(numpy.int64))
        labels.append((batch[2] == chosen[:, None]).to(torch.int64).argmax(1))
        parts.append(batch)
    length = max(p[2].shape[1] for p in parts)
    pool = tuple(torch.cat([F.pad(p[i], (0, length - p[i].shape[1])) if i >= 2 else p[i]
                            for p in parts])[:count] for i in range(4))
    return pool, torch.cat(labels)[:count]  # type: ignore


def accuracy(net: KestrixNet, test: Batch, labels: torch.Tensor) -> float:
    hits = 0
    with torch.no_grad():
        for start in range(0, len(labels), 256):
            rows = numpy.arange(start, min(start + 256, len(labels)))
            planes, pieces, actions, legal = trim(test, rows)
            logits, _ = net(planes, pieces, actions)
            guess = logits.masked_fill(~legal, -torch.inf).argmax(1)
            hits += int((guess == labels[rows]).sum())
    return hits / len(labels)


def proxy(seconds: float, steps: int) -> None:
    torch.set_num_threads(4)
    train, train_labels = greedy_positions(20000, 1)
    test, test_labels = greedy_positions(2000, 2)
    print(f"\nImitating greedy, batch 256, Adam 1e-3, 4 threads, {len(train_labels)} training "
          f"and {len(test_labels)} held-out positions: held-out accuracy after N steps (s)")
    marks = (25, 50, 100, 200, 400, 800, 1600)
    marks = tuple(m for m in marks if m <= steps)
    print(f"{'size':8s} " + " ".join(f"{m:>14d}" for m in marks))
    for channels, blocks in SIZES:
        torch.manual_seed(0)
        net = KestrixNet(channels, blocks)
        optimiser = torch.optim.Adam(net.parameters(), lr=1e-3)
        rng = numpy.random.default_rng(0)
        cells, elapsed = [], 0.0
        for step in range(1, marks[-1] + 1):
            rows = rng.choice(len(train_labels), 256, replace=False)
            planes, pieces, actions, legal = trim(train, rows)
            start = time.perf_counter()
            logits, _ = net(planes, pieces, actions)
            loss = -masked_distribution(logits, legal).log_prob(train_labels[rows]).mean()
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            elapsed += time.perf_counter() - start
            if step in marks:
                cells.append(f"{accuracy(net, test, test_labels):.3f} ({elapsed:5.0f})")
            if elapsed > seconds:
                break
        print(f"{channels}x{blocks:<6d} " + " ".join(f"{c:>14s}" for c in cells), flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--section", default="all",
                        choices=("heads", "pieces", "sizes", "proxy", "all"))
    parser.add_argument("--seconds", type=float, default=1.0,
                        help="time of each cost measurement (default 1)")
    parser.add_argument("--proxy-seconds", type=float, default=120.0,
                        help="training time of each size in the proxy at most (default 120)")
    parser.add_argument("--proxy-steps", type=int, default=800)
    args = parser.parse_args()
    pool = random_positions(2048, 0)
    counts = pool[3].sum(1).float()
    print(f"Legal list lengths of the positions: mean {counts.mean():.0f}, "
          f"max {counts.max():.0f}")
    if args.section in ("heads", "all"):
        heads(pool, args.seconds)
    if args.section in ("pieces", "all"):
        pieces_in(pool, args.seconds)
    if args.section in ("sizes", "all"):
        sizes(pool, args.seconds)
    if args.section in ("proxy", "all"):
        proxy(args.proxy_seconds, args.proxy_steps)


if __name__ == "__main__":
    main()
