"""`KestrixRLModule`, RLlib's module on `kestrix_rl.nn.KestrixNet` (needs torch and ray[rllib]);
`kestrix_rl.rllib` imports it only when it is asked for.

The network computes logits for the mover's legal actions alone, read from the observation's
action mask, and the module draws among them: nothing it computes, and nothing RLlib keeps or
normalises, is as wide as the 36,400 actions. Its distributions say so to RLlib:
`LegalListCategorical`, the policy over a batch's padded legal lists, for the learner; and
`DrawnAction`, all that a runner keeps of its draw (the action and its log-probability), whose
KL divergence to the learner's policy is estimated from that draw. The value is the network's
value of the mover, entry 0 of its four.
"""

from __future__ import annotations

from typing import Any

import torch
from ray.rllib.core.columns import Columns
from ray.rllib.core.distribution.distribution import Distribution
from ray.rllib.core.rl_module.apis.value_function_api import ValueFunctionAPI
from ray.rllib.core.rl_module.torch.torch_rl_module import TorchRLModule

from kestrix_rl.nn import KestrixNet, masked_distribution
from kestrix_rl.nn import legal_lists as nn_legal_lists

Batch = dict[str, Any]


def legal_lists(mask: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
    """The padded (actions, legal) pair of the masks (B, 36400), as `kestrix_rl.net_inputs`
    gives it. A row with no legal action, the last observation of an episode, gets action 0 as
    legal: a step that ends an episode is followed by one whose action is not played (RLlib
    asks for it), and the distribution must have an entry to draw."""
    actions, legal = nn_legal_lists(mask)
    legal[:, 0] = True  # false only in a row that marks nothing, whose padding is action 0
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


class LegalListCategorical(Distribution):
    """The policy over each row's legal list. Its inputs (B, 3 L) are the logits, the action
    indices and the legal flags of the padded lists side by side, the actions and flags as
    floats: L follows the batch's longest list, which the learner's batch alone fixes."""

    def __init__(self, logits: torch.Tensor, actions: torch.Tensor, legal: torch.Tensor) -> None:
        self.actions, self.legal = actions, legal
        self.policy = masked_distribution(logits, legal)

    @classmethod
    def from_logits(cls, logits: torch.Tensor, **kwargs: Any) -> LegalListCategorical:
        scores, actions, legal = logits.chunk(3, dim=1)
        return cls(scores, actions.long(), legal > 0)

    @staticmethod
    def inputs(logits: torch.Tensor, actions: torch.Tensor, legal: torch.Tensor) -> torch.Tensor:
        return torch.cat([logits, actions.to(logits.dtype), legal.to(logits.dtype)], dim=1)

    def logp(self, value: torch.Tensor, **kwargs: Any) -> torch.Tensor:
        """The log-probability of the action indices `value` (B,), each on its row's list."""
        at = (self.actions == value[:, None].long()) & self.legal
        return self.policy.log_prob(at.to(torch.uint8).argmax(dim=1))

    def entropy(self, **kwargs: Any) -> torch.Tensor:
        return self.policy.entropy()

    def kl(self, other: Distribution, **kwargs: Any) -> torch.Tensor:
        if not isinstance(other, LegalListCategorical):
            raise TypeError(f"no KL divergence to {type(other).__name__}")
        return torch.distributions.kl_divergence(self.policy, other.policy)

    def sample(self, *, sample_shape: Any = None, **kwargs: Any) -> torch.Tensor:
        return self.actions.gather(1, self.policy.sample()[:, None])[:, 0]

    def rsample(self, *, sample_shape: Any = None, **kwargs: Any) -> torch.Tensor:
        raise NotImplementedError("a categorical distribution has no reparametrised sample")

    @staticmethod
    def required_input_dim(space: Any, **kwargs: Any) -> int:
        raise NotImplementedError("the width follows the batch's longest legal list")


class DrawnAction(Distribution):
    """What a runner keeps of its draw: inputs (B, 2), the action index (as a float) and its
    log-probability. Its KL divergence to a policy q is the estimate (r - 1) - log r, r being
    q's probability of the action over its own: unbiased, never negative, and 0 for the policy
    that drew."""

    def __init__(self, actions: torch.Tensor, logp: torch.Tensor) -> None:
        self.actions, self.drawn_logp = actions, logp

    @classmethod
    def from_logits(cls, logits: torch.Tensor, **kwargs: Any) -> DrawnAction:
        return cls(logits[:, 0].long(), logits[:, 1])

    @staticmethod
    def inputs(actions: torch.Tensor, logp: torch.Tensor) -> torch.Tensor:
        return torch.stack([actions.to(logp.dtype), logp], dim=1)

    def logp(self, value: torch.Tensor, **kwargs: Any) -> torch.Tensor:
        return self.drawn_logp

    def kl(self, other: Distribution, **kwargs: Any) -> torch.Tensor:
        log_ratio = other.logp(self.actions) - self.drawn_logp
        return torch.expm1(log_ratio) - log_ratio

    def sample(self, *, sample_shape: Any = None, **kwargs: Any) -> torch.Tensor:
        return self.actions

    def to_deterministic(self) -> DrawnAction:
        return self

    def entropy(self, **kwargs: Any) -> torch.Tensor:
        raise NotImplementedError("one drawn action tells no entropy")

    def rsample(self, *, sample_shape: Any = None, **kwargs: Any) -> torch.Tensor:
        raise NotImplementedError("a drawn action has no reparametrised sample")

    @staticmethod
    def required_input_dim(space: Any, **kwargs: Any) -> int:
        return 2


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
        """An action drawn over the legal list, with its log-probability, both of which the
        runner keeps for PPO's loss."""
        planes, pieces, actions, legal = net_inputs(batch[Columns.OBS])
        logits, _ = self.net(planes, pieces, actions)
        policy = masked_distribution(logits, legal)
        drawn = policy.sample()
        chosen, logp = actions.gather(1, drawn[:, None])[:, 0], policy.log_prob(drawn)
        return {
            Columns.ACTIONS: chosen,
            Columns.ACTION_LOGP: logp,
            Columns.ACTION_DIST_INPUTS: DrawnAction.inputs(chosen, logp),
        }

    def _forward_train(self, batch: Batch, **kwargs: Any) -> Batch:
        planes, pieces, actions, legal = net_inputs(batch[Columns.OBS])
        logits, values = self.net(planes, pieces, actions)
        return {
            Columns.ACTION_DIST_INPUTS: LegalListCategorical.inputs(logits, actions, legal),
            Columns.EMBEDDINGS: values[:, 0],
        }

    def compute_values(self, batch: Batch, embeddings: Any = None) -> torch.Tensor:
        if embeddings is not None:
            return embeddings
        planes, pieces, actions, _ = net_inputs(batch[Columns.OBS])
        return self.net(planes, pieces, actions)[1][:, 0]

    def get_train_action_dist_cls(self) -> type[Distribution]:
        return LegalListCategorical

    def get_exploration_action_dist_cls(self) -> type[Distribution]:
        return DrawnAction

    def get_inference_action_dist_cls(self) -> type[Distribution]:
        return DrawnAction
