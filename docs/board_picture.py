"""Writes docs/board.svg, the picture in docs/pictures.md: a seeded random game after 40
placements, drawn for agent 0, the agent to move, with the cells its legal placements reach
marked.

    python docs/board_picture.py
"""

from __future__ import annotations

import random
from pathlib import Path

from kestrix_rl import PyKestrix, board_svg

PICTURE = Path(__file__).resolve().parent / "board.svg"
SEED = 7
PLACEMENTS = 40


def position() -> PyKestrix:
    rng = random.Random(SEED)
    game = PyKestrix()
    while game.ply < PLACEMENTS:
        mask = game.observe(game.agent_selection).action_mask
        legal = [slot for slot, legal in enumerate(mask) if legal]
        game.step(rng.choice(legal) if legal else None)
    return game


def main() -> None:
    game = position()
    PICTURE.write_text(str(board_svg(game, agent_frame=game.agent_selection)))


if __name__ == "__main__":
    main()
