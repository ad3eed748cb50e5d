"""The repository's Python turn benchmark plays the positions of the engine benchmarks' corpus,
the installed one Python's own seeded games: both repeat from run to run."""

import pathlib
import random
import subprocess
import sys

import pytest

from kestrix_rl import bench
from kestrix_rl._kestrix import PyKestrix

SCRIPT = pathlib.Path(__file__).parents[2] / "bench" / "python_turns.py"


def test_the_corpus_benchmark_plays_every_corpus_position(tmp_path):
    out = subprocess.run([sys.executable, str(SCRIPT), "--rounds", "1", "--start-up-runs", "1"],
                         capture_output=True, text=True, cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[-1].startswith("Positions: identical to the 1181 positions")


@pytest.mark.parametrize("args, message", [
    (["--corpus", "none.bin"], "cannot read --corpus 'none.bin': No such file or directory"),
    (["--rounds", "0"], "--rounds must be at least 1, not 0"),
])
def test_the_corpus_benchmark_refuses_bad_values_in_one_line(tmp_path, args, message):
    out = subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True,
                         cwd=tmp_path)
    expected = (2, "", f"python_turns.py: error: {message}\n")
    assert (out.returncode, out.stdout, out.stderr) == expected


def test_the_installed_benchmark_plays_the_same_games_every_run():
    runs = []
    for _ in range(2):
        states = []
        bench.play_round(PyKestrix, random.Random, states)
        runs.append(states)
    assert runs[0] == runs[1] and len(runs[0]) > 1000
