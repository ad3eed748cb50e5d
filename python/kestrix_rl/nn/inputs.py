"""The network's inputs as torch tensors."""

from __future__ import annotations

from typing import Any, NamedTuple

import numpy
import torch


class TensorInputs(NamedTuple):
    """`kestrix_rl.net_inputs.NetInputs` as tensors: planes uint8 (B, 12, 20, 20), pieces uint8
    (B, 4, 21), actions int64 (B, L), legal bool (B, L)."""

    planes: torch.Tensor
    pieces: torch.Tensor
    actions: torch.Tensor
    legal: torch.Tensor


def inputs(source: Any, device: torch.device | str | None = None) -> TensorInputs:
    """`kestrix_rl.net_inputs.inputs(source)` as tensors on `device` (the CPU by default): the
    CPU tensors share the arrays' memory where the arrays may be written, and are copies of
    read-only ones (a batch's views), which torch cannot share."""
    from kestrix_rl.net_inputs import inputs as net_inputs

    return TensorInputs(*(_tensor(array, device) for array in net_inputs(source)))


def _tensor(array: numpy.ndarray, device: torch.device | str | None) -> torch.Tensor:
    if not array.flags.writeable:
        array = array.copy()
    return torch.from_numpy(array).to(device) if device is not None else torch.from_numpy(array)
