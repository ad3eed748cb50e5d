"""Saved games: what `match --record`, the seat environment's `RecordGames` and self-play
trajectories write plays back to the very games that were played; malformed lines are refused
naming the line and the fault; `replay` writes a page needing nothing else; `serve` prints its
URL, answers, and stops on Ctrl-C."""

import io
import json
import os
import signal
import subprocess
import sys
import urllib.request

import numpy as np
import pytest
from kestrix_rl import replays
from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.cli import main
from kestrix_rl.distributed import Rollout
from kestrix_rl.match import match
from kestrix_rl.seat import KestrixSeatEnv, RecordGames


def last_game(replay):
    game = None
    for game, _ in replays.games(replay):
        pass
    return game


def test_match_record_holds_every_game_to_its_end(tmp_path, capsys):
    path = tmp_path / "games.jsonl"
    assert main(["match", "greedy", "random", "--games", "5", "--seed", "4", "--record",
                 str(path)]) == 0
    saved = replays.read(path)
    assert sorted(r.game for r in saved) == list(range(5))
    for replay in saved:
        assert (replay.seed, replay.reward_mode) == (4, None)
        assert last_game(replay).is_over
        # Game g gives seat s to policy (s + g) % 2.
        assert replay.players == [("greedy", "random")[(s + replay.game) % 2] for s in range(4)]


def test_a_recorded_match_is_the_match(tmp_path):
    saved = []
    results = match(["greedy", "random"], games=4, seed=1, record=saved.append)
    share = []
    for replay in saved:
        outcome = last_game(replay).outcome("win_share")
        share.append(np.mean([outcome[s] for s in range(4) if replay.players[s] == "greedy"]))
    assert results[0].rewards["win_share"].mean == pytest.approx(np.mean(share))


@pytest.mark.parametrize("seat, policies", [
    (0, ["greedy", "random", "greedy"]),
    (None, "random"),
    (2, ["mcts:4", "greedy", "random"]),
], ids=["seat0", "drawn-seat", "with-search"])
def test_the_seat_env_records_every_placement(seat, policies):
    out = io.StringIO()
    env = RecordGames(KestrixSeatEnv(policies, seat=seat, reward_mode="rank"), out)
    rewards, seats = [], []
    for episode in range(3):
        observation, info = env.reset(seed=episode)
        done, pick = False, np.random.default_rng(episode)
        while not done:
            legal = np.flatnonzero(observation["action_mask"])
            observation, reward, done, _, info = env.step(int(pick.choice(legal)))
        rewards.append(reward)
        seats.append(info["seat"])
    saved = replays.parse(out.getvalue())
    assert [r.seed for r in saved] == [0, 1, 2]
    for replay, reward, learner in zip(saved, rewards, seats):
        game = last_game(replay)
        assert game.is_over and replay.reward_mode == "rank"
        assert game.outcome("rank")[learner] == pytest.approx(reward)
        assert replay.players[learner] == "learner"


def test_an_illegal_action_is_recorded_up_to_the_last_placement():
    out = io.StringIO()
    env = RecordGames(KestrixSeatEnv("greedy", seat=1), out)
    observation, _ = env.reset(seed=0)
    observation, *_ = env.step(int(np.flatnonzero(observation["action_mask"])[0]))
    env.step(int(np.flatnonzero(observation["action_mask"] == 0)[0]))
    (replay,) = replays.parse(out.getvalue())
    assert len(replay.actions) == 5
    assert last_game(replay).ply == 5


def test_trajectories_play_back_to_their_rewards():
    result = Rollout(0, 3, policy="random", record=True, seed=5).run(130)
    saved = replays.from_trajectory(result.trajectory, seed=5, reward_mode="score")
    trajectory = result.trajectory
    ended = [r for r in saved if last_game(r).is_over]
    assert len(ended) == result.episodes > 0
    # The games that went on past the trajectory start from the empty board or from where the
    # game stood; each game's last state is the batch's after the run.
    finals = {last_game(r).to_bytes() for r in saved if not last_game(r).is_over}
    assert finals == {bytes(s) for s in result.states}
    rewards = sorted(tuple(row) for row in result.rewards.tolist())
    assert sorted(tuple(float(x) for x in last_game(r).outcome("score")) for r in ended) == rewards
    assert trajectory.actions.shape == (130, 3)


BAD_LINES = [
    ("[1, 2]", "a game is a JSON object, not list"),
    ("{\"actions\": 3}", "\"actions\" must be a list"),
    ("{\"actions\": [true]}", "\"actions\" must be a list"),
    ("{\"actions\": [], \"seed\": 1.5}", "\"seed\" must be an int"),
    ("{\"actions\": [], \"start\": \"00\"}", "\"start\" must be the hex"),
    ("{\"actions\": [], \"players\": [\"a\"]}", "four names"),
    ("{\"actions\": [], \"game\": \"1\"}", "\"game\" must be an int"),
    ("{actions}", "not JSON"),
]


@pytest.mark.parametrize("line, text", BAD_LINES, ids=[t for _, t in BAD_LINES])
def test_malformed_lines_are_refused_by_line(line, text):
    with pytest.raises(ValueError) as refused:
        replays.parse("{\"actions\": []}\n\n" + line + "\n", "f.jsonl")
    assert str(refused.value).startswith("f.jsonl, line 3: ") and text in str(refused.value)


def test_a_start_position_and_illegal_placements():
    game = PyKestrix()
    game.step(11600)
    replay = replays.Replay([1], start=game.to_bytes())
    assert replays.parse(replay.to_json())[0].start == game.to_bytes()
    with pytest.raises(ValueError, match=r"placement 0 \(1\) is refused"):
        replays.frames(replay)


def test_the_replay_page_needs_nothing_else(tmp_path, capsys):
    saved = []
    match(["greedy", "random"], games=2, seed=0, record=saved.append)
    source = tmp_path / "g.jsonl"
    replays.write(saved, source.open("w"))
    page = tmp_path / "g.html"
    assert main(["replay", str(source), "--game", "1", "-o", str(page)]) == 0
    text = page.read_text()
    assert " src=" not in text and " href=" not in text and "import " not in text
    assert "fetch(" not in text
    embedded = text.split('<script type="application/json" id="replay-data">')[1]
    data = json.loads(embedded.split("</script>")[0])
    assert len(data["frames"]) == len(saved[1].actions) + 1
    with pytest.raises(SystemExit):
        main(["replay", str(source), "--game", "2", "-o", str(page)])
    assert "--game 2 is past the 2 games" in capsys.readouterr().err


@pytest.mark.parametrize("host, loopback", [
    ("127.0.0.1", True), ("::1", True), ("localhost", True), ("127.4.5.6", True),
    ("0.0.0.0", False), ("192.0.2.1", False), ("::", False),
])
def test_which_hosts_are_loopback(host, loopback):
    pytest.importorskip("uvicorn")
    from kestrix_rl.web.serve import is_loopback

    assert is_loopback(host) is loopback


def test_serve_prints_its_url_answers_and_stops_on_ctrl_c(tmp_path):
    pytest.importorskip("uvicorn")
    pytest.importorskip("starlette")
    server = subprocess.Popen(
        [sys.executable, "-m", "kestrix_rl", "serve", "--port", "0"], cwd=tmp_path,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        assert line.startswith("kestrix_rl web app at http://127.0.0.1:"), server.stderr.read()
        url = line.split()[4]
        with urllib.request.urlopen(url + "api/setup", timeout=10) as response:
            assert "greedy" in json.load(response)["opponents"]
        server.send_signal(signal.SIGINT)
        out, err = server.communicate(timeout=20)
    finally:
        if server.poll() is None:
            os.kill(server.pid, signal.SIGKILL)
            server.wait()
    assert server.returncode == 0, err
    assert out == "stopped\n" and "Traceback" not in err
