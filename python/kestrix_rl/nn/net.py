"""KestrixNet: a residual convolutional torso over the board, a policy head read at the legal
actions only, and a value head with one output per agent."""

from __future__ import annotations

import os
from typing import Any

import torch
from torch import nn

BOARD = 20
CELLS = BOARD * BOARD
ORIENTATIONS = 91
PLANES = 12
AGENTS = 4
PIECE_TYPES = 21


class Block(nn.Module):
    """x + conv(relu(conv(x))), then relu. The second convolution starts at zero, so that a
    block starts as the identity and a deep torso trains without normalisation layers, which a
    batch of one (a search's leaf, a rollout's step) could not feed."""

    def __init__(self, channels: int) -> None:
        super().__init__()
        self.conv1 = nn.Conv2d(channels, channels, 3, padding=1)
        self.conv2 = nn.Conv2d(channels, channels, 3, padding=1)
        nn.init.zeros_(self.conv2.weight)
        nn.init.zeros_(self.conv2.bias)

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        return torch.relu(x + self.conv2(torch.relu(self.conv1(x))))


class KestrixNet(nn.Module):
    """The policy-value network of one position in the mover's frame.

    `forward(planes, pieces, actions) -> (logits, values)`: planes (B, 12, 20, 20) uint8 or
    float, channel 4 * k + j plane k (covered, corners, blocked) of the agent j places after the
    mover; pieces (B, 4, 21) uint8 or float, 1 where that agent still holds the piece type;
    actions (B, L) int64, action indices. logits (B, L) float32 is the logit of each
    `actions[b, l]`, read at orientation `a // 400`, row `a % 400 // 20`, col `a % 20`; padded
    entries get logits too, to be ignored by the caller. values (B, 4) float32 has one value a
    agent in the mover's relative order (entry j for agent (mover + j) % 4), unsquashed.

    The torso is `blocks` residual blocks of `channels` 3x3 convolutions; the pieces enter
    through a linear layer added to the first convolution's output at every cell, beside a
    learnt bias per cell and channel that tells the cells apart. An action's logit is the dot
    product of its orientation's weights with the torso's features at its anchor cell, computed
    at the listed actions only.
    """

    def __init__(self, channels: int = 64, blocks: int = 4, value_hidden: int = 64) -> None:
        super().__init__()
        self.config = {"channels": channels, "blocks": blocks, "value_hidden": value_hidden}
        self.stem = nn.Conv2d(PLANES, channels, 3, padding=1)
        self.stem_pieces = nn.Linear(AGENTS * PIECE_TYPES, channels, bias=False)
        self.stem_cells = nn.Parameter(torch.zeros(1, channels, BOARD, BOARD))
        self.blocks = nn.Sequential(*(Block(channels) for _ in range(blocks)))
        # Small policy weights: the first policy is close to uniform over the legal list.
        self.orientation_weight = nn.Parameter(torch.randn(ORIENTATIONS, channels) * 0.01)
        self.orientation_bias = nn.Parameter(torch.zeros(ORIENTATIONS))
        self.value = nn.Sequential(
            nn.Linear(channels + AGENTS * PIECE_TYPES, value_hidden),
            nn.ReLU(),
            nn.Linear(value_hidden, AGENTS),
        )

    def features(self, planes: torch.Tensor, pieces: torch.Tensor) -> torch.Tensor:
        """The torso's output, (B, channels, 20, 20)."""
        x = self.stem(planes.to(torch.float32)) + self.stem_cells
        x = x + self.stem_pieces(pieces.flatten(1))[:, :, None, None]
        return self.blocks(torch.relu(x))

    def forward(
        self, planes: torch.Tensor, pieces: torch.Tensor, actions: torch.Tensor
    ) -> tuple[torch.Tensor, torch.Tensor]:
        pieces = pieces.to(torch.float32)
        features = self.features(planes, pieces)
        logits = self.policy_logits(features, actions)
        pooled = features.mean(dim=(2, 3))
        values = self.value(torch.cat([pooled, pieces.flatten(1)], dim=1))
        return logits, values

    def policy_logits(self, features: torch.Tensor, actions: torch.Tensor) -> torch.Tensor:
        """(B, L): each listed action's orientation weights dotted with the features of its
        anchor cell, gathered from the batch's cells as one flat table."""
        batch, channels = features.shape[0], features.shape[1]
        cells = features.flatten(2).transpose(1, 2).reshape(-1, channels)
        rows = torch.arange(batch, device=actions.device).unsqueeze(1) * CELLS
        at = cells.index_select(0, (rows + actions % CELLS).flatten())
        orientation = (actions // CELLS).flatten()
        weight = self.orientation_weight.index_select(0, orientation)
        bias = self.orientation_bias.index_select(0, orientation)
        return ((at * weight).sum(dim=1) + bias).view(actions.shape)

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the network's sizes and weights to `path` (torch.save), for `load`."""
        torch.save({"config": self.config, "state": self.state_dict()}, path)

    @classmethod
    def load(cls, path: str | os.PathLike[str], map_location: Any = None) -> KestrixNet:
        """The network that `save` wrote to `path`."""
        saved = torch.load(path, map_location=map_location, weights_only=True)
        net = cls(**saved["config"])
        net.load_state_dict(saved["state"])
        return net
