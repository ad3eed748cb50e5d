"""`python -m kestrix_rl replay FILE [--game K] -o game.html`: one saved game as a page that any
browser opens alone, with no server and nothing fetched: the turns' frames as JSON and the
app's board and replay scripts, inlined."""

from __future__ import annotations

import argparse
import html
import json
import re
from pathlib import Path
from typing import Any

from kestrix_rl.cli_checks import fail, readable_file, writable_file
from kestrix_rl.replays import Replay, frames, read

STATIC = Path(__file__).parent / "web" / "static"


def inline_script() -> str:
    """board.js and replay-view.js as one classic script: their imports and exports dropped,
    which leaves the same functions in one scope."""
    parts = []
    for name in ("board.js", "replay-view.js"):
        text = (STATIC / name).read_text(encoding="utf-8")
        text = re.sub(r"^import .*?;\n", "", text, flags=re.MULTILINE | re.DOTALL)
        parts.append(re.sub(r"^export ", "", text, flags=re.MULTILINE))
    return "\n".join(parts)


def page(replay: Replay, number: int, count: int, title: str) -> str:
    """The page of `replay`, game `number` of `count` in its file."""
    data: dict[str, Any] = {"games": count, "game": number, "seed": replay.seed,
                            "reward_mode": replay.reward_mode, "players": replay.players,
                            "frames": frames(replay)}
    # "</" may not appear inside a script element: JSON allows it escaped.
    payload = json.dumps(data, separators=(",", ":")).replace("</", "<\\/")
    style = (STATIC / "style.css").read_text(encoding="utf-8")
    return f"""<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{html.escape(title)}</title>
<style>
{style}</style>
</head>
<body>
<h1>{html.escape(title)}</h1>
<div id="replay-view" tabindex="0"></div>
<script type="application/json" id="replay-data">{payload}</script>
<script>
{inline_script()}
showReplay(document.getElementById("replay-view"),
           JSON.parse(document.getElementById("replay-data").textContent));
</script>
</body>
</html>
"""


def run(args: argparse.Namespace) -> int:
    parser = args.parser
    readable_file(parser, "FILE", args.file)
    writable_file(parser, "-o", args.output)
    try:
        replays = read(args.file)
    except (ValueError, UnicodeDecodeError) as error:
        fail(parser, str(error))
    if args.game >= len(replays):
        fail(parser, f"--game {args.game} is past the {len(replays)} games of {args.file!r} "
                     f"(numbered from 0)")
    try:
        text = page(replays[args.game], args.game, len(replays),
                    f"{Path(args.file).name}, game {args.game}")
    except ValueError as error:
        fail(parser, f"game {args.game} of {args.file!r}: {error}")
    Path(args.output).write_text(text, encoding="utf-8")
    return 0


def _game(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be at least 0, not {value}")
    return value


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "replay", help="write one saved game as a page to play back in any browser",
        description="Reads a file of saved games (JSON lines: seed, reward mode and every "
        "placement, as match --record writes them) and writes one of them as a single HTML "
        "file: the board turn by turn with a slider, step buttons and the scores, needing no "
        "server and no network.")
    parser.add_argument("file", metavar="FILE", help="the saved games, one JSON line each")
    parser.add_argument("--game", type=_game, default=0, metavar="K",
                        help="the game to show, from 0 (default: 0)")
    parser.add_argument("-o", "--output", required=True, metavar="HTML",
                        help="the page to write")
    parser.set_defaults(run=run, parser=parser)
