"""Checks of the command line's option values, made before a command does any work: a bad value
ends the program with one line on stderr, "PROG: error: ...", and exit status 2, as argparse
ends it for a malformed command line. And whether the output may be coloured."""

from __future__ import annotations

import argparse
import os
import sys
from typing import NoReturn, TextIO


def positive(text: str) -> int:
    """An argparse type: a decimal int of at least 1."""
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def fail(parser: argparse.ArgumentParser, message: str) -> NoReturn:
    parser.exit(2, f"{parser.prog}: error: {message}\n")


def at_least_one(parser: argparse.ArgumentParser, option: str, value: int) -> None:
    if value < 1:
        fail(parser, f"{option} must be at least 1, not {value}")


def readable_file(parser: argparse.ArgumentParser, option: str, path: str) -> None:
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        fail(parser, f"cannot read {option} {path!r}: {error.strerror}")


def writable_file(parser: argparse.ArgumentParser, option: str, path: str) -> None:
    """Opens `path` for appending, which changes nothing in a file that exists, and removes it
    again if it did not: the one sure test of writing, whoever runs the program."""
    existed = os.path.lexists(path)
    try:
        with open(path, "a"):
            pass
    except OSError as error:
        fail(parser, f"cannot write {option} {path!r}: {error.strerror}")
    if not existed:
        os.remove(path)


def colour_wanted(stream: TextIO | None = None) -> bool:
    """Whether text for `stream` (sys.stdout by default) may carry colour codes: only when it is
    a terminal, and never while the NO_COLOR environment variable is set to anything."""
    stream = sys.stdout if stream is None else stream
    if os.environ.get("NO_COLOR"):
        return False
    isatty = getattr(stream, "isatty", None)
    return bool(isatty is not None and isatty())
