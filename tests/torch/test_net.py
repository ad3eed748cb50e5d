"""KestrixNet: the action order of its logits and the contract of its inputs and outputs."""

import pytest
import torch

from kestrix_rl.nn import KestrixNet

from conftest import NUM_ACTIONS, perturbed


def one_hot_net():
    """A net with every parameter 0 but the stem's centre tap from plane 0 to channel 0, which
    the zeroed blocks pass on unchanged: feature channel 0 is plane 0."""
    net = KestrixNet(channels=8, blocks=2)
    with torch.no_grad():
        for parameter in net.parameters():
            parameter.zero_()
        net.stem.weight[0, 0, 1, 1] = 1.0
    return net.eval()


@pytest.mark.parametrize(
    "orientation, row, col",
    [(0, 0, 0), (0, 0, 19), (0, 19, 0), (90, 19, 19), (90, 0, 0), (1, 0, 1), (45, 7, 13)],
    ids=lambda v: str(v),
)
def test_the_logit_of_orientation_row_col_is_read_at_index_o_400_r_20_c(orientation, row, col):
    # Channel 0 of the features is plane 0, which is 1 at one cell of each row of the batch,
    # and only the orientation's weight reads it: exactly one action of the 36,400 has logit 1.
    net = one_hot_net()
    with torch.no_grad():
        net.orientation_weight[orientation, 0] = 1.0
    cells = [(row, col), (19 - row, 19 - col)]
    planes = torch.zeros(2, 12, 20, 20, dtype=torch.uint8)
    for b, (r, c) in enumerate(cells):
        planes[b, 0, r, c] = 1
    actions = torch.arange(NUM_ACTIONS).repeat(2, 1)
    with torch.no_grad():
        logits, _ = net(planes, torch.zeros(2, 4, 21, dtype=torch.uint8), actions)
    for b, (r, c) in enumerate(cells):
        expected = orientation * 400 + r * 20 + c
        assert torch.nonzero(logits[b] == logits[b].max()).flatten().tolist() == [expected]
        assert float(logits[b, expected]) == 1.0


def test_outputs_are_float32_of_the_list_and_agent_shapes_and_uint8_reads_as_float(positions):
    planes, pieces, actions, legal = positions
    net = perturbed(KestrixNet(channels=16, blocks=1))
    with torch.no_grad():
        logits, values = net(planes, pieces, actions)
        as_float = net(planes.float(), pieces.float(), actions)
    assert (logits.dtype, logits.shape) == (torch.float32, actions.shape)
    assert (values.dtype, values.shape) == (torch.float32, (len(actions), 4))
    torch.testing.assert_close(as_float, (logits, values), rtol=0, atol=0)


def test_a_row_does_not_depend_on_the_rest_of_the_batch_or_its_padding(positions):
    # The flat cell table the logits are gathered from holds every row of the batch: a row
    # must read its own cells, whatever else is in the batch and however long its padding.
    planes, pieces, actions, legal = positions
    net = perturbed(KestrixNet(channels=16, blocks=1))
    with torch.no_grad():
        logits, values = net(planes, pieces, actions)
        for b in (0, 31, 63):
            count = int(legal[b].sum())
            alone, value = net(planes[b:b + 1], pieces[b:b + 1], actions[b:b + 1, :count])
            torch.testing.assert_close(alone[0], logits[b, :count])
            torch.testing.assert_close(value[0], values[b])


def test_save_and_load_keep_sizes_and_weights(tmp_path, positions):
    planes, pieces, actions, _ = positions
    net = perturbed(KestrixNet(channels=12, blocks=3, value_hidden=20))
    net.save(tmp_path / "net.pt")
    loaded = KestrixNet.load(tmp_path / "net.pt").eval()
    assert loaded.config == {"channels": 12, "blocks": 3, "value_hidden": 20}
    with torch.no_grad():
        torch.testing.assert_close(loaded(planes, pieces, actions), net(planes, pieces, actions),
                                   rtol=0, atol=0)
