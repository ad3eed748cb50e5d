"""`python -m kestrix_rl show`: a saved game state shown as the board (coloured on a terminal
unless NO_COLOR is set) and its figures."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.board import board_text
from kestrix_rl.cli_checks import colour_wanted, fail, writable_file
from kestrix_rl.state_faults import refusal, shared_cells
from kestrix_rl.svg import board_svg

DESCRIPTION = (
    "Reads a game state written by PyKestrix.to_bytes(), from a file of its 278 bytes or from "
    "the bytes as a hex string, and shows the board, whose turn it is, the scores and, for a "
    "finished game, the outcome in every reward mode. A state the engine refuses is named with "
    "the reason."
)


def read_state(source: str) -> bytes:
    """The bytes of `source`: the contents of the file of that name, or else the text read as
    hex digits (blanks between bytes allowed). Neither: ValueError naming it."""
    path = Path(source)
    try:
        is_file = path.is_file()
    except OSError:
        # 556 hex digits are longer than any file name may be: asking the system fails.
        is_file = False
    if is_file:
        return path.read_bytes()
    try:
        return bytes.fromhex(source)
    except ValueError:
        raise ValueError(f"{source!r} is neither a file nor a hex string") from None


def summary(game: PyKestrix) -> list[str]:
    finished = [agent for agent, done in enumerate(game.terminations) if done]
    lines = [
        f"{game.ply} placements, agent {game.agent_selection} to move"
        + (", game over" if game.is_over else ""),
        "scores   " + " ".join(f"{score:>6}" for score in game.scores),
        "finished " + (" ".join(str(agent) for agent in finished) or "none"),
    ]
    if game.is_over:
        for mode in PyKestrix.reward_modes:
            lines.append(f"{mode:<9}" + " ".join(f"{r:>6.3g}" for r in game.outcome(mode)))
    return lines


def shared_cells_note(data: bytes) -> str | None:
    """A line on the cells that several agents cover, which the engine reads but no game
    reaches, or None when there are none."""
    shared = shared_cells(data)
    if not shared:
        return None
    (row, col), agents = next(iter(shared.items()))
    count = f"{len(shared)} cells are" if len(shared) > 1 else "1 cell is"
    return (
        f"{count} covered by more than one agent, the first ({row}, {col}) by agents "
        f"{' and '.join(map(str, agents))}: no game reaches this position, and the board shows "
        "each such cell as the lowest agent's"
    )


def run(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    try:
        data = read_state(args.state)
    except (ValueError, OSError) as error:
        fail(parser, str(error))
    try:
        game = PyKestrix.from_bytes(data)
    except ValueError as error:
        reason = refusal(data)
        fail(parser, f"{error}: {reason}" if reason else str(error))
    if args.svg:
        writable_file(parser, "--svg", args.svg)
    note = shared_cells_note(data)
    if note is not None:
        print(f"{parser.prog}: note: {note}", file=sys.stderr)
    print(board_text(game, colour=colour_wanted()))
    print("\n".join(summary(game)))
    if args.svg:
        Path(args.svg).write_text(str(board_svg(game)))
    return 0


def add_parser(commands: argparse._SubParsersAction) -> None:
    parser = commands.add_parser(
        "show", help="show a saved game state (a 278-byte file or hex)", description=DESCRIPTION
    )
    parser.add_argument("state", metavar="STATE", help="a file of the 278 bytes, or them as hex")
    parser.add_argument("--svg", metavar="FILE", help="also write the board as an SVG picture")
    parser.set_defaults(run=lambda args: run(args, parser))
