"""The web app's HTTP side on Starlette: the page's files and a JSON API over `games.Games`.

    GET  /                          the page (static/index.html)
    GET  /static/NAME               a file of static/, by its exact name; nothing else is served
    GET  /api/setup                 the opponents offered, the orientations, the reward modes
    POST /api/games                 {"seat", "opponents", "seed"} -> a new game's view
    GET  /api/games/ID              the game's view
    POST /api/games/ID/place        {"action"}: the person's placement -> the view
    POST /api/games/ID/reply        the next opponent's placement -> the view
    POST /api/games/ID/undo         the person's last placement taken back -> the view
    GET  /api/games/ID/hint         the search's three best placements for the person
    GET  /api/games/ID/record       the game as a replay's JSON line
    POST /api/replays?game=K        a replay file's text -> game K's frames (K from 0)

Every refusal is a JSON object {"error": text} with a 4xx status; an unexpected fault is one
with status 500 and no traceback. Opponents' moves, hints and replays run on worker threads, so
that a long search never holds the event loop.
"""

from __future__ import annotations

import json
from collections.abc import Callable
from pathlib import Path
from typing import Any

from starlette.applications import Starlette
from starlette.concurrency import run_in_threadpool
from starlette.exceptions import HTTPException
from starlette.middleware import Middleware
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.requests import Request
from starlette.responses import FileResponse, JSONResponse, Response
from starlette.routing import Route

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.catalogue import orientations
from kestrix_rl.replays import frames, parse
from kestrix_rl.web.games import MAX_GAMES, Game, Games, Refusal, opponent_names

STATIC = Path(__file__).with_name("static")
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml", ".png": "image/png"}
MAX_BODY = 8 * 2**20
"""The largest body a request may carry: a replay file of a few thousand games."""


def static_files() -> dict[str, Path]:
    """The files that may be served, by name: those directly in static/, of the known types."""
    return {p.name: p for p in STATIC.iterdir() if p.is_file() and p.suffix in TYPES}


def setup() -> dict[str, Any]:
    return {
        "opponents": opponent_names(),
        "orientations": [{"piece": o.piece, "number": o.number, "cells": o.cells}
                         for o in orientations()],
        "pieces": list(PyKestrix.piece_names),
        "reward_modes": list(PyKestrix.reward_modes),
        "max_games": MAX_GAMES,
    }


async def body_of(request: Request) -> Any:
    length = request.headers.get("content-length")
    if length is not None and (not length.isdigit() or int(length) > MAX_BODY):
        raise Refusal(413, f"the body is larger than {MAX_BODY} bytes")
    data = b""
    async for chunk in request.stream():
        data += chunk
        if len(data) > MAX_BODY:
            raise Refusal(413, f"the body is larger than {MAX_BODY} bytes")
    return data


async def json_body(request: Request) -> Any:
    data = await body_of(request)
    if not data:
        return {}
    try:
        return json.loads(data)
    except (json.JSONDecodeError, UnicodeDecodeError):
        raise Refusal(400, "the body is not JSON") from None


def replay_frames(text: str, number: int) -> dict[str, Any]:
    """Game `number` of the replay file `text`, as the page shows it: Refusal 422 naming what is
    wrong with the file or the number."""
    try:
        replays = parse(text, "the replay file")
    except ValueError as error:
        raise Refusal(422, str(error)) from None
    if number >= len(replays):
        raise Refusal(422, f"game {number} is past the file's {len(replays)} games")
    chosen = replays[number]
    try:
        shown = frames(chosen)
    except ValueError as error:
        raise Refusal(422, f"game {number}: {error}") from None
    return {"games": len(replays), "game": number, "seed": chosen.seed,
            "reward_mode": chosen.reward_mode, "players": chosen.players, "frames": shown}


class Handlers:
    """The routes' handlers over one store of games and the static files. A game's calls run on
    a worker thread, one at a time: a call while another runs on the same game is refused."""

    def __init__(self, games: Games, files: dict[str, Path]) -> None:
        self.games, self.files = games, files

    def routes(self) -> list[Route]:
        return [
            Route("/", self.page),
            Route("/static/{name}", self.static),
            Route("/api/setup", self.setup),
            Route("/api/games", self.new_game, methods=["POST"]),
            Route("/api/games/{game}", self.view),
            Route("/api/games/{game}/place", self.place, methods=["POST"]),
            Route("/api/games/{game}/reply", self.reply, methods=["POST"]),
            Route("/api/games/{game}/undo", self.undo, methods=["POST"]),
            Route("/api/games/{game}/hint", self.hint),
            Route("/api/games/{game}/record", self.record),
            Route("/api/replays", self.replay, methods=["POST"]),
        ]

    def _locked(self, request: Request, work: Callable[[Game], Any]) -> Any:
        """Runs work(game) on the request's game, alone: Refusal 409 while another call on it
        runs."""
        game = self.games.get(request.path_params["game"])
        if not game.lock.acquire(blocking=False):
            raise Refusal(409, f"game {game.id} is busy with an earlier request")
        try:
            return work(game)
        finally:
            game.lock.release()

    async def _on_game(self, request: Request, work: Callable[[Game], Any]) -> JSONResponse:
        return JSONResponse(await run_in_threadpool(self._locked, request, work))

    async def page(self, request: Request) -> Response:
        return FileResponse(self.files["index.html"], media_type=TYPES[".html"])

    async def static(self, request: Request) -> Response:
        name = request.path_params["name"]
        path = self.files.get(name)
        if path is None:
            raise Refusal(404, f"no file {name!r}")
        return FileResponse(path, media_type=TYPES[path.suffix],
                            headers={"Cache-Control": "no-cache"})

    async def setup(self, request: Request) -> JSONResponse:
        return JSONResponse(setup())

    async def new_game(self, request: Request) -> JSONResponse:
        body = await json_body(request)
        game = await run_in_threadpool(self.games.new, body)
        return JSONResponse(game.view(), status_code=201)

    async def view(self, request: Request) -> JSONResponse:
        return await self._on_game(request, Game.view)

    async def place(self, request: Request) -> JSONResponse:
        body = await json_body(request)
        if not isinstance(body, dict) or set(body) != {"action"}:
            raise Refusal(400, "the body must be {\"action\": an action index}")
        return await self._on_game(request, lambda game: _viewed(game, game.place,
                                                                 body["action"]))

    async def reply(self, request: Request) -> JSONResponse:
        return await self._on_game(request, lambda game: _viewed(game, game.reply))

    async def undo(self, request: Request) -> JSONResponse:
        return await self._on_game(request, lambda game: _viewed(game, game.undo))

    async def hint(self, request: Request) -> JSONResponse:
        return await self._on_game(request, lambda game: {"moves": game.hint()})

    async def record(self, request: Request) -> JSONResponse:
        return await self._on_game(request, lambda game: json.loads(game.replay().to_json()))

    async def replay(self, request: Request) -> JSONResponse:
        number = request.query_params.get("game", "0")
        if not (number.isascii() and number.isdigit()):
            raise Refusal(400, f"game={number!r}: give the game's number, from 0")
        data = await body_of(request)
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            raise Refusal(400, "the replay file is not UTF-8 text") from None
        return JSONResponse(await run_in_threadpool(replay_frames, text, int(number)))


def _viewed(game: Game, change: Callable[..., Any], *arguments: Any) -> dict[str, Any]:
    change(*arguments)
    return game.view()


async def refused(request: Request, error: Exception) -> JSONResponse:
    assert isinstance(error, Refusal)
    return JSONResponse({"error": str(error)}, status_code=error.status)


async def http_error(request: Request, error: Exception) -> JSONResponse:
    assert isinstance(error, HTTPException)
    text = {404: f"no such page {request.url.path!r}",
            405: f"{request.method} is not allowed on {request.url.path}"}
    return JSONResponse({"error": text.get(error.status_code, str(error.detail))},
                        status_code=error.status_code)


async def fault(request: Request, error: Exception) -> JSONResponse:
    return JSONResponse({"error": f"internal error: {type(error).__name__}"}, status_code=500)


def make_app(limit: int = MAX_GAMES, hosts: list[str] | None = None) -> Starlette:
    """The application, with a store of at most `limit` games of its own. With `hosts`, a
    request naming another host in its Host header is refused, so that a page of another site
    cannot reach the app through a name of its own that resolves to this machine."""
    games = Games(limit)
    middleware = [] if hosts is None else [Middleware(TrustedHostMiddleware, allowed_hosts=hosts)]
    app = Starlette(routes=Handlers(games, static_files()).routes(), middleware=middleware,
                    exception_handlers={Refusal: refused, HTTPException: http_error,
                                        Exception: fault})
    app.state.games = games
    return app
