"""export_onnx: the network as the ONNX model that kestrix_rl.onnx runs."""

from __future__ import annotations

import contextlib
import copy
import logging
import os
import warnings
from collections.abc import Iterator

import torch

from kestrix_rl.nn.net import AGENTS, BOARD, PIECE_TYPES, PLANES, KestrixNet

# metadata_props["kestrix_rl.format"] of the models written here: the contract of inputs
# planes uint8 [B, 12, 20, 20], pieces uint8 [B, 4, 21], actions int64 [B, L] and outputs logits
# float32 [B, L], values float32 [B, 4].
ONNX_FORMAT = "1"
INPUT_NAMES = ("planes", "pieces", "actions")
OUTPUT_NAMES = ("logits", "values")


def export_onnx(net: KestrixNet, path: str | os.PathLike[str]) -> None:
    """Writes `net` to `path` as one self-contained ONNX file, its batch size B and list length
    L dynamic. The net itself is left as it was (a copy on the CPU is exported). PyTorch's
    exporter needs onnxscript, which the `torch` extra installs."""
    try:
        import onnxscript  # noqa: F401
    except ImportError as error:
        raise ImportError(
            "export_onnx needs onnxscript: pip install 'kestrix_rl[torch]'"
        ) from error
    exported = copy.deepcopy(net).cpu().eval()
    # Distinct example sizes, none of them 1, so that the exporter specialises neither axis.
    example = (
        torch.zeros(2, PLANES, BOARD, BOARD, dtype=torch.uint8),
        torch.zeros(2, AGENTS, PIECE_TYPES, dtype=torch.uint8),
        torch.zeros(2, 3, dtype=torch.int64),
    )
    batch, length = torch.export.Dim("B"), torch.export.Dim("L")
    with torch.no_grad(), _quiet_exporter():
        program = torch.onnx.export(
            exported,
            example,
            input_names=list(INPUT_NAMES),
            output_names=list(OUTPUT_NAMES),
            dynamic_shapes={"planes": {0: batch}, "pieces": {0: batch},
                            "actions": {0: batch, 1: length}},
            dynamo=True,
            verbose=False,
        )
        program.model.metadata_props["kestrix_rl.format"] = ONNX_FORMAT
        program.save(os.fspath(path), external_data=False)


@contextlib.contextmanager
def _quiet_exporter() -> Iterator[None]:
    """Silences what the exporter says about itself and nothing the caller could act on: that
    torchvision's operators are not registered, that B is named once though two inputs share
    it, and its own use of a deprecated pytree class."""
    registration = logging.getLogger("torch.onnx._internal.exporter._registration")
    level = registration.level
    registration.setLevel(logging.ERROR)
    try:
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", message=".*The axis name: ", category=UserWarning)
            warnings.filterwarnings("ignore", message=".*LeafSpec", category=FutureWarning)
            yield
    finally:
        registration.setLevel(level)
