"""`KestrixRLModule`, RLlib's module on `kestrix_rl.nn.KestrixNet` (needs torch and ray[rllib]);
`kestrix_rl.rllib` imports it only when it is asked for.

The network computes logits for the mover's legal actions alone, read from the observation's
action mask; RLlib's categorical distribution over the action space gets them back at their
action indices, with every other index at RLlib's FLOAT_MIN, so that no layer is as wide as
the 36,400 actions. The value is the network's value of the mover, entry 0 of its four.
"""

from __future__ import annotations

from typing import Any

import torch
from ray.rllib.core.columns import Columns
from ray.rllib.core.rl_module.apis.value_function_api import ValueFunctionAPI
from ray.rllib.core.rl_module.torch.torch_rl_module import TorchRLModule
from ray.rllib.utils.torch_utils import FLOAT_MIN

from kestrix_rl.nn import KestrixNet, masked_distribution

Batch = dict[str, Any]


def legal_lists(mask: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
    """The padded (actions, legal) pair of the masks (B, 36400), as `kestrix_rl.net_inputs`
    gives it. A row with no legal action, the last observation of an episode, gets action 0 as
    legal: a step that ends an episode is followed by one whose action is not played (RLlib
    asks for it), and the distribution must have an entry to draw."""
    mask = mask > 0
    mask[:, 0] |= ~mask.any(dim=1)
    counts = mask.sum(dim=1)
    rows, columns = mask.nonzero(as_tuple=True)
    starts = torch.cumsum(counts, 0) - counts
    positions = torch.arange(len(rows), device=mask.device) - starts[rows]
    width = int(counts.max())
    actions = torch.zeros((len(mask), width), dtype=torch.int64, device=mask.device)
    legal = torch.zeros((len(mask), width), dtype=torch.bool, device=mask.device)
    actions[rows, positions] = columns
    legal[rows, positions] = True
    return actions, legal


def net_inputs(observations: Batch) -> tuple[torch.Tensor, torch.Tensor, torch.Tensor,
                                              torch.Tensor]:
    """(planes (B, 12, 20, 20), pieces (B, 4, 21), actions, legal) of a batch of observations:
    the seat environments' ("observation", channels first) or `rllib_env`'s ("observations",
    channels last), both with "pieces"."""
    if "pieces" not in observations:
        raise ValueError("KestrixRLModule needs the observations' 'pieces': make the environment "
                         "with pieces=True (rllib_env with the config's 'pieces': True)")
    if "observation" in observations:
        planes = observations["observation"]
    else:
        planes = observations["observations"].permute(0, 3, 1, 2)
    return (planes.float(), observations["pieces"].float(),
            *legal_lists(observations["action_mask"]))


class KestrixRLModule(TorchRLModule, ValueFunctionAPI):
    """RLlib's module for PPO on `KestrixNet` (see the module's documentation). Its
    `model_config["net"]` holds the network's keyword arguments."""

    def setup(self) -> None:
        self.net = KestrixNet(**dict((self.model_config or {}).get("net", {})))

    def _forward_inference(self, batch: Batch, **kwargs: Any) -> Batch:
        """The legal action of highest logit (the first on ties)."""
        planes, pieces, actions, legal = net_inputs(batch[Columns.OBS])
        logits, _ = self.net(planes, pieces, actions)
        best = logits.masked_fill(~legal, float("-inf")).argmax(dim=1, keepdim=True)
        return {Columns.ACTIONS: actions.gather(1, best)[:, 0]}

    def _forward_exploration(self, batch: Batch, **kwargs: Any) -> Batch:
        """An action drawn over the legal list, which is far cheaper than a draw over the whole
        action space, with its log-probability and the logits PPO's loss reads."""
        planes, pieces, actions, legal = net_inputs(batch[Columns.OBS])
        logits, _ = self.net(planes, pieces, actions)
        distribution = masked_distribution(logits, legal)
        drawn = distribution.sample()
        return {
            Columns.ACTIONS: actions.gather(1, drawn[:, None])[:, 0],
            Columns.ACTION_LOGP: distribution.log_prob(drawn),
            Columns.ACTION_DIST_INPUTS: self._over_the_space(logits, actions, legal),
        }

    def _forward_train(self, batch: Batch, **kwargs: Any) -> Batch:
        planes, pieces, actions, legal = net_inputs(batch[Columns.OBS])
        logits, values = self.net(planes, pieces, actions)
        return {
            Columns.ACTION_DIST_INPUTS: self._over_the_space(logits, actions, legal),
            Columns.EMBEDDINGS: values[:, 0],
        }

    def compute_values(self, batch: Batch, embeddings: Any = None) -> torch.Tensor:
        if embeddings is not None:
            return embeddings
        planes, pieces, actions, _ = net_inputs(batch[Columns.OBS])
        return self.net(planes, pieces, actions)[1][:, 0]

    def _over_the_space(self, logits: torch.Tensor, actions: torch.Tensor,
                        legal: torch.Tensor) -> torch.Tensor:
        """The logits of the legal lists at their action indices, FLOAT_MIN elsewhere: the
        inputs of RLlib's categorical distribution over the action space."""
        rows, positions = legal.nonzero(as_tuple=True)
        grid = torch.full((len(logits), self.action_space.n), FLOAT_MIN, dtype=logits.dtype,
                          device=logits.device)
        return grid.index_put((rows, actions[rows, positions]), logits[rows, positions])
