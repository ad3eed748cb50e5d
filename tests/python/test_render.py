"""render writes the board text and a line feed to file descriptor 1 itself, not through
sys.stdout; capfd captures at the descriptor, so it sees exactly what reaches the stream."""

import errno
import io
import os
import subprocess
import sys

import pytest

from conftest import agent_cells, game_from, play_random

HEADER = "  | " + " | ".join(f"{col:2d}" for col in range(20)) + " |"
SEPARATOR = "-" * 103
FREE = "|  . "
COLOURS = ("44", "43", "41", "42")


def covered(agent):
    return f"|  \x1b[{COLOURS[agent]}mx\x1b[0m "


def board_text(owner):
    """The text of a board whose cell (row, col) is shown in the colour of owner(row, col)."""
    lines = [HEADER, SEPARATOR]
    for row in range(20):
        cells = [FREE if owner(row, col) is None else covered(owner(row, col)) for col in range(20)]
        lines.append(f"{row:2d}" + "".join(cells) + "|")
        if row < 19:
            lines.append(SEPARATOR)
    return "\n".join(lines)


def rendered(game, capfd):
    capfd.readouterr()
    assert game.render() is None
    return capfd.readouterr().out


def test_header_line():
    assert HEADER.startswith("  |  0 |  1 |") and HEADER.endswith("| 18 | 19 |")
    assert len(HEADER) == 103


def test_empty_board(game, capfd):
    text = rendered(game, capfd)
    assert text == board_text(lambda row, col: None) + "\n"
    assert len(text) == 4263 + 1
    assert text.count("\n") == 41
    assert text.splitlines()[2] == " 0" + FREE * 20 + "|"


def test_start_corners_in_seat_colours(capfd):
    game = game_from(cells=({(0, 0)}, {(0, 19)}, {(19, 19)}, {(19, 0)}))
    lines = rendered(game, capfd).split("\n")
    assert lines[2] == " 0" + covered(0) + FREE * 18 + covered(1) + "|"
    assert len(lines[2]) == 121
    assert lines[40] == "19" + covered(3) + FREE * 18 + covered(2) + "|"
    assert lines[41] == ""
    assert len(lines) == 42


def test_board_is_shown_unturned_whoever_is_to_move(capfd):
    cells = ({(2, 5)}, {(7, 1)}, (), {(13, 18)})
    texts = {rendered(game_from(cells=cells, current=agent), capfd) for agent in range(4)}
    assert len(texts) == 1


@pytest.mark.parametrize("first, second", [(1, 3), (0, 2), (2, 3)])
def test_cell_claimed_twice_shows_the_lower_agent(capfd, first, second):
    cells = [(), (), (), ()]
    cells[first] = cells[second] = {(4, 7)}
    owner = lambda row, col: first if (row, col) == (4, 7) else None
    assert rendered(game_from(cells=tuple(cells)), capfd) == board_text(owner) + "\n"


def test_played_board_shows_every_agents_cells(capfd):
    game = play_random(seed=5)
    cells = [agent_cells(game, agent) for agent in range(4)]
    owner = lambda row, col: next((a for a in range(4) if (row, col) in cells[a]), None)
    before = game.to_bytes()
    assert rendered(game, capfd) == board_text(owner) + "\n"
    assert game.to_bytes() == before


def test_render_bypasses_sys_stdout(game, capfd, monkeypatch):
    buffer = io.StringIO()
    monkeypatch.setattr(sys, "stdout", buffer)
    text = rendered(game, capfd)
    assert buffer.getvalue() == ""
    assert text == board_text(lambda row, col: None) + "\n"


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_failed_write_raises_the_internal_error():
    script = (
        "import sys\n"
        "from kestrix_rl._kestrix import PyKestrix\n"
        "game = PyKestrix()\n"
        "try:\n"
        "    game.render()\n"
        "except Exception:\n"
        "    print('caught as Exception', file=sys.stderr)\n"
        "except BaseException as error:\n"
        "    print(type(error).__bases__ == (BaseException,), error, sep='\\n', file=sys.stderr)\n"
        "game.step(0)\n"
        "print(game.ply, file=sys.stderr)\n"
    )
    with open("/dev/full", "w") as full:
        result = subprocess.run([sys.executable, "-c", script], stdout=full, stderr=subprocess.PIPE,
                                text=True, check=True, cwd="/")
    direct_base, message, ply = result.stderr.splitlines()
    assert direct_base == "True"
    assert message.startswith("failed printing to")
    assert "stdout" in message or "standard output" in message
    assert os.strerror(errno.ENOSPC) in message
    assert ply == "1"
