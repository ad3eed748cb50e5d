"""`python -m kestrix_rl demo`: a seeded random game played to its end through the Python
surface, then its final board (coloured on a terminal unless NO_COLOR is set), scores and
outcomes."""

from __future__ import annotations

import argparse
import random

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.board import board_text
from kestrix_rl.cli_checks import colour_wanted


def legal_indices(mask: bytes) -> list[int]:
    """The positions of the 1 bytes of an action mask. A mask has 36400 bytes and few of them are
    1, so searching for each 1 is far cheaper than looking at every byte."""
    found = []
    i = mask.find(1)
    while i != -1:
        found.append(i)
        i = mask.find(1, i + 1)
    return found


def play_random_game(seed: int) -> PyKestrix:
    """Plays a whole game in which the agent to move picks uniformly among its legal actions and
    an agent without any passes with None. The same seed always gives the same game."""
    rng = random.Random(seed)
    game = PyKestrix()
    while not game.is_over:
        legal = legal_indices(game.observe(game.agent_selection).action_mask)
        game.step(rng.choice(legal) if legal else None)
    return game


def result_table(game: PyKestrix) -> list[str]:
    """The scores and the outcome in every reward mode, one row each, one column per agent."""
    rows = [("agent", [str(a) for a in game.agents]), ("scores", [str(s) for s in game.scores])]
    for mode in PyKestrix.reward_modes:
        rows.append((f"outcome {mode}", [f"{r:g}" for r in game.outcome(mode)]))
    label_width = max(len(label) for label, _ in rows)
    return [f"{label:<{label_width}}" + "".join(f"{v:>10}" for v in values) for label, values in rows]


def run(args: argparse.Namespace) -> int:
    game = play_random_game(args.seed)
    print(board_text(game, colour=colour_wanted()))
    print(f"seed {args.seed}: game over after {game.ply} placements")
    print("\n".join(result_table(game)))
    return 0


def add_parser(commands: argparse._SubParsersAction) -> None:
    """Registers the `demo` subcommand on the command line's subcommands."""
    parser = commands.add_parser(
        "demo",
        help="play one seeded random game and show the board, scores and outcomes",
        description="Plays one whole game in which every agent picks uniformly among its legal "
        "actions, then prints the final board, the scores and the outcome in every reward mode.",
    )
    parser.add_argument(
        "--seed", type=int, default=0, help="seed of the random choices (default: 0)"
    )
    parser.set_defaults(run=run)
