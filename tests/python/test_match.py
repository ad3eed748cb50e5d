"""Matches: the numbers `match` returns, their invariants and repeatability, callables beside the
built-in policies, and the command line with its progress, its one-line errors and the output
docs/match.md shows."""

import math
import re
import subprocess
import sys
import sysconfig
from pathlib import Path

import numpy as np
import pytest

from kestrix_rl.match import PolicyError, estimate, match


def lowest_index(observation, mask):
    return int(np.flatnonzero(mask)[0])


@pytest.fixture(scope="module")
def greedy_against_random():
    return match(["greedy", "random"], games=40, seed=3)


def test_each_policys_means_share_every_games_total(greedy_against_random):
    """Two policies hold two seats each: the win shares of a game sum to 1 and its ranks to 2, so
    the two policies' means sum to a half and to one."""
    greedy, random = greedy_against_random
    assert (greedy.name, random.name) == ("greedy", "random")
    assert greedy.rewards["win_share"].mean + random.rewards["win_share"].mean == pytest.approx(0.5)
    assert greedy.rewards["rank"].mean + random.rewards["rank"].mean == pytest.approx(1.0)
    assert greedy.rewards["score"].mean > random.rewards["score"].mean
    for result in greedy_against_random:
        assert 0 < result.rewards["score"].half_width < 10


def test_a_seed_repeats_a_match_and_callables_play_beside_built_ins(greedy_against_random):
    assert match(["greedy", "random"], games=40, seed=3) == greedy_against_random
    three = match([lowest_index, "greedy", "random"], games=6, seed=0)
    assert [r.name for r in three] == [f"{__name__}:lowest_index", "greedy", "random"]
    assert sum(r.rewards["win_share"].mean for r in three) > 0


def seat_at_first_move(observation):
    """The seat of an agent about to place its first piece: the agents 1, 2 and 3 places after
    it that have covered cells are those before it in turn order, as many as its seat number."""
    return sum(bool(observation[j].any()) for j in range(1, 4))


@pytest.mark.parametrize("games, seats", [(1, [1]), (2, [0, 1, 3]), (3, [0, 1, 2, 3])],
                         ids=["one-game", "two-games", "three-games"])
def test_game_g_gives_seat_s_to_policy_s_plus_g_mod_k(games, seats):
    """The second of three policies holds seat 1 in game 0, seats 0 and 3 in game 1 and seat 2
    in game 2, beside built-ins on both sides, which the batch plays."""
    held = []

    def recorder(observation, mask):
        if not observation[0].any():
            held.append(seat_at_first_move(observation))
        return int(np.flatnonzero(mask)[0])

    match(["greedy", recorder, "random"], games=games, seed=1)
    assert sorted(held) == seats


@pytest.mark.parametrize("samples, mean, half_width", [
    # mean 7/3; squared deviations 16/9, 1/9, 25/9 sum to 14/3; over n - 1 = 2 that is a
    # variance of 7/3, a standard error of sqrt(7/3 / 3) = sqrt(7) / 3.
    ([1.0, 2.0, 4.0], 7 / 3, 1.96 * math.sqrt(7) / 3),
    # mean 1/2, variance (1/4 + 1/4) / 1, standard error sqrt(1/2 / 2) = 1/2.
    ([0.0, 1.0], 0.5, 0.98),
    ([3.0, 3.0, 3.0, 3.0], 3.0, 0.0),
    ([5.0], 5.0, math.inf),
], ids=["three", "two", "constant", "one"])
def test_the_interval_is_1_96_standard_errors_from_the_sample_variance(
        samples, mean, half_width):
    assert estimate(samples) == pytest.approx((mean, half_width))


def test_the_mcts_opponent_plays_in_matches_and_repeats_for_a_seed():
    runs = [match(["mcts:4", "greedy"], games=4, seed=2) for _ in range(2)]
    assert runs[0] == runs[1]
    assert [r.name for r in runs[0]] == ["mcts:4", "greedy"]


def rank_means(results):
    return [r.rewards["rank"].mean for r in results]


def test_openings_vary_the_games_of_deterministic_policies_and_repeat_for_a_seed():
    """From the empty board greedy against greedy is one game whatever the seed; from random
    openings each seed plays others, and the same ones again."""
    plain = [match(["greedy", "greedy"], games=4, seed=seed) for seed in range(4)]
    assert all(r == plain[0] for r in plain)
    opened = [match(["greedy", "greedy"], games=4, seed=seed, openings=6) for seed in range(4)]
    assert len({tuple(r[0].rewards["score"]) for r in opened}) > 1
    assert match(["greedy", "greedy"], games=4, seed=2, openings=6) == opened[2]


@pytest.mark.parametrize("policy", ["greedy", lowest_index, "network"],
                         ids=["built-in", "callable", "network"])
@pytest.mark.parametrize("k", [2, 3, 4])
def test_the_games_of_a_rotation_share_their_opening(policy, k, request):
    """k copies of one deterministic policy: where the k games of each rotation start from one
    position, every copy plays the same seats of the same games, and gets the same numbers."""
    if policy == "network":
        policy = f"net:{request.getfixturevalue('net_model')}"
    results = match([policy] * k, games=3 * k, seed=7, openings=5)
    assert all(r.rewards == results[0].rewards for r in results)
    assert results[0].rewards["score"].half_width > 0


@pytest.mark.parametrize("openings, error, text", [
    (-1, ValueError, "openings must be at least 0, not -1"),
    (True, TypeError, "openings must be an int, not True"),
    (2.0, TypeError, "openings must be an int, not 2.0"),
])
def test_bad_openings_are_refused(openings, error, text):
    with pytest.raises(error, match=text):
        match(["greedy", "random"], games=2, openings=openings)


@pytest.mark.parametrize(
    "policies, games, seed, error, text",
    [
        (["greedy"], 10, 0, ValueError, "2 to 4"),
        (["greedy", "best"], 10, 0, ValueError, "'best'"),
        (["greedy", "mcts:0"], 10, 0, ValueError, "'mcts:0'"),
        (["greedy", "random"], 0, 0, ValueError, "games must be at least 1, not 0"),
        (["greedy", "random"], 2.0, 0, TypeError, "games must be an int, not 2.0"),
        (["greedy", "random"], True, 0, TypeError, "games must be an int, not True"),
        (["greedy", "random"], 2, -1, ValueError, r"seed must be 0\.\.18446744073709551615"),
        (["greedy", "random"], 2, "1", TypeError, "seed must be an int, not '1'"),
    ],
)
def test_bad_arguments_raise_errors_naming_them(policies, games, seed, error, text):
    with pytest.raises(error, match=text):
        match(policies, games=games, seed=seed)


def answering(answer):
    """A policy that answers `answer`, or "unmarked": the first action its mask does not mark."""
    def policy(observation, mask):
        return int(np.flatnonzero(mask == 0)[0]) if answer == "unmarked" else answer
    return policy


def raising(observation, mask):
    raise KeyError("lost its table")


@pytest.mark.parametrize("answer, reason", [
    (0.7, "0.7 of type float, not an action index"),
    ("3", "'3' of type str, not an action index"),
    (None, "None of type NoneType, not an action index"),
    (True, "True, a bool, not an action index"),
    (2**70, f"{2**70}, outside the action space 0..36399"),
    ("unmarked", "[0-9]+, which its mask does not mark as legal"),
], ids=["float", "str", "none", "bool", "huge", "unmarked"])
def test_a_bad_answer_ends_the_match_naming_the_policy_and_the_game(answer, reason):
    """Game 0 gives seats 1 and 3 to the second policy: it answers first at seat 1."""
    with pytest.raises(PolicyError) as raised:
        match(["random", answering(answer)], games=4, seed=0)
    name = re.escape(f"{__name__}:answering.<locals>.policy")
    assert re.fullmatch(f"policy {name} in game 0 at seat 1 answered {reason}", str(raised.value))
    assert isinstance(raised.value.__cause__, (TypeError, ValueError))


def test_an_exception_of_a_policy_ends_the_match_as_its_cause():
    with pytest.raises(PolicyError) as raised:
        match([raising, "greedy"], games=2, seed=0)
    assert str(raised.value) == (
        f"policy {__name__}:raising in game 0 at seat 0 raised KeyError: 'lost its table'")
    assert isinstance(raised.value.__cause__, KeyError)


def test_numpy_integers_are_answers():
    results = match([lambda observation, mask: np.flatnonzero(mask)[-1], "random"], games=2)
    assert len(results) == 2


def run_match(cwd, *args):
    return subprocess.run(
        [sys.executable, "-m", "kestrix_rl", "match", *args],
        cwd=cwd, capture_output=True, text=True, timeout=120,
    )


def test_command_line_prints_the_table_and_no_progress_off_a_terminal(tmp_path):
    (tmp_path / "my_policy.py").write_text(
        "import numpy\n\n\ndef first(observation, mask):\n"
        "    return int(numpy.flatnonzero(mask)[0])\n"
    )
    done = run_match(tmp_path, "my_policy:first", "random", "--games", "8", "--seed", "2",
                     "--openings", "3")
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    lines = done.stdout.strip().split("\n")
    assert lines[0].startswith("8 games")
    assert lines[1].split() == ["policy", "score", "win_share", "rank"]
    assert [line.split()[0] for line in lines[2:]] == ["my_policy:first", "random"]
    assert all(len(line.split()) == 10 for line in lines[2:])


@pytest.mark.parametrize(
    "args, text",
    [
        (["greedy"], "2 to 4 policies"),
        (["greedy", "no_such_module:f"], "no_such_module"),
        (["greedy", "random", "--games", "0"], "--games"),
        (["greedy", "random", "--seed", "-1"], "--seed"),
        (["greedy", "random", "--openings", "-1"], "--openings"),
    ],
)
def test_command_line_errors_are_one_line_before_any_work(tmp_path, args, text):
    done = run_match(tmp_path, *args)
    assert done.returncode == 2
    assert done.stdout == ""
    assert text in done.stderr.strip().split("\n")[-1]
    assert "Traceback" not in done.stderr


POLICY_MODULES = {
    "broken.py": "raise RuntimeError('no weights here')\n",
    "answers.py": "def float_answer(observation, mask):\n    return 0.7\n\n\n"
                  "def raising(observation, mask):\n    raise KeyError('lost its table')\n",
}


@pytest.mark.parametrize("policy, reason", [
    (".x:f", "cannot load policy '.x:f': '.x' is a relative module name"),
    ("broken:f", "cannot load policy 'broken:f': RuntimeError: no weights here"),
    ("os:nope", "cannot load policy 'os:nope': AttributeError: module 'os' has no attribute"),
    ("os:sep", "policy 'os:sep' is not callable"),
    ("os:getcwd", "policy 'os:getcwd' cannot be called as (observation, mask): too many"),
    ("answers:float_answer",
     "policy answers:float_answer in game 0 at seat 0 answered 0.7 of type float, not an action"),
    ("answers:raising",
     "policy answers:raising in game 0 at seat 0 raised KeyError: 'lost its table'"),
], ids=["relative", "raises-on-import", "no-attribute", "not-callable", "wrong-signature",
        "bad-answer", "raises"])
def test_a_policy_that_cannot_be_loaded_or_called_is_one_line_and_status_2(
        tmp_path, policy, reason):
    for name, text in POLICY_MODULES.items():
        (tmp_path / name).write_text(text)
    done = run_match(tmp_path, policy, "random", "--games", "2")
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.startswith(f"python -m kestrix_rl match: error: {reason}")
    assert done.stderr.count("\n") == 1 and done.stderr.endswith("\n")


def test_the_console_script_loads_policies_from_the_current_directory(tmp_path):
    (tmp_path / "mypol.py").write_text(
        "import numpy\n\n\ndef f(observation, mask):\n    return numpy.flatnonzero(mask)[0]\n")
    script = Path(sysconfig.get_path("scripts")) / "kestrix"
    done = subprocess.run([script, "match", "mypol:f", "random", "--games", "2"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[2].split()[0] == "mypol:f"


def test_match_help_shows_the_interval_as_written(tmp_path):
    done = run_match(tmp_path, "--help")
    assert done.returncode == 0
    assert "95 % interval" in " ".join(done.stdout.split()) and "%%" not in done.stdout


def match_on_terminal(cwd, *args):
    """The match run with stderr on a terminal: the finished process and what the terminal
    shows."""
    import os
    import pty

    terminal, stderr = pty.openpty()
    try:
        done = subprocess.run(
            [sys.executable, "-m", "kestrix_rl", "match", *args],
            cwd=cwd, stdout=subprocess.PIPE, stderr=stderr, text=True, timeout=120,
        )
        shown = os.read(terminal, 4096).decode()
    finally:
        os.close(stderr)
        os.close(terminal)
    return done, shown


def test_progress_goes_to_stderr_when_it_is_a_terminal(tmp_path):
    done, progress = match_on_terminal(tmp_path, "greedy", "random", "--games", "3")
    assert done.returncode == 0
    assert progress == "\r1/3 games\r2/3 games\r3/3 games\r\n"  # the terminal's newline
    assert done.stdout.startswith("3 games")


def test_a_policy_failing_after_some_games_ends_the_progress_line_first(tmp_path):
    """The second policy first meets an empty board in game 1, at seat 0, after games 0 and 2
    (played together in the first batch) are over."""
    (tmp_path / "late.py").write_text(
        "def fails_on_an_empty_board(observation, mask):\n"
        "    if not observation[:4].any():\n        raise KeyError('too late')\n"
        "    return int(mask.nonzero()[0][0])\n")
    done, shown = match_on_terminal(tmp_path, "random", "late:fails_on_an_empty_board",
                                    "--games", "3")
    assert (done.returncode, done.stdout) == (2, "")
    assert shown == (
        "\r1/3 games\r2/3 games\r\npython -m kestrix_rl match: error: policy "
        "late:fails_on_an_empty_board in game 1 at seat 0 raised KeyError: 'too late'\r\n")


def test_the_docs_show_what_their_match_prints(tmp_path):
    page = (Path(__file__).resolve().parents[2] / "docs" / "match.md").read_text()
    command, shown = re.search(
        r"`python -m kestrix_rl (match [^`]*)` plays.*?```text\n(.*?)```", page, re.S
    ).groups()
    done = run_match(tmp_path, *command.split()[1:])
    assert done.returncode == 0, done.stderr
    assert done.stdout == shown
