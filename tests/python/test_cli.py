"""`python -m kestrix_rl` and `kestrix`, run as a user runs them: in a child process, from a
directory outside the source tree so that the installed package is the one imported; the checks
of bench's option values, which must end the program before the benchmark starts, in this one."""

import subprocess
import sys
import sysconfig
from importlib import metadata
from pathlib import Path

import pytest

from kestrix_rl import bench
from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.board import board_text
from kestrix_rl.cli import main
from kestrix_rl.demo import play_random_game

PIECE_CELLS = 89


def run_cli(cwd, *args):
    return subprocess.run(
        [sys.executable, "-m", "kestrix_rl", *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=120,
    )


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("cli")


@pytest.fixture(scope="module")
def demo_seed_0(scratch):
    return run_cli(scratch, "demo", "--seed", "0")


def split_output(stdout):
    """The 41 board lines and the lines printed after them."""
    lines = stdout.split("\n")
    top = next(i for i, line in enumerate(lines) if line.startswith("  |  0 |  1 |"))
    return lines[top : top + 41], [line for line in lines[top + 41 :] if line]


def result_rows(after_board):
    """Row label -> the four values of that row of the result table."""
    rows = {}
    for line in after_board:
        parts = line.rsplit(maxsplit=4)
        if len(parts) == 5:
            rows[parts[0]] = parts[1:]
    return rows


def test_demo_shows_the_finished_game_it_played(demo_seed_0):
    assert demo_seed_0.returncode == 0, demo_seed_0.stderr
    assert demo_seed_0.stderr == ""
    board, after_board = split_output(demo_seed_0.stdout)

    assert len(board) == 41
    for r in range(20):
        row = board[2 + 2 * r]
        assert row.startswith(f"{r:2d}|") and row.endswith("|")
    assert all(line == "-" * 103 for line in board[1::2])

    game = play_random_game(0)
    assert game.is_over
    rows = result_rows(after_board)
    assert rows["agent"] == ["0", "1", "2", "3"]
    assert [int(s) for s in rows["scores"]] == game.scores
    for mode in PyKestrix.reward_modes:
        # The table shows six significant digits.
        printed = [float(v) for v in rows[f"outcome {mode}"]]
        assert printed == pytest.approx(game.outcome(mode), rel=1e-5)

    # Off a terminal every seat's cells show its number, as many as the cells of the pieces it
    # placed, which its score gives; no colour codes.
    text = "\n".join(board[1:])  # below the header, whose column numbers read alike
    placed = [PIECE_CELLS + s if s < 0 else PIECE_CELLS for s in game.scores]
    assert [text.count(f"|  {seat} ") for seat in range(4)] == placed
    assert "\x1b" not in demo_seed_0.stdout


def test_demo_is_determined_by_its_seed(scratch, demo_seed_0):
    again = run_cli(scratch, "demo", "--seed", "0")
    other = run_cli(scratch, "demo", "--seed", "1")
    assert again.returncode == other.returncode == 0
    assert again.stdout == demo_seed_0.stdout
    assert other.stdout != demo_seed_0.stdout


def on_terminal(cwd, args, no_color):
    """What `python -m kestrix_rl ARGS` writes to a terminal as its stdout, with NO_COLOR set to
    `no_color` (None: unset)."""
    import os
    import pty

    env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    if no_color is not None:
        env["NO_COLOR"] = no_color
    terminal, stdout = pty.openpty()
    with subprocess.Popen([sys.executable, "-m", "kestrix_rl", *args], cwd=cwd, env=env,
                          stdout=stdout, stderr=subprocess.DEVNULL) as child:
        os.close(stdout)
        shown = bytearray()
        try:
            while chunk := os.read(terminal, 65536):
                shown += chunk
        except OSError:  # the terminal reports its end as an error once the child is gone
            pass
        finally:
            os.close(terminal)
    assert child.returncode == 0
    return shown.decode()


@pytest.mark.parametrize("no_color, coloured", [(None, True), ("", True), ("1", False)],
                         ids=["no-color-unset", "no-color-empty", "no-color-set"])
@pytest.mark.parametrize("command", ["demo", "show"])
def test_boards_are_coloured_on_a_terminal_unless_no_color_is_set(
        scratch, command, no_color, coloured):
    game = play_random_game(3)
    args = ["demo", "--seed", "3"] if command == "demo" else ["show", game.to_bytes().hex()]
    shown = on_terminal(scratch, args, no_color)
    board = board_text(game, colour=coloured).replace("\n", "\r\n")  # the terminal's newlines
    assert board in shown
    assert ("\x1b[" in shown) == coloured


@pytest.mark.parametrize(
    "args",
    [[], ["play"], ["demo", "--seed", "x"], ["demo", "--seed"], ["demo", "--speed", "1"]],
    ids=["no-command", "unknown-command", "seed-not-int", "seed-without-value", "unknown-option"],
)
def test_bad_arguments_exit_2_with_usage(scratch, args):
    result = run_cli(scratch, *args)
    assert result.returncode == 2
    assert result.stdout == ""
    assert "usage: python -m kestrix_rl" in result.stderr and "error:" in result.stderr


def test_help_lists_every_command(scratch):
    result = run_cli(scratch, "--help")
    assert result.returncode == 0
    assert all(command in result.stdout
               for command in ("demo", "show", "bench", "match", "serve", "replay"))


@pytest.mark.parametrize("launcher, name", [
    ((sys.executable, "-m", "kestrix_rl"), "python -m kestrix_rl"),
    ((Path(sysconfig.get_path("scripts")) / "kestrix",), "kestrix"),
], ids=["python-m", "script"])
def test_version_and_errors_name_the_program_as_it_was_run(scratch, launcher, name):
    def run(*args):
        return subprocess.run([*launcher, *args], cwd=scratch, capture_output=True, text=True,
                              timeout=120)

    shown = run("--version")
    assert (shown.returncode, shown.stdout) == (0, f"{name} {metadata.version('kestrix_rl')}\n")
    refused = run("bench", "--rounds", "0")
    assert refused.returncode == 2
    assert refused.stderr == f"{name} bench: error: --rounds must be at least 1, not 0\n"


@pytest.mark.parametrize("args, message", [
    (["--rounds", "0"], "--rounds must be at least 1, not 0"),
    (["--start-up-runs", "0"], "--start-up-runs must be at least 1, not 0"),
    (["--json", "no/figures.json"],
     "cannot write --json 'no/figures.json': No such file or directory"),
    (["--json", "."], "cannot write --json '.': Is a directory"),
], ids=["no-rounds", "no-start-up-runs", "json-in-no-directory", "json-a-directory"])
def test_bad_bench_values_end_in_one_line_before_any_work(
        monkeypatch, capsys, tmp_path, args, message):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(bench, "measure", lambda *_: pytest.fail("the benchmark started"))
    with pytest.raises(SystemExit) as stop:
        main(["bench", *args])
    assert stop.value.code == 2
    assert capsys.readouterr() == ("", f"kestrix bench: error: {message}\n")
    assert list(tmp_path.iterdir()) == []
