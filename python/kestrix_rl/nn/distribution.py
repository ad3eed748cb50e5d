"""The policy over a batch's padded legal lists."""

import torch
from torch.distributions import Categorical


def masked_distribution(logits: torch.Tensor, legal: torch.Tensor) -> Categorical:
    """A Categorical over the L entries of each row of `logits` (B, L), the entries where `legal`
    (B, L, bool) is False at -inf, so they are never drawn and add nothing to the entropy.
    A sample is a position in the row: `actions[b, sample[b]]` is the action index. Each row
    needs at least one legal entry."""
    return Categorical(logits=logits.masked_fill(~legal, -torch.inf))
