"""Games saved as JSON lines, one game a line, and played back turn by turn.

A line is an object:

- "actions": the placements in the order they were made, each the action index in the frame of
  the agent that made it (the numbering of its action mask); the turns of finished agents are
  passes and are not written, since the engine passes them whatever it is given;
- "seed": the seed of the run that played it (an int), or null;
- "reward_mode": the mode its rewards were counted in ("score", "win_share" or "rank"), or null
  where every mode was (a match reports them all);
- optionally "start": the game's state before its first placement as the hex of its 278-byte
  form (`PyKestrix.to_bytes`), where it did not start from the empty board;
- optionally "players": the four seats' policies, as names, and "game": the game's number in
  its run.

The game has no chance, so its start and its actions are the whole game. `match --record`,
`SelfPlay` trajectories (`from_trajectory`) and the seat environment (`RecordGames`) write such
files; `python -m kestrix_rl serve` opens them and `python -m kestrix_rl replay` makes a page of
one game. Needs only the standard library (numpy for `from_trajectory`, gymnasium for
`RecordGames`).
"""

from __future__ import annotations

import json
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import IO, Any

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.board import cell_owners
from kestrix_rl.catalogue import placement_cells
from kestrix_rl.state_bytes import STATE_SIZE, read_position

REWARD_MODES = PyKestrix.reward_modes


@dataclass
class Replay:
    """One saved game: its placements from `start` (None for the empty board)."""

    actions: list[int]
    seed: int | None = None
    reward_mode: str | None = None
    start: bytes | None = None
    players: list[str] | None = None
    game: int | None = None
    extra: dict[str, Any] = field(default_factory=dict)

    def to_json(self) -> str:
        line: dict[str, Any] = {"seed": self.seed, "reward_mode": self.reward_mode,
                                "actions": list(self.actions)}
        if self.start is not None:
            line["start"] = self.start.hex()
        if self.players is not None:
            line["players"] = list(self.players)
        if self.game is not None:
            line["game"] = self.game
        return json.dumps(line, separators=(",", ":"))

    def first(self) -> PyKestrix:
        return PyKestrix() if self.start is None else PyKestrix.from_bytes(self.start)


def play(game: PyKestrix, action: int) -> int:
    """Passes the finished agents to move, then plays `action` for the one that is not; returns
    that agent. AssertionError from the engine where `action` is no legal placement."""
    pass_finished(game)
    if game.is_over:
        raise AssertionError("the game is over: no placement is left to play")
    mover = game.agent_selection
    game.step(action)
    return mover


def pass_finished(game: PyKestrix) -> None:
    """Passes the finished agents to move, so that the agent to move has a placement to make or
    the game is over."""
    while not game.is_over and game.terminations[game.agent_selection]:
        game.step(None)


def games(replay: Replay) -> Iterator[tuple[PyKestrix, int | None]]:
    """The game before every placement and after the last, each with the agent that made the
    placement leading to it (None for the first); ValueError naming the placement that the
    engine refuses."""
    game = replay.first()
    yield game.copy(), None
    for turn, action in enumerate(replay.actions):
        try:
            mover = play(game, action)
        except AssertionError as error:
            raise ValueError(f"placement {turn} ({action}) is refused: {error}") from None
        yield game.copy(), mover


def frame(game: PyKestrix, mover: int | None = None, action: int | None = None) -> dict[str, Any]:
    """What a page shows of a game: `board` (20 rows of 20, the seat covering each cell of the
    unturned board or -1), `scores`, `pieces_left` (each seat's count), `to_move`, `ply`,
    `finished`, `over`, `outcome` (every mode's rewards at game over, else null) and `last`
    (the cells of the placement leading to it, unturned, or [])."""
    board = [[-1 if seat is None else seat for seat in row] for row in cell_owners(game)]
    outcome = ({mode: game.outcome(mode) for mode in REWARD_MODES} if game.is_over else None)
    last: list[list[int]] = []
    if mover is not None and action is not None:
        last = [list(unturned(mover, row, col)) for row, col in placement_cells(action)]
    left = [block.remaining.bit_count() for block in read_position(game.to_bytes()).agents]
    return {"board": board, "scores": game.scores, "pieces_left": left,
            "to_move": game.agent_selection,
            "ply": game.ply, "finished": game.terminations, "over": game.is_over,
            "outcome": outcome, "last": last}


def unturned(agent: int, row: int, col: int) -> tuple[int, int]:
    """The board cell that `agent` sees at (row, col) of its frame: the inverse of
    `kestrix_rl.board.to_frame`."""
    if agent == 0:
        return row, col
    if agent == 1:
        return col, 19 - row
    if agent == 2:
        return 19 - row, 19 - col
    return 19 - col, row


def frames(replay: Replay) -> list[dict[str, Any]]:
    """The `frame` of every turn of `replay`, from its start to its last placement."""
    actions = [None, *replay.actions]
    return [frame(game, mover, actions[i]) for i, (game, mover) in enumerate(games(replay))]


def parse_line(text: str, where: str = "line") -> Replay:
    """The game of one JSON line; ValueError beginning with `where` and naming the fault."""
    try:
        line = json.loads(text)
    except json.JSONDecodeError as error:
        raise ValueError(f"{where}: not JSON: {error.msg}") from None
    if not isinstance(line, dict):
        # A malformed file, as any other fault of its contents: ValueError.
        raise ValueError(f"{where}: a game is a JSON object, not {type(line).__name__}")  # noqa: TRY004
    actions = line.get("actions")
    if not isinstance(actions, list) or not all(
            isinstance(a, int) and not isinstance(a, bool) and 0 <= a < PyKestrix.num_actions
            for a in actions):
        raise ValueError(f"{where}: \"actions\" must be a list of action indices "
                         f"0..{PyKestrix.num_actions - 1}")
    seed = line.get("seed")
    if seed is not None and (not isinstance(seed, int) or isinstance(seed, bool)):
        raise ValueError(f"{where}: \"seed\" must be an int or null")
    mode = line.get("reward_mode")
    if mode is not None and mode not in REWARD_MODES:
        raise ValueError(f"{where}: \"reward_mode\" must be one of {', '.join(REWARD_MODES)} "
                         "or null")
    start = line.get("start")
    if start is not None:
        try:
            start = bytes.fromhex(start)
            PyKestrix.from_bytes(start)
        except (TypeError, ValueError):
            raise ValueError(f"{where}: \"start\" must be the hex of a {STATE_SIZE}-byte game "
                             "state") from None
    players = line.get("players")
    if players is not None and not (isinstance(players, list) and len(players) == 4
                                    and all(isinstance(p, str) for p in players)):
        raise ValueError(f"{where}: \"players\" must be a list of four names")
    game = line.get("game")
    if game is not None and (not isinstance(game, int) or isinstance(game, bool)):
        raise ValueError(f"{where}: \"game\" must be an int")
    return Replay(actions, seed, mode, start, players, game)


def parse(text: str, name: str = "replay") -> list[Replay]:
    """The games of a file's text, one a non-blank line; ValueError naming the line at fault."""
    found = [parse_line(line, f"{name}, line {n}")
             for n, line in enumerate(text.splitlines(), 1) if line.strip()]
    if not found:
        raise ValueError(f"{name}: holds no game")
    return found


def read(path: str | Path) -> list[Replay]:
    return parse(Path(path).read_text(encoding="utf-8"), str(path))


def write(replays: Iterable[Replay], out: IO[str]) -> None:
    for replay in replays:
        out.write(replay.to_json() + "\n")


def actions_between(game: PyKestrix, target: list[frozenset[tuple[int, int]]]) -> list[int]:
    """The placements that lead from `game` to a position where agent a covers the board cells
    target[a], as the engine plays them in turn: each agent to move makes one of its legal
    placements that covers only cells of its target, larger ones tried first, and a choice that
    leads nowhere is taken back. `game` is played on to that position; ValueError where none
    leads there."""
    found = _placements_to(game, target)
    if found is None:
        raise ValueError("no sequence of legal placements leads to the recorded position")
    for action in found:
        play(game, action)
    return found


def _placements_to(game: PyKestrix,
                   target: list[frozenset[tuple[int, int]]]) -> list[int] | None:
    game = game.copy()
    found: list[int] = []
    while True:
        now = covered(game)
        if now == target:
            return found
        pass_finished(game)
        if game.is_over:
            return None
        mover = game.agent_selection
        new = target[mover] - now[mover]
        mask = game.observe(mover).action_mask
        fits = []
        slot = mask.find(1)
        while slot != -1:
            cells = {unturned(mover, r, c) for r, c in placement_cells(slot)}
            if cells <= new:
                fits.append((len(cells), slot))
            slot = mask.find(1, slot + 1)
        if not fits:
            return None
        fits.sort(key=lambda fit: -fit[0])
        if len(fits) == 1 or fits[0][0] == len(new):
            game.step(fits[0][1])
            found.append(fits[0][1])
            continue
        for _, slot in fits:
            tried = game.copy()
            tried.step(slot)
            rest = _placements_to(tried, target)
            if rest is not None:
                return [*found, slot, *rest]
        return None


def covered(game: PyKestrix) -> list[frozenset[tuple[int, int]]]:
    """The board cells each agent covers in `game`."""
    from kestrix_rl.state_bytes import read_cells

    data = game.to_bytes()
    return [read_cells(data, agent) for agent in range(4)]


def from_trajectory(trajectory: Any, *, seed: int | None = None,
                    reward_mode: str | None = None) -> list[Replay]:
    """The games of a `kestrix_rl.distributed.Trajectory`, game after game of each row of the
    batch: those that ended within it, and the last of each row as far as it went. A game that
    began before the trajectory has its first state as `start`."""
    import numpy

    steps, rows = trajectory.actions.shape
    new = PyKestrix().to_bytes()
    replays = []
    for i in range(rows):
        begin = 0
        for t in range(steps):
            if trajectory.ended[t, i] or t == steps - 1:
                state = bytes(numpy.asarray(trajectory.states[begin, i], numpy.uint8))
                actions = [int(a) for a in trajectory.actions[begin:t + 1, i]]
                replays.append(Replay(actions, seed, reward_mode,
                                      None if state == new else state))
                begin = t + 1
    return replays
