"""kestrix_rl.nn.inputs: the network inputs as tensors."""

import numpy as np
import torch

from kestrix_rl import PyKestrix, VecKestrix
from kestrix_rl.net_inputs import inputs as net_inputs
from kestrix_rl.nn import KestrixNet, inputs

DTYPES = (torch.uint8, torch.uint8, torch.int64, torch.bool)


def test_tensors_hold_the_arrays_of_net_inputs_for_batches_and_games():
    vec = VecKestrix(5, seed=3)
    vec.step_random(steps=9)
    games = [vec.copy_game(i) for i in range(5)]
    for source, rows in ((vec, None), (vec, [4, 1]), (games, None), (PyKestrix(), None)):
        arrays = net_inputs(source, rows)
        tensors = inputs(source, device="cpu", rows=rows)
        assert tuple(t.dtype for t in tensors) == DTYPES
        for tensor, array in zip(tensors, arrays):
            assert np.array_equal(tensor.numpy(), array)


def test_writable_arrays_are_shared_and_the_tensors_feed_the_network():
    observation = {"observation": np.zeros((2, 12, 20, 20), np.int8),
                   "action_mask": np.zeros((2, 36400), np.int8),
                   "pieces": np.ones((2, 4, 21), np.int8)}
    observation["action_mask"][:, [7, 401]] = 1
    tensors = inputs(observation)
    observation["observation"][1, 3, 4, 5] = 1
    assert tensors.planes[1, 3, 4, 5] == 1
    logits, values = KestrixNet(channels=8, blocks=1)(*tensors[:3])
    assert tensors.actions.tolist() == [[7, 401], [7, 401]]
    assert logits.shape == (2, 2) and values.shape == (2, 4)
