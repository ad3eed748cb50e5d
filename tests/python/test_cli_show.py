"""The `show` command: a saved state from a file or as hex shown as the board and its figures, a
malformed one refused with the engine's text, the reason and status 2, and an unwritable picture
path refused before anything is shown. Most cases run the command line in
this process; the `kestrix` script and one refusal run as a user runs them, in a child."""

import subprocess
import sys
import sysconfig
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.board import board_text
from kestrix_rl.cli import main
from conftest import ALL_PIECES, BAD_STATE, NEW_GAME_STATE, play_random, state_bytes


def show(capsys, *args):
    """(exit status, stdout, stderr) of `show` with these arguments."""
    capsys.readouterr()
    try:
        status = main(["show", *args])
    except SystemExit as stop:
        status = stop.code
    out, err = capsys.readouterr()
    return status, out, err


@pytest.fixture(scope="module")
def finished():
    return play_random(seed=9)


@pytest.fixture
def state_file(tmp_path, finished):
    path = tmp_path / "game.state"
    path.write_bytes(finished.to_bytes())
    return path


def test_show_a_state_file(capsys, state_file, finished):
    status, out, err = show(capsys, str(state_file))
    assert (status, err) == (0, "")
    board = board_text(finished, colour=False)
    assert out.startswith(board + "\n")
    lines = out[len(board) + 1:].split("\n")
    mover = finished.agent_selection
    assert lines[0] == f"{finished.ply} placements, agent {mover} to move, game over"
    assert lines[1].split()[1:] == [str(score) for score in finished.scores]
    assert lines[2] == "finished 0 1 2 3"
    assert [line.split()[0] for line in lines[3:6]] == ["score", "win_share", "rank"]


def test_hex_shows_the_same_as_the_file(capsys, state_file, finished):
    from_file = show(capsys, str(state_file))
    spaced = " ".join(f"{byte:02x}" for byte in finished.to_bytes())
    for text in (finished.to_bytes().hex(), spaced):
        assert show(capsys, text) == from_file


def test_new_game_has_no_outcome(capsys):
    status, out, _ = show(capsys, NEW_GAME_STATE.hex())
    assert status == 0
    assert out.rstrip("\n").split("\n")[-3:] == [
        "0 placements, agent 0 to move", "scores      -89    -89    -89    -89", "finished none"]


def test_svg_written_beside_the_text(capsys, state_file, tmp_path):
    picture = tmp_path / "board.svg"
    assert show(capsys, str(state_file), "--svg", str(picture))[0] == 0
    assert ET.parse(picture).getroot().tag == "{http://www.w3.org/2000/svg}svg"


@pytest.mark.parametrize("content, as_hex, reason", [
    (NEW_GAME_STATE[:-1], False, "it has 277 bytes, not 278"),
    (NEW_GAME_STATE + b"\x00", True, "it has 279 bytes, not 278"),
    (b"", True, "it has 0 bytes, not 278"),
    (b"\x02" + NEW_GAME_STATE[1:], False, "its version byte is 2, not 1"),
    (state_bytes(current=4), True, "its agent to move (byte 277) is 4, not 0 to 3"),
    (state_bytes(last=(0, 0, 4, 0)), False,
     "agent 2's last piece is byte 4, neither 0 nor a piece code"),
    (state_bytes(cells=((), {(0, 20)}, (), ())), False,
     "agent 1 covers cell number 20, the guard column 20 of row 0"),
    (state_bytes(cells=((), (), (), {(3, 3), (20, 0)})), False,
     "agent 3 covers cell number 420, past the board's last row"),
    (state_bytes(remaining=(ALL_PIECES | 1 << 21, ALL_PIECES, 0, 0)), False,
     "agent 0's remaining pieces are 0x3fffff, above 0x1fffff"),
    # The first fault in the engine's order is the one named.
    (b"\x02" + state_bytes(current=9)[1:], True, "its version byte is 2, not 1"),
], ids=["277-byte-file", "279-bytes-as-hex", "empty-hex", "version-2", "agent-4-to-move",
        "last-piece-not-a-code", "guard-column", "cell-420", "remaining-above-21-pieces",
        "first-fault"])
def test_refused_state_exits_2_with_the_engines_text_and_the_reason(
        capsys, tmp_path, content, as_hex, reason):
    path = tmp_path / "bad.state"
    path.write_bytes(content)
    status, out, err = show(capsys, content.hex() if as_hex else str(path))
    assert (status, out) == (2, "")
    assert err == f"kestrix show: error: {BAD_STATE}: {reason}\n"


def test_cells_of_two_agents_are_shown_with_a_note(capsys):
    data = state_bytes(cells=({(0, 0), (3, 3)}, {(0, 0), (3, 3)}, {(0, 0)}, ()))
    status, out, err = show(capsys, data.hex())
    assert status == 0 and out.startswith(board_text(PyKestrix.from_bytes(data), colour=False))
    assert err == ("kestrix show: note: 2 cells are covered by more than one agent, the first "
                   "(0, 0) by agents 0 and 1 and 2: no game reaches this position, and the board "
                   "shows each such cell as the lowest agent's\n")


@pytest.mark.parametrize("target, reason", [
    ("missing/board.svg", "No such file or directory"),
    (".", "Is a directory"),
    ("game.state/board.svg", "Not a directory"),
], ids=["no-such-directory", "a-directory", "under-a-file"])
def test_unwritable_svg_path_exits_2_before_showing_anything(
        capsys, state_file, monkeypatch, target, reason):
    monkeypatch.chdir(state_file.parent)
    status, out, err = show(capsys, str(state_file), "--svg", target)
    assert (status, out) == (2, "")
    assert err == f"kestrix show: error: cannot write --svg {target!r}: {reason}\n"


def test_neither_file_nor_hex_is_named(capsys):
    status, _, err = show(capsys, "no-such-file")
    assert status == 2
    assert "'no-such-file' is neither a file nor a hex string" in err


def run(*command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=120)


def test_malformed_state_file_in_a_child_process(tmp_path):
    (tmp_path / "bad.state").write_bytes(NEW_GAME_STATE[:-1])
    result = run(sys.executable, "-m", "kestrix_rl", "show", "bad.state", cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout == "" and "Traceback" not in result.stderr
    assert BAD_STATE in result.stderr


def test_kestrix_script_runs_the_command_line(tmp_path):
    script = Path(sysconfig.get_path("scripts")) / "kestrix"
    result = run(script, "show", "--help", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "usage:" in result.stdout and "278 bytes" in result.stdout
