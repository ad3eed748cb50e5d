"""Small ONNX models of the network contract, built with onnx.helper (no PyTorch), and the
same networks computed in numpy to check what ONNX Runtime returns.

The network: the policy head a 1x1 convolution of the 12 planes to the 91 orientations, read at
each listed action `o * 400 + r * 20 + c`; the value head a linear map of the planes' means and
the pieces held. Keyword arguments break the contract one way at a time, for the load checks.
"""

from typing import NamedTuple

import numpy as np
import pytest

onnx = pytest.importorskip("onnx")
from onnx import TensorProto, helper, numpy_helper  # noqa: E402

ORIENTATIONS = 91
FLOAT, UINT8, INT64 = TensorProto.FLOAT, TensorProto.UINT8, TensorProto.INT64


class Weights(NamedTuple):
    conv: np.ndarray  # (91, 12)
    bias: np.ndarray  # (91,)
    planes_values: np.ndarray  # (12, 4)
    pieces_values: np.ndarray  # (84, 4)


def weights(seed=0, scale=1.0, channels=12, values=4):
    rng = np.random.default_rng(seed)
    return Weights(*(scale * rng.standard_normal(shape).astype(np.float32) for shape in
                     ((ORIENTATIONS, channels), (ORIENTATIONS,), (channels, values),
                      (84, values))))


def reference(w, planes, pieces, actions):
    """The network's (logits, values) in numpy."""
    planes = np.asarray(planes, np.float32).reshape(len(planes), -1, 400)
    grid = (np.einsum("oc,bcx->box", w.conv, planes) + w.bias[:, None]).reshape(len(planes), -1)
    logits = np.take_along_axis(grid, np.asarray(actions), axis=1)
    values = planes.mean(axis=2) @ w.planes_values
    values += np.asarray(pieces, np.float32).reshape(len(pieces), -1) @ w.pieces_values
    return logits, values


def write(path, *, seed=0, scale=1.0, nan=None, format="1", planes=(UINT8, ["B", 12, 20, 20]),
          pieces=(UINT8, ["B", 4, 21]), actions=("actions", INT64, ["B", "L"]), values=4,
          outputs=("logits", "values"), extra_input=False):
    """Writes the network to `path` and returns its `Weights`. `nan` ("logits" or "values")
    makes that output NaN; the other keywords change the declared arrays."""
    w = weights(seed, scale, planes[1][1], values)
    const = [numpy_helper.from_array(np.asarray(a), name) for name, a in (
        ("conv", w.conv[:, :, None, None]), ("bias", w.bias), ("pv", w.planes_values),
        ("qv", w.pieces_values), ("flat", np.array([0, -1], np.int64)))]
    if nan is not None:
        const.append(numpy_helper.from_array(np.array(np.nan, np.float32), "nan"))
    node = helper.make_node
    nodes = [
        node("Cast", ["planes"], ["p"], to=FLOAT),
        node("Conv", ["p", "conv", "bias"], ["grid"]),
        node("Reshape", ["grid", "flat"], ["grid_flat"]),
        node("GatherElements", ["grid_flat", actions[0]], ["logits_raw"], axis=1),
        node("ReduceMean", ["p"], ["mean"], axes=[2, 3], keepdims=0),
        node("MatMul", ["mean", "pv"], ["from_planes"]),
        node("Cast", ["pieces"], ["q"], to=FLOAT),
        node("Reshape", ["q", "flat"], ["q_flat"]),
        node("MatMul", ["q_flat", "qv"], ["from_pieces"]),
        node("Add", ["from_planes", "from_pieces"], ["values_raw"]),
    ]
    for name in ("logits", "values"):
        nodes.append(node("Mul" if nan == name else "Identity",
                          [f"{name}_raw", "nan"] if nan == name else [f"{name}_raw"], [name]))
    declared = [helper.make_tensor_value_info("planes", *planes),
                helper.make_tensor_value_info("pieces", *pieces),
                helper.make_tensor_value_info(*actions)]
    if extra_input:
        declared.append(helper.make_tensor_value_info("temperature", FLOAT, [1]))
    shapes = {"logits": ["B", "L"], "values": ["B", values]}
    graph = helper.make_graph(nodes, "net", declared,
                              [helper.make_tensor_value_info(n, FLOAT, shapes[n]) for n in outputs],
                              const)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    if format is not None:
        helper.set_model_props(model, {"kestrix_rl.format": format})
    onnx.save(model, str(path))
    return w
