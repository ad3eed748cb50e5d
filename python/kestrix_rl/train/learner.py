"""The learner: the network fitted to the replay buffer's visit shares and outcomes."""

from __future__ import annotations

from typing import Any, NamedTuple

import torch

from kestrix_rl.nn import KestrixNet, masked_distribution
from kestrix_rl.train.replay import Batch


class Losses(NamedTuple):
    policy: float
    """The cross-entropy of the network's policy over the legal list against the visit shares."""
    value: float
    """The squared error of the four values, summed over the agents."""


class Learner:
    """Adam on `net` with learning rate `lr` and weight decay `weight_decay`."""

    def __init__(self, net: KestrixNet, lr: float = 1e-3, weight_decay: float = 1e-4) -> None:
        self.net = net
        self.optimizer = torch.optim.AdamW(net.parameters(), lr=lr, weight_decay=weight_decay)

    def step(self, batch: Batch) -> Losses:
        """One gradient step on `batch`; the losses before it."""
        self.net.train()
        planes, pieces, actions, legal, policy, values = (torch.from_numpy(a) for a in batch)
        logits, predicted = self.net(planes, pieces, actions)
        log_policy = masked_distribution(logits, legal).logits.masked_fill(~legal, 0.0)
        policy_loss = -(policy * log_policy).sum(dim=1).mean()
        value_loss = ((predicted - values) ** 2).sum(dim=1).mean()
        self.optimizer.zero_grad(set_to_none=True)
        (policy_loss + value_loss).backward()
        self.optimizer.step()
        return Losses(policy_loss.item(), value_loss.item())

    def state(self) -> dict[str, Any]:
        return {"net": self.net.state_dict(), "optimizer": self.optimizer.state_dict()}

    def set_state(self, state: dict[str, Any]) -> None:
        self.net.load_state_dict(state["net"])
        self.optimizer.load_state_dict(state["optimizer"])
