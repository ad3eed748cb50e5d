"""Helpers shared by the tests of the PyTorch parts (scripts/test-torch.sh runs them)."""

import numpy as np
import pytest
import torch

from kestrix_rl import VecKestrix

PLANES = 12
NUM_ACTIONS = 36400


def padded_lists(flat, offsets):
    """The flat legal lists as (actions int64 (B, L), legal bool (B, L)), L the longest list."""
    counts = np.diff(offsets)
    legal = np.arange(max(int(counts.max()), 1))[None, :] < counts[:, None]
    actions = np.zeros(legal.shape, np.int64)
    actions[legal] = flat
    return actions, legal


def random_positions(count, seed, turns=64):
    """(planes, pieces, actions, legal) tensors of `count` positions of random games, game i's
    after i * turns // count turns, so that the lists have the lengths of every stage of play."""
    vec = VecKestrix(count, seed=seed)
    stage = np.arange(count) * turns // count
    planes = np.zeros((count, PLANES, 20, 20), np.uint8)
    pieces = np.zeros((count, 4, 21), np.uint8)
    lists = [None] * count
    for turn in range(turns):
        offsets = np.asarray(vec.legal_offsets)
        for game in np.flatnonzero(stage == turn):
            planes[game] = np.asarray(vec.planes)[game].reshape(PLANES, 20, 20)
            pieces[game] = np.asarray(vec.pieces)[game]
            lists[game] = np.asarray(vec.legal_actions)[offsets[game]:offsets[game + 1]].copy()
        vec.step_random()
    actions, legal = padded_lists(np.concatenate(lists), np.cumsum([0] + [len(a) for a in lists]))
    return tuple(torch.from_numpy(a) for a in (planes, pieces, actions, legal))


@pytest.fixture(scope="session")
def positions():
    return random_positions(64, seed=5, turns=64)


def perturbed(net, seed=0, scale=0.05):
    """`net` with every parameter moved by noise, so that no block starts as the identity and no
    head at zero: a comparison of two evaluations then sees every layer."""
    generator = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        for parameter in net.parameters():
            parameter.add_(torch.randn(parameter.shape, generator=generator) * scale)
    return net.eval()
