"""masked_distribution: the policy over padded legal lists."""

import pytest
import torch
from torch.distributions import Categorical

from kestrix_rl.nn import masked_distribution

# Rows of different lengths; the padding holds large logits, which must count for nothing.
LISTS = [[0.5, -1.0, 2.0], [3.0], [-0.25, 0.0, 0.75, 1.5, -2.0]]
PAD = 50.0
LENGTH = max(map(len, LISTS))


@pytest.fixture
def padded():
    logits = torch.full((len(LISTS), LENGTH), PAD)
    legal = torch.zeros(len(LISTS), LENGTH, dtype=torch.bool)
    for b, row in enumerate(LISTS):
        logits[b, :len(row)] = torch.tensor(row)
        legal[b, :len(row)] = True
    return logits.requires_grad_(), legal


def test_entropy_and_log_prob_are_those_over_the_unpadded_lists(padded):
    logits, legal = padded
    dist = masked_distribution(logits, legal)
    assert dist.logits.shape == logits.shape
    # log_prob of every position of every row: (LENGTH, rows).
    every = dist.log_prob(torch.arange(LENGTH)[:, None].expand(LENGTH, len(LISTS)))
    for b, row in enumerate(LISTS):
        alone = Categorical(logits=torch.tensor(row))
        torch.testing.assert_close(dist.entropy()[b], alone.entropy())
        torch.testing.assert_close(every[:len(row), b], alone.log_prob(torch.arange(len(row))))
        assert torch.all(every[len(row):, b] == -torch.inf)


def test_gradients_are_finite_and_zero_at_the_padding(padded):
    # A -inf in the logits must not turn into NaN in the backward pass of the entropy, which
    # multiplies log-probabilities by probabilities.
    logits, legal = padded
    dist = masked_distribution(logits, legal)
    first = torch.zeros(len(LISTS), dtype=torch.long)
    (dist.entropy().sum() + dist.log_prob(first).sum()).backward()
    assert torch.all(torch.isfinite(logits.grad))
    assert torch.all(logits.grad[~legal] == 0)
    assert torch.any(logits.grad[legal] != 0)


def test_samples_are_legal_positions_only(padded):
    logits, legal = padded
    torch.manual_seed(0)
    samples = masked_distribution(logits.detach(), legal).sample((2000,))
    assert torch.all(legal.gather(1, samples.T))
    # Every legal position of the longest row is drawn.
    assert set(samples[:, 2].tolist()) == set(range(len(LISTS[2])))
