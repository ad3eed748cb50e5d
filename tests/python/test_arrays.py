"""as_arrays: read-only int8 views of an observation's bytes, shaped by their layout, and numpy
left out of the package's import."""

import subprocess
import sys

import numpy as np

from kestrix_rl import as_arrays
from conftest import ALL_PIECES, GETTERS, I1, game_from, play_random, slot

SHAPES = {"observation": (4, 20, 20), "corners": (4, 20, 20), "blocked": (4, 20, 20),
          "pieces": (4, 21), "done": (4,), "action_mask": (91, 20, 20)}


def test_arrays_are_read_only_views_of_the_bytes():
    observation = play_random(seed=2, steps=30).observe(1)
    arrays = as_arrays(observation)
    assert arrays._fields == GETTERS
    for name, array in zip(GETTERS, arrays):
        assert array.shape == SHAPES[name] and array.dtype == np.int8
        assert not array.flags.writeable and not array.flags.owndata
        # A reshaped view of a 1-D view of the bytes themselves.
        assert type(array.base.base) is bytes
        assert array.base.base == getattr(observation, name)


def test_arrays_index_by_agent_row_col_and_orientation():
    # Agent 1 covers its start corner and holds no piece, so it is done; the others hold all 21.
    game = game_from(cells=((), {(0, 19)}, (), ()),
                     remaining=(ALL_PIECES, 0, ALL_PIECES, ALL_PIECES))
    arrays = as_arrays(game.observe(0))
    assert np.argwhere(arrays.observation[1]).tolist() == [[0, 19]]
    assert arrays.observation[[0, 2, 3]].sum() == 0
    assert arrays.pieces.sum(axis=1).tolist() == [21, 0, 21, 21]
    assert arrays.done.tolist() == [0, 1, 0, 0]
    assert arrays.action_mask[I1, 0, 0] == 1
    assert arrays.action_mask.reshape(-1)[slot(I1, 0, 0)] == 1
    assert arrays.action_mask.sum() == 58


def test_importing_the_package_leaves_numpy_out():
    code = "import sys, kestrix_rl; print('numpy' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "False\n"
