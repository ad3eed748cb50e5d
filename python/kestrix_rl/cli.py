"""The command line: each subcommand's module registers its own parser with `add_parser` and
sets `run`, which takes the parsed arguments and returns the exit status."""

from __future__ import annotations

import argparse
from collections.abc import Sequence

from kestrix_rl import bench, demo, match, show

COMMANDS = (demo, show, bench, match)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m kestrix_rl",
        description="Command line tools for the kestrix_rl game engine.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for command in COMMANDS:
        command.add_parser(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line on `argv` (the process's arguments by default) and returns the exit
    status; bad arguments make argparse exit with status 2 and a message on stderr."""
    args = build_parser().parse_args(argv)
    return args.run(args)
