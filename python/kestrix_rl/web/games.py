"""The games of the web app: a person's seat against three built-in opponents, kept in memory by
id, and the refusals of everything a request may get wrong. No web framework here: the app
turns a `Refusal` into a JSON error with its status.

Legality is the engine's alone: the person's legal placements are the action indices of its own
observation's mask, and a placement is played only by `PyKestrix.step`.
"""

from __future__ import annotations

import itertools
import os
import secrets
import threading
from collections import OrderedDict
from collections.abc import Callable
from typing import Any

from kestrix_rl import policies as built_ins
from kestrix_rl._kestrix import PyKestrix
from kestrix_rl._vec import VecKestrix, legal_actions
from kestrix_rl.replays import Replay, frame, pass_finished, play
from kestrix_rl.search import Mcts, search

MAX_GAMES = 32
"""Games kept at once; a new one beyond them drops the one least recently used."""
HINT_SIMULATIONS = 400
HINT_MOVES = 3
MAX_SEED = 2**64 - 1


class Refusal(Exception):
    """A request the app refuses: `status` is the HTTP status, the text names the problem."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


def opponent_names() -> list[str]:
    """The opponents the page offers, from the table of `kestrix_rl.policies`: each entry with
    its default parameter, the network ones only where the package ships a network; any other
    name of the table (as "mcts:N" or "net:PATH") may be typed in."""
    shipped = os.path.isfile(built_ins.NET_MODEL)
    names = []
    for entry in built_ins.TABLE:
        if entry.parameter is None or (entry.parameter == "model" and shipped):
            names.append(entry.name)
        elif entry.parameter == "simulations":
            names += [f"{entry.name}:50", f"{entry.name}:200", f"{entry.name}:1000"]
        elif shipped:
            names += [f"{entry.name}:50", f"{entry.name}:200"]
    return names


Chooser = Callable[[PyKestrix], int]


def chooser(name: object, seed: int) -> Chooser:
    """What plays the opponent `name` in one game: a function from the game, its agent to move
    holding a placement, to that agent's action. Refusal 422 naming a bad name."""
    if not isinstance(name, str):
        raise Refusal(422, f"an opponent is named by a string, not {name!r}")
    try:
        found = built_ins.built_in(name, seed=seed, threads=1)
    except (ValueError, OSError, ImportError) as error:
        raise Refusal(422, " ".join(str(error).split())) from None
    if found is None:
        raise Refusal(422, str(built_ins.unknown(name)))
    if isinstance(found, str):
        batch = VecKestrix(1, seed=seed)
        turn = getattr(batch, f"step_{found}")

        def batch_choice(game: PyKestrix) -> int:
            batch.set_state(0, game.to_bytes())
            turn()
            return int(memoryview(batch.actions)[0])

        return batch_choice
    if isinstance(found, Mcts) or built_ins.is_net(found):
        return lambda game: int(found.choose([game])[0])
    raise Refusal(422, str(built_ins.unknown(name)))


class Game:
    """One game of the person at `seat` against `opponents` (names, by seat, None at `seat`).
    Its calls are made one at a time (`lock`): a request that finds it busy is refused."""

    def __init__(self, game_id: str, seat: int, opponents: list[str | None], seed: int) -> None:
        self.id = game_id
        self.seat = seat
        self.names = opponents
        self.seed = seed
        self.game = PyKestrix()
        self.actions: list[int] = []
        self.movers: list[int] = []
        self.lock = threading.Lock()
        self.choosers = {s: chooser(name, seed + s) for s, name in enumerate(opponents)
                         if name is not None}

    def players(self) -> list[str]:
        return [name if name is not None else "you" for name in self.names]

    def waiting_for(self) -> str:
        """"you", "opponents" or "nobody" (the game is over)."""
        pass_finished(self.game)
        if self.game.is_over:
            return "nobody"
        return "you" if self.game.agent_selection == self.seat else "opponents"

    def view(self) -> dict[str, Any]:
        """The game as the page shows it: the `frame`, the person's seat and legal action
        indices (in its own frame), who is awaited, every seat's pieces left, and the state's
        byte form as hex."""
        waiting = self.waiting_for()
        last_action = self.actions[-1] if self.actions else None
        last_mover = self.movers[-1] if self.movers else None
        shown = frame(self.game, last_mover, last_action)
        legal = list(legal_actions(self.game, self.seat)) if waiting == "you" else []
        pieces = [[name for bit, name in enumerate(PyKestrix.piece_names)
                   if self.game.observe(agent).pieces[bit] == 1]
                  for agent in range(4)]
        return {**shown, "id": self.id, "seat": self.seat, "players": self.players(),
                "waiting_for": waiting, "legal": legal, "pieces": pieces,
                "moves": len(self.actions), "seed": self.seed,
                "state": self.game.to_bytes().hex()}

    def place(self, action: object) -> None:
        """Plays the person's `action`; Refusal where it is not the person's turn or the action
        is no legal placement of its."""
        if self.waiting_for() != "you":
            raise Refusal(409, "it is not your turn: the opponents are to move or the game is "
                          "over")
        if not isinstance(action, int) or isinstance(action, bool):
            raise Refusal(400, f"\"action\" must be an action index, not {action!r}")
        if not 0 <= action < PyKestrix.num_actions:
            raise Refusal(422, f"action {action} is outside the action space "
                          f"0..{PyKestrix.num_actions - 1}")
        if self.game.observe(self.seat).action_mask[action] != 1:
            raise Refusal(422, f"action {action} is not a legal placement of seat {self.seat}")
        self._play(action)

    def reply(self) -> None:
        """Plays the move of the opponent to move; Refusal where none is."""
        if self.waiting_for() != "opponents":
            raise Refusal(409, "no opponent is to move: it is your turn or the game is over")
        self._play(self.choosers[self.game.agent_selection](self.game))

    def _play(self, action: int) -> None:
        self.movers.append(play(self.game, action))
        self.actions.append(action)

    def undo(self) -> None:
        """Takes back the person's last placement and every one after it, by playing the game
        again from the start up to it; Refusal where the person has made none."""
        mine = [i for i, mover in enumerate(self.movers) if mover == self.seat]
        if not mine:
            raise Refusal(409, "you have made no placement to take back")
        kept = self.actions[:mine[-1]]
        self.game, self.actions, self.movers = PyKestrix(), [], []
        for action in kept:
            self._play(action)

    def hint(self) -> list[dict[str, Any]]:
        """The person's best placements by a search of `HINT_SIMULATIONS` simulations: the
        `HINT_MOVES` most visited, each with its share of the visits."""
        if self.waiting_for() != "you":
            raise Refusal(409, "a hint is given only on your turn")
        result = search([self.game], simulations=HINT_SIMULATIONS, temperature=0.0,
                        seed=self.seed + len(self.actions))[0]
        ranked = sorted(zip(result.counts, result.actions), key=lambda p: (-p[0], p[1]))
        return [{"action": action, "share": count / HINT_SIMULATIONS}
                for count, action in ranked[:HINT_MOVES]]

    def replay(self) -> Replay:
        return Replay(list(self.actions), self.seed, None, players=self.players())


class Games:
    """The games in play by id, at most `limit`: a new one beyond them drops the least recently
    used."""

    def __init__(self, limit: int = MAX_GAMES) -> None:
        self.limit = limit
        self._games: OrderedDict[str, Game] = OrderedDict()
        self._lock = threading.Lock()
        self._numbers = itertools.count(1)

    def new(self, body: object) -> Game:
        """A game as `body` asks: {"seat": 0..3, "opponents": three names for the other seats
        in seat order, "seed": optional int}. Refusal naming what is wrong."""
        if not isinstance(body, dict):
            raise Refusal(400, "the body must be a JSON object")
        unknown = sorted(set(body) - {"seat", "opponents", "seed"})
        if unknown:
            raise Refusal(400, f"unknown field {unknown[0]!r}: give seat, opponents and seed")
        seat = body.get("seat", 0)
        if not isinstance(seat, int) or isinstance(seat, bool) or not 0 <= seat <= 3:
            raise Refusal(422, f"bad seat {seat!r}: a seat is 0, 1, 2 or 3")
        opponents = body.get("opponents", ["greedy"] * 3)
        if not isinstance(opponents, list) or len(opponents) != 3:
            raise Refusal(422, "\"opponents\" must be a list of three names, for the other "
                          "seats in seat order")
        seed = body.get("seed")
        if seed is None:
            seed = secrets.randbelow(2**32)
        if not isinstance(seed, int) or isinstance(seed, bool) or not 0 <= seed <= 2**32:
            raise Refusal(422, f"bad seed {seed!r}: a seed is an int in 0..{2**32}")
        names: list[str | None] = list(opponents)
        names.insert(seat, None)
        game = Game(f"g{next(self._numbers)}-{secrets.token_hex(4)}", seat, names, seed)
        with self._lock:
            self._games[game.id] = game
            while len(self._games) > self.limit:
                self._games.popitem(last=False)
        return game

    def get(self, game_id: str) -> Game:
        with self._lock:
            game = self._games.get(game_id)
            if game is None:
                raise Refusal(404, f"unknown game {game_id!r}: it never was, or it was dropped "
                              f"as the oldest of more than {self.limit}")
            self._games.move_to_end(game_id)
            return game

    def __len__(self) -> int:
        return len(self._games)
