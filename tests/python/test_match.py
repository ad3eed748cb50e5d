"""Matches: the numbers `match` returns, their invariants and repeatability, callables beside the
built-in policies, and the command line with its progress, its one-line errors and the output
the README shows."""

import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from kestrix_rl.match import match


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


def test_the_mcts_opponent_plays_in_matches_and_repeats_for_a_seed():
    runs = [match(["mcts:4", "greedy"], games=4, seed=2) for _ in range(2)]
    assert runs[0] == runs[1]
    assert [r.name for r in runs[0]] == ["mcts:4", "greedy"]


@pytest.mark.parametrize(
    "policies, games, text",
    [
        (["greedy"], 10, "2 to 4"),
        (["greedy", "best"], 10, "'best'"),
        (["greedy", "mcts:0"], 10, "'mcts:0'"),
        (["greedy", "random"], 0, "games"),
    ],
)
def test_bad_arguments_raise_value_error(policies, games, text):
    with pytest.raises(ValueError, match=text):
        match(policies, games=games)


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
    done = run_match(tmp_path, "my_policy:first", "random", "--games", "8", "--seed", "2")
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
    ],
)
def test_command_line_errors_are_one_line_before_any_work(tmp_path, args, text):
    done = run_match(tmp_path, *args)
    assert done.returncode == 2
    assert done.stdout == ""
    assert text in done.stderr.strip().split("\n")[-1]
    assert "Traceback" not in done.stderr


def test_progress_goes_to_stderr_when_it_is_a_terminal(tmp_path):
    import os
    import pty

    terminal, stderr = pty.openpty()
    try:
        done = subprocess.run(
            [sys.executable, "-m", "kestrix_rl", "match", "greedy", "random", "--games", "3"],
            cwd=tmp_path, stdout=subprocess.PIPE, stderr=stderr, text=True, timeout=120,
        )
        progress = os.read(terminal, 4096).decode()
    finally:
        os.close(stderr)
        os.close(terminal)
    assert done.returncode == 0
    assert progress == "\r1/3 games\r2/3 games\r3/3 games\r\n"  # the terminal's newline
    assert done.stdout.startswith("3 games")


def test_the_readme_shows_what_its_match_prints(tmp_path):
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    command, shown = re.search(
        r"`python -m kestrix_rl (match [^`]*)` plays.*?```text\n(.*?)```", readme, re.S
    ).groups()
    done = run_match(tmp_path, *command.split()[1:])
    assert done.returncode == 0, done.stderr
    assert done.stdout == shown
