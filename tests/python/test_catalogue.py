"""The orientation table read from the engine: its pieces, numbers and shapes, and the cells of
any action index."""

import pytest

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.catalogue import orientations, placement_cells
from conftest import PIECE_CELLS, agent_cells, play_random, to_frame

# Orientations per piece type, in piece index order.
ORIENTATION_COUNTS = (1, 2, 4, 2, 4, 1, 8, 2, 4, 8, 1, 8, 4, 4, 8, 8, 4, 4, 4, 8, 2)


def test_every_piece_has_its_orientations_in_a_row():
    table = orientations()
    assert [o.index for o in table] == list(range(91))
    runs = []
    for o in table:
        if runs and runs[-1][0] == o.piece:
            runs[-1][1].append(o.number)
        else:
            runs.append((o.piece, [o.number]))
    assert [piece for piece, _ in runs] == list(PyKestrix.piece_names)
    assert [numbers for _, numbers in runs] == [list(range(n)) for n in ORIENTATION_COUNTS]
    for o in table:
        assert len(o.cells) == PIECE_CELLS[PyKestrix.piece_names.index(o.piece)]


@pytest.mark.parametrize("index, rows", [
    (0, "X"), (2, "X/X"), (9, ".X./XXX"), (28, ".X./XXX/X.."), (36, ".X./XXX/.X."),
    (69, "X.X/XXX"), (70, "XXX/X.X"), (81, ".XXX/XX.."), (90, "X/X/X/X/X"),
])
def test_shapes(index, rows):
    assert orientations()[index].rows() == rows


@pytest.mark.parametrize("steps", [24, 25, 26, 27], ids=lambda n: f"mover-{n % 4}")
def test_placement_cells_are_the_cells_a_step_covers_in_the_movers_frame(steps):
    game = play_random(seed=6, steps=steps)
    mover = game.agent_selection
    mask = game.observe(mover).action_mask
    before = agent_cells(game, mover)
    legal = [s for s in range(len(mask)) if mask[s]]
    assert legal
    for s in legal:
        after = game.copy()
        after.step(s)
        added = {to_frame(mover, *cell) for cell in agent_cells(after, mover) - before}
        assert added == set(placement_cells(s))
