"""A user's script type-checks with mypy --strict against the installed package: the names the
package loads on first use are the real classes and functions to a type checker, with their
signatures, not `object`."""

import subprocess
import sys

import pytest

pytest.importorskip("mypy")

USER_SCRIPT = """\
import numpy as np

from kestrix_rl import BoardSvg, PyKestrix, VecKestrix, as_arrays, board_svg

game = PyKestrix()
arrays = as_arrays(game.observe(game.agent_selection))
legal = np.flatnonzero(arrays.action_mask)
game.step(int(legal[0]))
picture: BoardSvg = board_svg(game, agent_frame=game.agent_selection)
batch = VecKestrix(4, reward_mode="rank", seed=0)
rewards, ended = batch.step_random()
print(str(picture), rewards.shape, ended.nbytes, batch.num_envs + 1)
"""

# Each line is wrong for the real signature and fine for an untyped name.
MISTAKES = {
    'board_svg(PyKestrix(), agent_frame="0")':
        'Argument "agent_frame" to "board_svg" has incompatible type "str"',
    "as_arrays(PyKestrix())":
        'Argument 1 to "as_arrays" has incompatible type "PyKestrix"',
    "VecKestrix(4).num_envs.upper()": '"int" has no attribute "upper"',
}


@pytest.mark.timeout(300)  # mypy without a cache checks numpy's stubs too
def test_user_script_passes_and_mistakes_are_caught_by_mypy_strict(tmp_path):
    (tmp_path / "user.py").write_text(USER_SCRIPT)
    mistakes = "from kestrix_rl import PyKestrix, VecKestrix, as_arrays, board_svg\n"
    (tmp_path / "mistakes.py").write_text(mistakes + "\n".join(MISTAKES) + "\n")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         "user.py", "mistakes.py"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert not [line for line in errors if line.startswith("user.py")], result.stdout
    for number, message in enumerate(MISTAKES.values(), start=2):
        assert any(line.startswith(f"mistakes.py:{number}: error: {message}") for line in errors), (
            result.stdout)
    assert len(errors) == len(MISTAKES), result.stdout
