"""The command line: each subcommand's module registers its own parser with `add_parser` and
sets `run`, which takes the parsed arguments and returns the exit status."""

from __future__ import annotations

import argparse
from collections.abc import Sequence
from importlib import metadata

from kestrix_rl import bench, demo, match, replay_cli, show, train_cli
from kestrix_rl.web import serve

COMMANDS = (demo, show, bench, match, train_cli, serve, replay_cli)
# The name that usage and error lines give the program: the console script's, unless
# `python -m kestrix_rl` passes its own.
SCRIPT_NAME = "kestrix"


def version() -> str:
    try:
        return metadata.version("kestrix_rl")
    except metadata.PackageNotFoundError:
        return "(not installed)"


def build_parser(prog: str = SCRIPT_NAME) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=prog,
        description="Command line tools for the kestrix_rl game engine.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for command in COMMANDS:
        command.add_parser(commands)
    return parser


def main(argv: Sequence[str] | None = None, prog: str = SCRIPT_NAME) -> int:
    """Runs the command line on `argv` (the process's arguments by default) and returns the exit
    status; bad arguments make argparse exit with status 2 and a message on stderr. `prog` is
    the name that usage and error lines give the program."""
    args = build_parser(prog).parse_args(argv)
    return args.run(args)
