"""The network's inputs as torch tensors."""

from __future__ import annotations

from typing import Any, NamedTuple

import numpy
import torch

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.net_inputs import inputs as net_inputs

NUM_ACTIONS = PyKestrix.num_actions


class TensorInputs(NamedTuple):
    """`kestrix_rl.net_inputs.NetInputs` as tensors: planes uint8 (B, 12, 20, 20), pieces uint8
    (B, 4, 21), actions int64 (B, L), legal bool (B, L)."""

    planes: torch.Tensor
    pieces: torch.Tensor
    actions: torch.Tensor
    legal: torch.Tensor


def inputs(
    source: Any, device: torch.device | str | None = None, rows: Any = None
) -> TensorInputs:
    """`kestrix_rl.net_inputs.inputs(source, rows)` as tensors on `device` (the CPU by
    default). On the CPU they share the arrays' memory where the arrays may be written; the
    read-only ones (a game's observation bytes, a batch's views), which torch cannot share, are
    copied."""
    return TensorInputs(*(_tensor(array, device) for array in net_inputs(source, rows)))


def legal_lists(masks: Any) -> tuple[torch.Tensor, torch.Tensor]:
    """The padded (actions, legal) pair of the action masks `masks` (B, 36400), a tensor or an
    array, as `kestrix_rl.net_inputs.from_masks` gives it, computed by torch on the masks'
    device: a row that marks nothing is all False."""
    if isinstance(masks, numpy.ndarray) and not masks.flags.writeable:
        masks = masks.copy()  # torch takes no read-only arrays
    masks = torch.as_tensor(masks).reshape(-1, NUM_ACTIONS) != 0
    rows, columns = masks.nonzero(as_tuple=True)
    counts = masks.sum(dim=1)
    width = max(1, int(counts.max())) if len(masks) else 1
    positions = torch.arange(len(rows), device=masks.device) - (counts.cumsum(0) - counts)[rows]
    actions = torch.zeros((len(masks), width), dtype=torch.int64, device=masks.device)
    legal = torch.zeros((len(masks), width), dtype=torch.bool, device=masks.device)
    actions[rows, positions] = columns
    legal[rows, positions] = True
    return actions, legal


def _tensor(array: numpy.ndarray, device: torch.device | str | None) -> torch.Tensor:
    if not array.flags.writeable:
        array = array.copy()
    return torch.from_numpy(array).to(device) if device is not None else torch.from_numpy(array)
