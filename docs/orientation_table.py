"""Writes the piece and orientation tables of docs/actions.md from the engine's catalogue.

    python docs/orientation_table.py          # rewrite the tables in docs/actions.md
    python docs/orientation_table.py --check  # exit 1 if docs/actions.md's tables are not current

The tables sit between the two marker lines below; the rest of the page is left as it is.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from kestrix_rl import PyKestrix
from kestrix_rl.catalogue import GRID_PLANE, orientations

PAGE = Path(__file__).resolve().parent / "actions.md"
BEGIN = "<!-- piece tables: written by docs/orientation_table.py -->"
END = "<!-- end of piece tables -->"


def piece_table() -> list[str]:
    lines = [
        "| Piece index | Piece | Cells | Orientations |",
        "|---|---|---|---|",
    ]
    for index, name in enumerate(PyKestrix.piece_names):
        own = [o for o in orientations() if o.piece == name]
        span = str(own[0].index) if len(own) == 1 else f"{own[0].index} to {own[-1].index}"
        lines.append(f"| {index} | {name} | {len(own[0].cells)} | {span} |")
    return lines


def orientation_table() -> list[str]:
    lines = [
        "| Orientation | Piece | Number within piece | Height x width | Rows, top first "
        "| Action indices |",
        "|---|---|---|---|---|---|",
    ]
    for o in orientations():
        first = o.index * GRID_PLANE
        lines.append(
            f"| {o.index} | {o.piece} | {o.number} | {o.height} x {o.width} | `{o.rows()}` "
            f"| {first} to {first + GRID_PLANE - 1} |"
        )
    return lines


def tables() -> str:
    return "\n".join([BEGIN, "", *piece_table(), "", *orientation_table(), "", END])


def with_tables(text: str) -> str:
    start, stop = text.index(BEGIN), text.index(END) + len(END)
    return text[:start] + tables() + text[stop:]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="only check that the page is current")
    args = parser.parse_args()
    text = PAGE.read_text()
    current = with_tables(text)
    if args.check:
        if current != text:
            print(f"{PAGE}: the piece tables are out of date; run {sys.argv[0]}", file=sys.stderr)
            return 1
        return 0
    PAGE.write_text(current)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
