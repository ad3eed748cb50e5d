"""The internal-error path observed for real: render() in a child process whose file descriptor 1
is closed. The write fails inside the engine's writer, which is a broken invariant of the
process (standard output is gone), so it must surface as the dedicated exception outside the
Exception hierarchy and leave the game's borrow released."""

import errno
import json
import os
import subprocess
import sys

import pytest

# Runs in the child. Nothing is opened between closing fd 1 and the render calls, so no file can
# take the number 1 and catch the text. The findings go to stderr as one JSON line.
CHILD = r"""
import json, os, sys
from kestrix_rl._kestrix import PyKestrix

game = PyKestrix()
saved = os.dup(1)
os.close(1)
caught_as_exception = False
errors = []
for _ in range(2):
    try:
        try:
            game.render()
        except Exception:
            caught_as_exception = True
    except BaseException as error:
        errors.append(error)
os.dup2(saved, 1)
first = errors[0] if errors else None
game.step(0)
game.reset()
game.step(0)
game.render()
sys.stderr.write(json.dumps({
    "caught_as_exception": caught_as_exception,
    "raised": len(errors),
    "direct_base": type(first).__bases__ == (BaseException,),
    "is_exception": isinstance(first, Exception),
    "message": str(first),
    "one_type": len({type(e) for e in errors}) == 1,
    "ply": game.ply,
}) + "\n")
"""


@pytest.fixture(scope="module")
def child():
    result = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True,
                            timeout=120, cwd="/")
    assert result.returncode == 0, result.stderr
    return json.loads(result.stderr.splitlines()[-1]), result.stdout


def test_render_to_a_closed_stdout_raises_the_internal_error(child):
    report, _ = child
    assert report["raised"] == 2
    assert report["one_type"]
    assert report["direct_base"]
    assert not report["is_exception"]
    assert not report["caught_as_exception"]


def test_the_message_names_the_stream_and_the_system_error(child):
    message = child[0]["message"]
    assert message.startswith("failed printing to")
    assert "stdout" in message
    assert os.strerror(errno.EBADF) in message


def test_the_game_is_usable_after_the_failure(child):
    report, stdout = child
    assert report["ply"] == 1
    lines = stdout.split("\n")
    assert len(lines) == 42 and lines[-1] == ""
    assert lines[2].startswith(" 0|  \x1b[44mx\x1b[0m |  . ")
