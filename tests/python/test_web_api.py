"""The web app's HTTP API through Starlette's test client: a whole game played through it is the
same game as its placements played on `PyKestrix`, every refusal is a JSON error with a 4xx
status naming the problem, the store drops its oldest game, the static folder is all that is
served, and a long search does not hold the event loop."""

import json
import random
import threading
import time

import pytest

pytest.importorskip("starlette")
pytest.importorskip("httpx2")

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.match import match
from kestrix_rl.web.app import make_app
from starlette.testclient import TestClient


@pytest.fixture
def client():
    with TestClient(make_app(limit=3), raise_server_exceptions=False) as client:
        yield client


def new_game(client, seat=0, opponents=("greedy", "greedy", "greedy"), seed=1):
    response = client.post("/api/games", json={"seat": seat, "opponents": list(opponents),
                                                "seed": seed})
    assert response.status_code == 201, response.text
    return response.json()


def pass_finished(game):
    while not game.is_over and game.terminations[game.agent_selection]:
        game.step(None)


def engine_step(game, action):
    """Plays `action` as the app does: the finished agents passed before and after it."""
    pass_finished(game)
    game.step(action)
    pass_finished(game)


@pytest.mark.parametrize("seat, opponents", [
    (0, ("greedy", "random", "mcts:8")),
    (2, ("random", "random", "greedy")),
    (1, ("net", "net-mcts:2", "greedy")),
], ids=["seat0-mixed", "seat2-random", "seat1-the-packages-network"])
def test_a_whole_game_is_the_engines_game(client, seat, opponents):
    view = new_game(client, seat, opponents, seed=7)
    game, pick = PyKestrix(), random.Random(seat)
    while view["waiting_for"] != "nobody":
        before = view["moves"]
        if view["waiting_for"] == "you":
            mask = game.observe(seat).action_mask
            assert view["legal"] == [i for i in range(len(mask)) if mask[i]]
            response = client.post(f"/api/games/{view['id']}/place",
                                   json={"action": pick.choice(view["legal"])})
        else:
            assert view["legal"] == []
            response = client.post(f"/api/games/{view['id']}/reply")
        assert response.status_code == 200, response.text
        view = response.json()
        assert view["moves"] == before + 1
        record = client.get(f"/api/games/{view['id']}/record").json()
        engine_step(game, record["actions"][-1])
        assert bytes.fromhex(view["state"]) == game.to_bytes()
        assert view["scores"] == game.scores
    assert game.is_over
    assert view["outcome"] == {mode: game.outcome(mode) for mode in PyKestrix.reward_modes}
    assert record["players"][seat] == "you" and record["seed"] == 7


def test_undo_plays_the_game_again_up_to_the_persons_last_placement(client):
    view = new_game(client, seat=1, opponents=("greedy", "greedy", "random"))
    gid = view["id"]
    states = []
    view = client.post(f"/api/games/{gid}/reply").json()
    for _ in range(2):
        states.append(view["state"])
        view = client.post(f"/api/games/{gid}/place", json={"action": view["legal"][-1]}).json()
        for _ in range(3):
            view = client.post(f"/api/games/{gid}/reply").json()
    # Three opponents and the person moved since the person's turn: the undo goes back to it.
    view = client.post(f"/api/games/{gid}/undo").json()
    assert view["state"] == states[1] and view["waiting_for"] == "you"
    view = client.post(f"/api/games/{gid}/undo").json()
    assert view["state"] == states[0]
    assert client.post(f"/api/games/{gid}/undo").status_code == 409


def test_a_hint_is_three_legal_placements_by_their_visits(client):
    view = new_game(client)
    moves = client.get(f"/api/games/{view['id']}/hint").json()["moves"]
    assert len(moves) == 3
    assert all(m["action"] in view["legal"] for m in moves)
    shares = [m["share"] for m in moves]
    assert shares == sorted(shares, reverse=True) and 0 < sum(shares) <= 1


def test_the_oldest_game_is_dropped_beyond_the_limit(client):
    ids = [new_game(client)["id"] for _ in range(3)]
    client.get(f"/api/games/{ids[0]}")  # now the most recently used
    new_game(client)
    response = client.get(f"/api/games/{ids[1]}")
    assert response.status_code == 404 and "dropped" in response.json()["error"]
    assert client.get(f"/api/games/{ids[0]}").status_code == 200


REFUSALS = [
    # (method, path, body: dict for JSON, str for raw, status, text in the error)
    ("GET", "/api/games/nope", None, 404, "unknown game 'nope'"),
    ("POST", "/api/games", {"seat": 4}, 422, "bad seat 4"),
    ("POST", "/api/games", {"seat": True}, 422, "bad seat True"),
    ("POST", "/api/games", {"seat": "1"}, 422, "bad seat '1'"),
    ("POST", "/api/games", "{not json", 400, "not JSON"),
    ("POST", "/api/games", [0], 400, "JSON object"),
    ("POST", "/api/games", {"seats": 0}, 400, "unknown field 'seats'"),
    ("POST", "/api/games", {"opponents": ["greedy", "nobody", "random"]}, 422,
     "unknown policy 'nobody'"),
    ("POST", "/api/games", {"opponents": ["greedy", "mcts:0", "random"]}, 422, "'mcts:0'"),
    ("POST", "/api/games", {"opponents": ["greedy"]}, 422, "three names"),
    ("POST", "/api/games", {"opponents": [1, 2, 3]}, 422, "by a string"),
    ("POST", "/api/games", {"seed": -1}, 422, "bad seed -1"),
    ("POST", "GAME/place", {"action": 1}, 422, "action 1 is not a legal placement of seat 0"),
    ("POST", "GAME/place", {"action": 36400}, 422, "outside the action space"),
    ("POST", "GAME/place", {"action": "0"}, 400, "must be an action index"),
    ("POST", "GAME/place", {"move": 0}, 400, "{\"action\""),
    ("POST", "GAME/place", "[", 400, "not JSON"),
    ("POST", "GAME/reply", None, 409, "no opponent is to move"),
    ("POST", "GAME/undo", None, 409, "no placement to take back"),
    ("POST", "/api/replays", "{\"actions\": [1]}\n", 422, "placement 0 (1) is refused"),
    ("POST", "/api/replays", "{\"actions\": [0]}\nnot json\n", 422, "line 2: not JSON"),
    ("POST", "/api/replays", "{\"actions\": [-1]}", 422, "list of action indices"),
    ("POST", "/api/replays", "{\"actions\": [], \"reward_mode\": \"x\"}", 422, "reward_mode"),
    ("POST", "/api/replays", "\n", 422, "holds no game"),
    ("POST", "/api/replays?game=1", "{\"actions\": []}", 422, "past the file's 1 games"),
    ("POST", "/api/replays?game=x", "{\"actions\": []}", 400, "game='x'"),
    ("GET", "/api/replays", None, 405, "GET is not allowed"),
    ("GET", "/nowhere", None, 404, "no such page"),
    ("GET", "/static/app.py", None, 404, "no file 'app.py'"),
    ("GET", "/static/..%2Fapp.py", None, 404, ""),
    ("GET", "/static/%2e%2e%2fgames.py", None, 404, ""),
    ("GET", "/static/../web/app.py", None, 404, ""),
    ("GET", "/static/..%2F..%2F__init__.py", None, 404, ""),
]


@pytest.mark.parametrize("method, path, body, status, text", REFUSALS,
                         ids=[f"{r[0]} {r[1]} {r[4]}" for r in REFUSALS])
def test_refusals_are_json_errors_naming_the_problem(client, method, path, body, status, text):
    game = new_game(client)
    path = path.replace("GAME", f"/api/games/{game['id']}")
    if isinstance(body, str):
        response = client.request(method, path, content=body.encode())
    else:
        response = client.request(method, path, json=body)
    assert response.status_code == status
    assert response.headers["content-type"] == "application/json"
    assert text in response.json()["error"]
    assert "Traceback" not in response.text and "import" not in response.text
    # A refusal changes nothing.
    assert client.get(f"/api/games/{game['id']}").json()["state"] == game["state"]


def test_refusals_out_of_turn(client):
    view = new_game(client, seat=3)
    gid = view["id"]
    assert view["waiting_for"] == "opponents"
    assert client.post(f"/api/games/{gid}/place", json={"action": 0}).status_code == 409
    assert client.get(f"/api/games/{gid}/hint").status_code == 409
    game = client.app.state.games.get(gid)
    with game.lock:
        response = client.post(f"/api/games/{gid}/reply")
    assert response.status_code == 409 and "busy" in response.json()["error"]


def test_a_body_too_large_is_refused(client):
    response = client.post("/api/replays", content=b" " * (8 * 2**20 + 1))
    assert response.status_code == 413 and "larger than" in response.json()["error"]


def test_the_page_and_its_files_are_served(client):
    page = client.get("/")
    assert page.status_code == 200 and page.headers["content-type"].startswith("text/html")
    for name, kind in [("app.js", "text/javascript"), ("board.js", "text/javascript"),
                       ("replay-view.js", "text/javascript"), ("style.css", "text/css")]:
        response = client.get(f"/static/{name}")
        assert response.status_code == 200 and response.headers["content-type"].startswith(kind)
        text = response.text.replace('"http://www.w3.org/2000/svg"', "")
        assert "http://" not in text and "https://" not in text and "//cdn" not in text
    setup = client.get("/api/setup").json()
    assert {"random", "greedy", "net", "net-mcts:50"} <= set(setup["opponents"])
    assert len(setup["orientations"]) == 91


def test_a_recorded_match_plays_back_to_its_end(client):
    lines = []
    match(["greedy", "random"], games=2, seed=3, record=lambda r: lines.append(r.to_json()))
    data = client.post("/api/replays?game=1", content="\n".join(lines).encode()).json()
    actions = json.loads(lines[1])["actions"]
    assert (data["games"], data["game"], len(data["frames"])) == (2, 1, len(actions) + 1)
    game = PyKestrix()
    for action in actions:
        engine_step(game, action)
    last = data["frames"][-1]
    assert last["over"] and last["scores"] == game.scores
    assert last["pieces_left"] == [sum(game.observe(a).pieces[:21]) for a in range(4)]
    assert data["players"] == ["random", "greedy", "random", "greedy"]


def test_a_search_does_not_hold_the_event_loop(client):
    view = new_game(client, seat=0, opponents=("mcts:20000", "greedy", "greedy"))
    gid = view["id"]
    client.post(f"/api/games/{gid}/place", json={"action": view["legal"][0]})
    searching = threading.Thread(target=client.post, args=(f"/api/games/{gid}/reply",))
    searching.start()
    time.sleep(0.2)
    start = time.monotonic()
    assert client.get("/api/setup").status_code == 200
    quick = time.monotonic() - start
    still = searching.is_alive()
    searching.join()
    assert still, "the search ended too soon to tell"
    assert quick < 0.5


def test_a_host_of_another_name_is_refused():
    with TestClient(make_app(hosts=["127.0.0.1"]), base_url="http://127.0.0.1") as client:
        assert client.get("/api/setup").status_code == 200
        assert client.get("/api/setup", headers={"Host": "evil.example"}).status_code == 400
