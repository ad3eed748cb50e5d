"""export_onnx: the ONNX model of a network, run by ONNX Runtime against PyTorch."""

import sys

import numpy as np
import onnx
import onnxruntime
import pytest
import torch

from kestrix_rl.nn import KestrixNet, export_onnx

from conftest import perturbed

INPUTS = [("planes", onnx.TensorProto.UINT8, ["B", 12, 20, 20]),
          ("pieces", onnx.TensorProto.UINT8, ["B", 4, 21]),
          ("actions", onnx.TensorProto.INT64, ["B", "L"])]
OUTPUTS = [("logits", onnx.TensorProto.FLOAT, ["B", "L"]),
           ("values", onnx.TensorProto.FLOAT, ["B", 4])]


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    """(the net, the path of the model exported from its saved and loaded copy)."""
    folder = tmp_path_factory.mktemp("onnx")
    net = perturbed(KestrixNet(channels=16, blocks=2, value_hidden=24)).train()
    net.save(folder / "net.pt")
    export_onnx(KestrixNet.load(folder / "net.pt"), folder / "net.onnx")
    return net, folder / "net.onnx"


def signature(values):
    return [(v.name, v.type.tensor_type.elem_type,
             [d.dim_param or d.dim_value for d in v.type.tensor_type.shape.dim]) for v in values]


def test_the_model_has_the_names_types_dynamic_axes_and_format_of_the_contract(exported):
    _, path = exported
    model = onnx.load(path)
    onnx.checker.check_model(model)
    assert signature(model.graph.input) == INPUTS
    assert signature(model.graph.output) == OUTPUTS
    assert {p.key: p.value for p in model.metadata_props} == {"kestrix_rl.format": "1"}
    # One self-contained file: no weights beside it.
    assert sorted(p.name for p in path.parent.iterdir()) == ["net.onnx", "net.pt"]


def test_onnx_runtime_matches_pytorch_on_positions_of_random_games(exported, positions):
    net, path = exported
    net.eval()
    session = onnxruntime.InferenceSession(path, providers=["CPUExecutionProvider"])
    planes, pieces, actions, legal = positions
    # The whole batch, then one position alone with its own list length: B and L both vary.
    count = int(legal[7].sum())
    for rows, length in ((slice(None), actions.shape[1]), (slice(7, 8), count)):
        feed = {"planes": planes[rows].numpy(), "pieces": pieces[rows].numpy(),
                "actions": actions[rows, :length].numpy()}
        logits, values = session.run(["logits", "values"], feed)
        with torch.no_grad():
            expected = net(planes[rows], pieces[rows], actions[rows, :length])
        assert (logits.dtype, values.dtype) == (np.float32, np.float32)
        assert logits.shape == feed["actions"].shape
        assert np.abs(logits - expected[0].numpy()).max() <= 1e-4
        assert np.abs(values - expected[1].numpy()).max() <= 1e-4
        assert np.abs(expected[0].numpy()).max() > 1e-3  # the comparison saw real logits


def test_export_leaves_the_network_as_it_was(tmp_path):
    net = KestrixNet(channels=8, blocks=1).train()
    before = {k: v.clone() for k, v in net.state_dict().items()}
    export_onnx(net, tmp_path / "net.onnx")
    assert net.training
    for key, value in net.state_dict().items():
        assert torch.equal(value, before[key]), key


def test_a_missing_onnxscript_is_an_import_error_naming_the_extra(tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "onnxscript", None)
    with pytest.raises(ImportError, match=r"onnxscript: pip install 'kestrix_rl\[torch\]'"):
        export_onnx(KestrixNet(channels=8, blocks=1), tmp_path / "net.onnx")
    assert not (tmp_path / "net.onnx").exists()
