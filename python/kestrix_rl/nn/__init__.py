"""The policy-value network for the action grid, in PyTorch (needs the `torch` extra).

`KestrixNet` reads the twelve observation planes and the pieces every agent still holds, and
gives a logit for each action of a legal list and a value for each agent; `masked_distribution`
is the policy over a batch's padded legal lists, `inputs` turns games, batches and observations
into the network's tensors, `legal_lists` action masks into padded legal lists, and `export_onnx` writes the network as the ONNX model that
`kestrix_rl.onnx` runs without PyTorch.
"""

try:
    import torch as _torch  # noqa: F401
except ImportError as error:
    raise ImportError("kestrix_rl.nn needs PyTorch: pip install 'kestrix_rl[torch]'") from error
try:
    import numpy as _numpy  # noqa: F401
except ImportError as error:
    raise ImportError("kestrix_rl.nn needs numpy: pip install 'kestrix_rl[torch]'") from error

from kestrix_rl.nn.distribution import masked_distribution
from kestrix_rl.nn.export import ONNX_FORMAT, export_onnx
from kestrix_rl.nn.net import KestrixNet
from kestrix_rl.nn.tensors import TensorInputs, inputs, legal_lists

__all__ = ["ONNX_FORMAT", "KestrixNet", "TensorInputs", "export_onnx", "inputs",
           "legal_lists", "masked_distribution"]
